// Trimming a set of characters from both ends of a string.
#include <cstring>

#include "core/error.h"
#include "core/str.h"

// Finds the kept range [begin, end), then moves it to `out`, or to the front of `str` when `out`
// is null, and returns its length: " ab " gives 1, 3 and 2.
extern "C" int VXLIBStrTrim(char *str, char *out, const char *chars) {
    if (str == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const size_t len = std::strlen(str);
    if (out != nullptr && out > str && out <= str + len) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (chars == nullptr) {
        chars = " \t\n";
    }
    size_t begin = std::strspn(str, chars);
    size_t end = len;
    // If every character is trimmed, `begin` equals `len` and this loop is skipped.
    while (end > begin && std::strchr(chars, str[end - 1]) != nullptr) {
        end--;
    }
    char *dst = out == nullptr ? str : out;
    std::memmove(dst, str + begin, end - begin);
    dst[end - begin] = '\0';
    return static_cast<int>(end - begin);
}
