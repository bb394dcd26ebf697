// minisign signature files: reading, checking and writing them.
#include <sodium.h>

#include <cstdio>
#include <cstring>

#include "lib/sign/sign.h"
#include "lib/sign/sign_internal.h"

namespace {

using vexosign::kTrustedPrefix;
using vexosign::kUntrustedMax;
using vexosign::kUntrustedPrefix;

// Layout of the decoded signature line: a two-byte algorithm tag, the key id, then the 64-byte
// Ed25519 signature.
constexpr size_t kSigBytes = 2 + SIGN_KEY_ID_BYTES + 64;

// A line break inside a comment would add a line to the file, and SignSignatureParse accepts
// exactly four. The limit is in bytes and inclusive.
bool OneLine(const char *s, size_t max) {
    size_t n = std::strlen(s);
    return n <= max && std::strpbrk(s, "\r\n") == nullptr;
}

}  // namespace

// Checks only the form, not the signature; that is SignVerify's part. `out` is written after the
// last check, so a refused text leaves it as it was.
extern "C" int SignSignatureParse(const char *text, size_t len, SignSignature *out) {
    if (text == nullptr || out == nullptr) {
        return SIGN_BAD_FORMAT;
    }
    std::string_view l[4];
    // The order of the tests matters: a line shorter than its prefix fails the comparison first,
    // so the subtraction after it cannot wrap around.
    if (vexosign::SplitLines(std::string_view(text, len), l, 4) != 4 ||
        l[0].substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix ||
        l[0].size() - kUntrustedPrefix.size() > kUntrustedMax ||
        l[2].substr(0, kTrustedPrefix.size()) != kTrustedPrefix ||
        l[2].size() - kTrustedPrefix.size() > SIGN_COMMENT_MAX) {
        return SIGN_BAD_FORMAT;
    }
    unsigned char raw[kSigBytes];
    unsigned char global[64];
    if (!vexosign::DecodeExact(l[1], raw, sizeof raw) ||
        !vexosign::DecodeExact(l[3], global, sizeof global)) {
        return SIGN_BAD_FORMAT;
    }
    // The tag differs only in the case of the second letter: "Ed" signs the data itself, "ED" its
    // BLAKE2b digest.
    if (std::memcmp(raw, "Ed", 2) == 0) {
        out->prehashed = 0;
    } else if (std::memcmp(raw, "ED", 2) == 0) {
        out->prehashed = 1;
    } else {
        return SIGN_BAD_FORMAT;
    }
    std::memcpy(out->id, raw + 2, SIGN_KEY_ID_BYTES);
    std::memcpy(out->sig, raw + 2 + SIGN_KEY_ID_BYTES, 64);
    std::string_view comment = l[2].substr(kTrustedPrefix.size());
    // The length was limited to SIGN_COMMENT_MAX above. SplitLines refuses null bytes, so the
    // strlen in SignVerify later sees the whole comment.
    std::memcpy(out->trustedComment, comment.data(), comment.size());
    out->trustedComment[comment.size()] = '\0';
    std::memcpy(out->globalSig, global, sizeof global);
    return SIGN_OK;
}

