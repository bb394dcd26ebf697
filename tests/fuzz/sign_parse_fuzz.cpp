// Arbitrary bytes as a minisign public key, a signature, a password-less secret key and a
// "B2SUMS" manifest: the parsers must neither crash nor leak, a parsed signature must verify
// (or not) without reading past its fields, and a parsed manifest holds only valid names.
// Seeds (tests/fuzz/corpus/sign_parse_fuzz/): a public key, both kinds of signature and both
// kinds of secret key as minisign writes them (throwaway keys, trusted nowhere), "B2SUMS" as
// b2sum -l 256 writes it, and the edges: CRLF line ends, no final line end, the longest trusted
// comment and manifest name, a key one character short.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/sign/sign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    SignPublicKey pk{};
    int keyOk = SignPublicKeyParse(text, size, &pk);
    static SignSignature sig;
    if (SignSignatureParse(text, size, &sig) == SIGN_OK) {
        if (std::strlen(sig.trustedComment) > SIGN_COMMENT_MAX) {
            std::abort();
        }
        char id[SIGN_KEY_ID_TEXT];
        SignKeyIdText(sig.id, id);
        if (keyOk == SIGN_OK) {
            SignVerify(&pk, &sig, data, size);
        }
        std::memcpy(pk.id, sig.id, sizeof pk.id);
        SignVerify(&pk, &sig, data, size);
    }
    // Only the password-less kind: an encrypted one would spend its scrypt cost on every input.
    SignSecretKey sk{};
    SignSecretKeyParse(text, size, nullptr, &sk);
    SignManifest m{};
    size_t bad = 0;
    if (SignManifestParse(text, size, &m, &bad) == SIGN_OK) {
        for (size_t i = 0; i < m.count; ++i) {
            if (!SignManifestNameValid(m.entries[i].name)) {
                std::abort();
            }
        }
    }
    SignManifestFree(&m);
    return 0;
}
