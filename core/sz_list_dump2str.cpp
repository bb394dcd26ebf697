// Joins a string list into one text.
#include <cstdint>
#include <cstring>

#include "core/error.h"
#include "core/sz_list.h"

// An item adds its own length, plus the separator's for every item but the first, and is refused
// before anything of it is copied.
extern "C" int VXLIBSzListDump2Str(const VXLIBSzList *list, const char *separator, char *buf,
                                   int size) {
    if (list == nullptr || separator == nullptr || buf == nullptr || size <= 0) {
        VXLIB_LOG("Parameter error");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // The copies below carry no terminator, so these zeros end the text, even after an early
    // return.
    std::memset(buf, 0, static_cast<size_t>(size));
    const size_t sepLen = std::strlen(separator);
    int64_t total = 0;
    for (int i = 0; i < list->count; i++) {
        const size_t len = std::strlen(list->items[i]);
        const size_t add = len + (i > 0 ? sepLen : 0);
        total += static_cast<int64_t>(add);
        // Equality fails too, keeping a byte for the NUL: "ab" and "c" with "," need size 5.
        if (total >= size) {
            VXLIB_ERR_SET(ERR_RESULT_TOO_LONG);
            return -1;
        }
        char *at = buf + total - static_cast<int64_t>(add);
        if (i > 0) {
            std::memcpy(at, separator, sepLen);
            at += sepLen;
        }
        std::memcpy(at, list->items[i], len);
    }
    return static_cast<int>(total);
}