// Succeeds only if both signatures hold, the one over the data and the one over the comment. `sig`
// is expected to come from SignSignatureParse, which bounds and terminates the comment.
extern "C" int SignVerify(const SignPublicKey *key, const SignSignature *sig, const void *data,
                          size_t len) {
    if (key == nullptr || sig == nullptr || (data == nullptr && len > 0) || sodium_init() < 0) {
        return SIGN_BAD_SIGNATURE;
    }
    // A differing id gets its own result, so a caller can tell the wrong key from a failed
    // signature.
    if (std::memcmp(key->id, sig->id, SIGN_KEY_ID_BYTES) != 0) {
        return SIGN_OTHER_KEY;
    }
    // Lets empty data be checked with a valid pointer even when `data` is null; with length 0 the
    // byte is not read.
    static const unsigned char kEmpty = 0;
    const auto *bytes = len > 0 ? static_cast<const unsigned char *>(data) : &kEmpty;
    int r;
    if (sig->prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        // The digest has to be 64 bytes, the size minisign signs; a shorter one would be a
        // different hash, not a prefix of this one.
        crypto_generichash(digest, sizeof digest, bytes, len, nullptr, 0);
        r = crypto_sign_verify_detached(sig->sig, digest, sizeof digest, key->key);
    } else {
        r = crypto_sign_verify_detached(sig->sig, bytes, len, key->key);
    }
    if (r != 0) {
        return SIGN_BAD_SIGNATURE;
    }
    // The global signature binds the trusted comment to this signature.
    size_t clen = std::strlen(sig->trustedComment);
    // Holds the 64 signature bytes followed by the comment without its terminator: a comment of 10
    // bytes makes 74 signed bytes. Copying clen bytes fits because the comment is at most
    // SIGN_COMMENT_MAX long.
    unsigned char global[64 + SIGN_COMMENT_MAX];
    std::memcpy(global, sig->sig, 64);
    std::memcpy(global + 64, sig->trustedComment, clen);
    if (crypto_sign_verify_detached(sig->globalSig, global, 64 + clen, key->key) != 0) {
        return SIGN_BAD_SIGNATURE;
    }
    return SIGN_OK;
}

// The counterpart of SignSignatureParse and SignVerify, so tag, digest and global signature must
// be built exactly as they are read there. The untrusted comment is covered by neither signature.
extern "C" int SignCreate(const SignSecretKey *key, const void *data, size_t len, int legacy,
                          const char *untrusted, const char *trusted, char *out, size_t size) {
    if (key == nullptr || (data == nullptr && len > 0) || untrusted == nullptr ||
        trusted == nullptr || out == nullptr || !OneLine(untrusted, kUntrustedMax) ||
        !OneLine(trusted, SIGN_COMMENT_MAX) || sodium_init() < 0) {
        return SIGN_BAD_FORMAT;
    }
    static const unsigned char kEmpty = 0;
    const auto *bytes = len > 0 ? static_cast<const unsigned char *>(data) : &kEmpty;
    unsigned char raw[kSigBytes];
    std::memcpy(raw, legacy ? "Ed" : "ED", 2);
    std::memcpy(raw + 2, key->id, SIGN_KEY_ID_BYTES);
    // Points into `raw`, so signing puts the signature straight into its place behind the tag and
    // id.
    unsigned char *sig = raw + 2 + SIGN_KEY_ID_BYTES;
    if (legacy) {
        crypto_sign_detached(sig, nullptr, bytes, len, key->key);
    } else {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, bytes, len, nullptr, 0);
        crypto_sign_detached(sig, nullptr, digest, sizeof digest, key->key);
    }
    size_t clen = std::strlen(trusted);
    unsigned char global[64 + SIGN_COMMENT_MAX];
    std::memcpy(global, sig, 64);
    std::memcpy(global + 64, trusted, clen);
    unsigned char globalSig[64];
    // Comes after the data signature because it covers those bytes; it ties the comment to this
    // one signature.
    crypto_sign_detached(globalSig, nullptr, global, 64 + clen, key->key);

    // The length macro includes the terminating null, so both Encode calls have enough room.
    char sigB64[sodium_base64_ENCODED_LEN(kSigBytes, sodium_base64_VARIANT_ORIGINAL)];
    char globalB64[sodium_base64_ENCODED_LEN(64, sodium_base64_VARIANT_ORIGINAL)];
    vexosign::Encode(raw, sizeof raw, sigB64, sizeof sigB64);
    vexosign::Encode(globalSig, sizeof globalSig, globalB64, sizeof globalB64);
    int n = std::snprintf(out, size, "%.*s%s\n%s\n%.*s%s\n%s\n",
                          static_cast<int>(kUntrustedPrefix.size()), kUntrustedPrefix.data(),
                          untrusted, sigB64, static_cast<int>(kTrustedPrefix.size()),
                          kTrustedPrefix.data(), trusted, globalB64);
    // A result equal to `size` is already too long, as the null needs a byte: 300 characters take
    // a buffer of 301.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        return SIGN_NO_MEMORY;
    }
    return SIGN_OK;
}
