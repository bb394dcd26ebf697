// Byte-wise lower-casing with the C library's table of the current locale.
#include <cctype>
#include <cstring>

#include "core/error.h"
#include "core/str.h"

extern "C" char *VXLIBStrCaseLower(char *str, int reserved, char *out, int outSize) {
    (void)reserved;
    if (str == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    const size_t len = std::strlen(str);
    char *dst = str;
    if (out != nullptr) {
        // The terminator needs room too: "ABC" takes 4 bytes. A negative size is caught before the
        // cast would make it huge.
        if (outSize < 0 || len + 1 > static_cast<size_t>(outSize)) {
            VXLIB_ERR_SET(ERR_BUFFER_TOO_SMALL);
            return nullptr;
        }
        dst = out;
    }
    // Running to `len` inclusive copies the terminator. tolower needs the unsigned char cast for
    // bytes above 127.
    for (size_t i = 0; i <= len; i++) {
        dst[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(str[i])));
    }
    return dst;
}
