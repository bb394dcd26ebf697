#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/file_line.h"
#include "core/unicode.h"

namespace {

// Names and short lines fit here, so the usual match allocates nothing.
constexpr int kStackUpper = 256;

// The upper-cased form of `s`: in `stack` when it fits, else in a heap block left in `*heap` for
// the caller to free. Null on failure (the error record is set).
const char *Upper(const char *s, char *stack, char **heap) {
    int n = VXLIBUnicodeUTF8StrUpper(s, stack, kStackUpper);
    if (n < 0) {
        return nullptr;
    }
    if (n < kStackUpper) {
        return stack;
    }
    *heap = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (*heap == nullptr) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    int m = VXLIBUnicodeUTF8StrUpper(s, *heap, n + 1);
    if (m < 0 || m > n) {
        return nullptr;
    }
    return *heap;
}

bool Matches(const char *text, const char *pattern, int flags) {
    size_t pl = std::strlen(pattern);
    if ((flags & VXLIB_MATCH_BEGIN) != 0) {
        return std::strncmp(text, pattern, pl) == 0;
    }
    if ((flags & VXLIB_MATCH_END) != 0) {
        // A line read with its line end still matches on its last word.
        const char *nl = std::strrchr(text, '\n');
        size_t tl = nl != nullptr ? static_cast<size_t>(nl - text) : std::strlen(text);
        return pl <= tl && std::memcmp(text + tl - pl, pattern, pl) == 0;
    }
    return std::strstr(text, pattern) != nullptr;
}

}  // namespace

extern "C" int VXLIBFileLineMatch(const char *text, const char *pattern, int flags) {
    if (text == nullptr || pattern == nullptr || flags < 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    if (text[0] == ';' || text[0] == '#') {
        return 0;
    }
    if ((flags & VXLIB_MATCH_CASE_FOLD) == 0) {
        return Matches(text, pattern, flags) ? 1 : 0;
    }
    char textStack[kStackUpper];
    char patternStack[kStackUpper];
    char *textHeap = nullptr;
    char *patternHeap = nullptr;
    int result = 0;
    const char *t = Upper(text, textStack, &textHeap);
    const char *p = t != nullptr ? Upper(pattern, patternStack, &patternHeap) : nullptr;
    if (p != nullptr) {
        result = Matches(t, p, flags) ? 1 : 0;
    }
    std::free(textHeap);
    std::free(patternHeap);
    return result;
}
