// Replacing the first occurrence of a pattern.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/str.h"

// Replaces the first match of `pattern`, writing either to a separate `out` or over `str` itself
// when `out` is null or equal to it; the size check comes before the search, so a short `outSize`
// fails even without a match.
extern "C" int VXLIBStrReplace(char *str, const char *pattern, const char *replacement, char *out,
                               int outSize) {
    if (str == nullptr || pattern == nullptr || replacement == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const size_t strLen = std::strlen(str);
    const size_t patLen = std::strlen(pattern);
    const size_t repLen = std::strlen(replacement);
    // Signed, since a long pattern can push the result to zero or below. Replacing "b" by "xy" in
    // "abc" needs 3 + 2 - 1 + 1 = 5 bytes, NUL included.
    const int64_t needed = static_cast<int64_t>(strLen) + static_cast<int64_t>(repLen) -
                           static_cast<int64_t>(patLen) + 1;
    if (outSize < needed) {
        VXLIB_ERR_SET(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    char *at = std::strstr(str, pattern);
    if (at == nullptr) {
        return 0;
    }
    const size_t before = static_cast<size_t>(at - str);
    const size_t afterLen = strLen - before - patLen;
    if (out != nullptr && out != str) {
        std::memmove(out, str, before);
        std::memmove(out + before, replacement, repLen);
        std::memmove(out + before + repLen, at + patLen, afterLen + 1);
        return 1;
    }
    // In place: a replacement taken from the string itself must be saved before the tail moves.
    char *saved = nullptr;
    if (replacement >= str && replacement <= str + strLen) {
        saved = strdup(replacement);
        if (saved == nullptr) {
            VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
            return -1;
        }
        replacement = saved;
    }
    // The tail moves first, NUL included, because a longer replacement would otherwise overwrite
    // its start.
    std::memmove(at + repLen, at + patLen, afterLen + 1);
    std::memcpy(at, replacement, repLen);
    std::free(saved);
    return 1;
}
