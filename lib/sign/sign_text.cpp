// The line and base64 layer of the minisign text formats.
#include <sodium.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "lib/sign/sign.h"
#include "lib/sign/sign_internal.h"

namespace vexosign {

int SplitLines(std::string_view text, std::string_view *lines, int max) {
    if (text.find('\0') != std::string_view::npos) {
        return -1;
    }
    // Trailing line ends (an editor's or a copy's) carry nothing.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    int n = 0;
    while (!text.empty()) {
        if (n == max) {
            return -1;
        }
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines[n++] = line;
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return n;
}

bool DecodeExact(std::string_view b64, unsigned char *out, size_t len) {
    // Exactly the encoded length of `len` bytes: nothing before or after, no blanks.
    if (b64.size() != sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL) - 1) {
        return false;
    }
    size_t got = 0;
    const char *end = nullptr;
    if (sodium_base642bin(out, len, b64.data(), b64.size(), nullptr, &got, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return false;
    }
    return got == len && end == b64.data() + b64.size();
}

bool Encode(const unsigned char *in, size_t len, char *out, size_t size) {
    if (size < sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_ORIGINAL)) {
        return false;
    }
    sodium_bin2base64(out, size, in, len, sodium_base64_VARIANT_ORIGINAL);
    return true;
}

}  // namespace vexosign

extern "C" void SignKeyIdText(const unsigned char id[SIGN_KEY_ID_BYTES],
                              char out[SIGN_KEY_ID_TEXT]) {
    // minisign prints the id as a little-endian number in hex, without leading zeros.
    uint64_t v = 0;
    for (int i = SIGN_KEY_ID_BYTES - 1; i >= 0; --i) {
        v = (v << 8) | id[i];
    }
    std::snprintf(out, SIGN_KEY_ID_TEXT, "%" PRIX64, v);
}
