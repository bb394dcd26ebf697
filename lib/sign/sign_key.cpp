// minisign public and secret keys.
#include <sodium.h>

#include <cstdint>
#include <cstring>

#include "core/owner.h"
#include "lib/sign/sign.h"
#include "lib/sign/sign_internal.h"

namespace {

using vexosign::DecodeExact;
using vexosign::kUntrustedMax;
using vexosign::kUntrustedPrefix;

bool UntrustedLine(std::string_view line) {
    return line.substr(0, kUntrustedPrefix.size()) == kUntrustedPrefix &&
           line.size() - kUntrustedPrefix.size() <= kUntrustedMax;
}

// Secret key layout (see sign.h).
constexpr size_t kSecretHead = 2 + 2 + 2 + 32 + 8 + 8;
constexpr size_t kSecretBody = SIGN_KEY_ID_BYTES + 64 + 32;
// The scrypt cost a key may ask for: minisign's own keys ask for 1 GiB ("sensitive"); more is
// refused rather than tried, since a key file is outside input.
constexpr uint64_t kMemLimitMax = 1ull << 31;
constexpr uint64_t kOpsLimitMax = 1ull << 32;

uint64_t Le64(const unsigned char *p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

}  // namespace

extern "C" int SignPublicKeyParse(const char *text, size_t len, SignPublicKey *out) {
    if (text == nullptr || out == nullptr) {
        return SIGN_BAD_FORMAT;
    }
    std::string_view lines[2];
    int n = vexosign::SplitLines(std::string_view(text, len), lines, 2);
    // A key file as minisign writes it (comment line and key), or the key line alone (as
    // minisign's -P takes it).
    if (n < 1 || (n == 2 && !UntrustedLine(lines[0])) || (n == 1 && UntrustedLine(lines[0]))) {
        return SIGN_BAD_FORMAT;
    }
    unsigned char raw[2 + SIGN_KEY_ID_BYTES + 32];
    if (!DecodeExact(lines[n - 1], raw, sizeof raw) || std::memcmp(raw, "Ed", 2) != 0) {
        return SIGN_BAD_FORMAT;
    }
    std::memcpy(out->id, raw + 2, SIGN_KEY_ID_BYTES);
    std::memcpy(out->key, raw + 2 + SIGN_KEY_ID_BYTES, 32);
    return SIGN_OK;
}

extern "C" int SignSecretKeyParse(const char *text, size_t len, const char *password,
                                  SignSecretKey *out) {
    if (text == nullptr || out == nullptr || sodium_init() < 0) {
        return SIGN_BAD_FORMAT;
    }
    std::string_view lines[2];
    if (vexosign::SplitLines(std::string_view(text, len), lines, 2) != 2 ||
        !UntrustedLine(lines[0])) {
        return SIGN_BAD_FORMAT;
    }
    // guarded memory, wiped when freed
    using Guarded = vxlib::Owned<unsigned char, sodium_free>;
    Guarded rawBlock(static_cast<unsigned char *>(sodium_malloc(kSecretHead + kSecretBody)));
    Guarded streamBlock(static_cast<unsigned char *>(sodium_malloc(kSecretBody)));
    if (!rawBlock || !streamBlock) {
        return SIGN_NO_MEMORY;
    }
    unsigned char *raw = rawBlock.Get();
    unsigned char *stream = streamBlock.Get();
    int r = SIGN_OK;
    const unsigned char *salt = raw + 6;
    unsigned char *body = raw + kSecretHead;
    if (!DecodeExact(lines[1], raw, kSecretHead + kSecretBody) || std::memcmp(raw, "Ed", 2) != 0 ||
        std::memcmp(raw + 4, "B2", 2) != 0) {
        r = SIGN_BAD_FORMAT;
    } else if (std::memcmp(raw + 2, "Sc", 2) == 0) {
        uint64_t ops = Le64(raw + 38), mem = Le64(raw + 46);
        if (password == nullptr) {
            r = SIGN_NEED_PASSWORD;
        } else if (ops > kOpsLimitMax || mem > kMemLimitMax) {
            r = SIGN_BAD_FORMAT;
        } else if (crypto_pwhash_scryptsalsa208sha256(
                       stream, kSecretBody, password, std::strlen(password), salt,
                       static_cast<unsigned long long>(ops), static_cast<size_t>(mem)) != 0) {
            r = SIGN_NO_MEMORY;
        } else {
            for (size_t i = 0; i < kSecretBody; ++i) {
                body[i] ^= stream[i];
            }
        }
    } else if (raw[2] != 0 || raw[3] != 0) {
        r = SIGN_BAD_FORMAT;
    }
    if (r == SIGN_OK) {
        // The checksum: BLAKE2b-256 of the algorithm, the key id and the secret key; a wrong
        // password gives garbage here. minisign leaves it zero in a key without password.
        const bool encrypted = std::memcmp(raw + 2, "Sc", 2) == 0;
        const unsigned char *stored = body + SIGN_KEY_ID_BYTES + 64;
        unsigned char chk[32];
        crypto_generichash_state st;
        crypto_generichash_init(&st, nullptr, 0, sizeof chk);
        crypto_generichash_update(&st, raw, 2);
        crypto_generichash_update(&st, body, SIGN_KEY_ID_BYTES + 64);
        crypto_generichash_final(&st, chk, sizeof chk);
        sodium_memzero(&st, sizeof st);
        bool ok = sodium_memcmp(chk, stored, sizeof chk) == 0 ||
                  (!encrypted && sodium_is_zero(stored, sizeof chk));
        // An Ed25519 secret key is its seed and its public key: the two must belong together.
        unsigned char pk[32], sk[64];
        if (ok) {
            crypto_sign_seed_keypair(pk, sk, body + SIGN_KEY_ID_BYTES);
            ok = sodium_memcmp(pk, body + SIGN_KEY_ID_BYTES + 32, sizeof pk) == 0;
            sodium_memzero(sk, sizeof sk);
        }
        if (!ok) {
            r = encrypted ? SIGN_BAD_PASSWORD : SIGN_BAD_FORMAT;
        } else {
            std::memcpy(out->id, body, SIGN_KEY_ID_BYTES);
            std::memcpy(out->key, body + SIGN_KEY_ID_BYTES, 64);
        }
    }
    return r;
}
