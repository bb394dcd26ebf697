// Helpers shared by the string-list modules (C++ only).
#pragma once

#include "core/sz_list.h"

namespace vxlib {

// How a list mode orders its items: bit 0x1 wins over bit 0x10, anything else is unsorted.
enum class SzOrder { kNone, kBytes, kCase };

inline SzOrder SzListOrder(int mode) {
    if (mode & VXLIB_SZLIST_SORTED) {
        return SzOrder::kBytes;
    }
    if (mode & VXLIB_SZLIST_CASE_SORTED) {
        return SzOrder::kCase;
    }
    return SzOrder::kNone;
}

inline bool SzListIsGap(const VXLIBSzList *list, int index) {
    return list->items[index] == list->empty;
}

// strcmp for kBytes and kNone (sign only), VXLIBUnicodeUTF8StrCaseCmp for kCase (-2 on error).
int SzListCompare(SzOrder order, const char *a, const char *b);

// Binary search of a sorted list: the index of an equal item, or the one's complement of the
// insertion point. A comparison error ends the search as not found.
int SzListSearch(const VXLIBSzList *list, SzOrder order, const char *key);

// Drops every gap item, giving back 8 bytes each.
void SzListCompact(VXLIBSzList *list);

}  // namespace vxlib
