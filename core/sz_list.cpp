// The string list block: header, item pointers growing upward, string bytes growing downward
// from the end, `free` always equal to the unused bytes between the two.
// This file holds the library's own definition of VXLIBSzListGet.
#define VXLIB_SZLIST_NO_INLINE
#include "core/sz_list.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/sz_list_internal.h"
#include "core/unicode.h"

// Keeps copies of strings in a single heap block that is replaced by a larger one when it runs out
// of room. Both push functions go through VXLIBSzListInsert, which takes the list by address
// because growth moves the block and ends the life of pointers handed out earlier. The list's mode
// decides whether the caller's index or a binary search places a new string, and which find
// function may be used. Removal drops only the pointer; the string's bytes are reclaimed when the
// block is repacked for growth or cleared.
static_assert(sizeof(VXLIBSzList) == VXLIB_SZLIST_HEADER_SIZE, "the header is 32 bytes");
static_assert(sizeof(char *) == 8, "items are 8-byte pointers");

namespace {

constexpr int64_t kPtrSize = sizeof(char *);

// One past the last byte of the block. `size` must already be set.
char *BlockEnd(VXLIBSzList *list) {
    return reinterpret_cast<char *>(list) + list->size;
}

// Must follow any change to `count` or `low`, since inserts trust `free` when deciding whether to
// grow.
void UpdateFree(VXLIBSzList *list) {
    list->free = static_cast<int>(list->low - reinterpret_cast<char *>(list->items + list->count));
}

// The last byte becomes the shared NUL that gap items point to. It still counts as free, because
// the first stored string may end on it.
void Reset(VXLIBSzList *list) {
    list->count = 0;
    list->low = BlockEnd(list);
    list->empty = list->low - 1;
    *list->empty = '\0';
    UpdateFree(list);
}

// Bytes a string takes below `low`. The first string stored in an empty block ends on the
// shared empty byte; an empty string there would share the gap items' address and read as a
// gap, so it is kept one byte lower.
int64_t StringCost(size_t len, bool storageEmpty) {
    // "ab" costs 3 bytes; an empty string costs 1, or 2 when it is the first one stored.
    return static_cast<int64_t>(len) + 1 + (len == 0 && storageEmpty ? 1 : 0);
}

// Checks no room and leaves `free` stale: the caller ensures the space beforehand and calls
// UpdateFree afterwards.
char *StoreString(VXLIBSzList *list, const char *str, size_t len) {
    const bool storageEmpty = list->low == BlockEnd(list);
    list->low -= StringCost(len, storageEmpty);
    std::memcpy(list->low, str, len);
    list->low[len] = '\0';
    return list->low;
}

// A block of double the size (repeatedly) that holds every item of `list`, repacked in item
// order, plus `extraPtrs` more pointers and a string of `len` bytes. Null when it cannot be had.
VXLIBSzList *Grow(const VXLIBSzList *list, int64_t extraPtrs, size_t len) {
    // Each string costs at least one byte, so `packed == 0` means that nothing has been stored
    // yet, matching the test StoreString makes on the new block.
    int64_t packed = 0;
    for (int i = 0; i < list->count; i++) {
        if (!vxlib::SzListIsGap(list, i)) {
            packed += StringCost(std::strlen(list->items[i]), packed == 0);
        }
    }
    const int64_t need = kPtrSize * (list->count + extraPtrs) + packed +
                         StringCost(len, packed == 0) + VXLIB_SZLIST_HEADER_SIZE;
    int64_t size = list->size;
    // Doubles at least once, even if repacking alone would free enough. A size of 256 with a need
    // of 1100 goes through 512 and 1024 to 2048. The 64-bit `size` lets the limit be checked after
    // the loop.
    do {
        size *= 2;
    } while (size < need);
    if (size > INT_MAX) {
        return nullptr;
    }
    auto *grown = static_cast<VXLIBSzList *>(std::malloc(static_cast<size_t>(size)));
    if (grown == nullptr) {
        return nullptr;
    }
    grown->size = static_cast<int>(size);
    grown->mode = list->mode;
    Reset(grown);
    // Gaps are recognised by address, so they must be pointed at the new block's empty byte
    // instead of being copied as strings.
    for (int i = 0; i < list->count; i++) {
        grown->items[i] = vxlib::SzListIsGap(list, i)
                              ? grown->empty
                              : StoreString(grown, list->items[i], std::strlen(list->items[i]));
    }
    grown->count = list->count;
    UpdateFree(grown);
    return grown;
}

// Tests for exactly -1 because -2 reports a failed comparison, which must not count as "less".
bool CaseLess(const char *a, const char *b) {
    return VXLIBUnicodeUTF8StrCaseCmp(a, b) == -1;
}
bool ByteLess(const char *a, const char *b) {
    return std::strcmp(a, b) < 0;
}

}  // namespace

namespace vxlib {

int SzListCompare(SzOrder order, const char *a, const char *b) {
    if (order == SzOrder::kCase) {
        return VXLIBUnicodeUTF8StrCaseCmp(a, b);
    }
    // strcmp may return any negative number, so its result is reduced to -1, 0 or 1; a raw -2
    // would look like a failed comparison to SzListSearch.
    const int c = std::strcmp(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Binary search over a list already sorted by `order`. A miss returns the complement of the
// insertion index, so that position 0 (as -1) differs from a hit at 0: "d" in {a, c, e} belongs at
// 2 and gives -3. Among equal items, the one returned need not be the first. A failed comparison
// ends the search as a miss at the current position.
int SzListSearch(const VXLIBSzList *list, SzOrder order, const char *key) {
    int lo = 0;
    int hi = list->count - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = SzListCompare(order, key, list->items[mid]);
        if (c == -2) {
            break;
        }
        if (c < 0) {
            hi = mid - 1;
        } else if (c > 0) {
            lo = mid + 1;
        } else {
            return mid;
        }
    }
    return ~lo;
}

// Closes up the pointers in place; `kept` never passes `i`, so no item is overwritten before it is
// read. String bytes stay where they are, and only pointer space is regained.
void SzListCompact(VXLIBSzList *list) {
    int kept = 0;
    for (int i = 0; i < list->count; i++) {
        if (!SzListIsGap(list, i)) {
            list->items[kept++] = list->items[i];
        }
    }
    list->count = kept;
    UpdateFree(list);
}

}  // namespace vxlib

extern "C" {

// `size` counts the whole block, header included, and is raised to the minimum if smaller.
VXLIBSzList *VXLIBSzListAlloc(int size) {
    size = std::max(size, VXLIB_SZLIST_MIN_SIZE);
    auto *list = static_cast<VXLIBSzList *>(std::malloc(static_cast<size_t>(size)));
    if (list == nullptr) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    list->size = size;
    list->mode = VXLIB_SZLIST_UNSORTED;
    Reset(list);
    return list;
}

void VXLIBSzListFree(VXLIBSzList *list) {
    std::free(list);
}

// Keeps the block's size and mode. Later inserts overwrite the old strings.
void VXLIBSzListClear(VXLIBSzList *list) {
    if (list != nullptr) {
        Reset(list);
    }
}

const char *VXLIBSzListGet(const VXLIBSzList *list, int index) {
    if (list == nullptr || index < 0 || index >= list->count) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    return list->items[index];
}

// Returns the index where the string landed, which may differ from the one passed. On failure the
// list is unchanged.
int VXLIBSzListInsert(VXLIBSzList **plist, int index, const char *str) {
    if (plist == nullptr || *plist == nullptr || str == nullptr || index < 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    VXLIBSzList *list = *plist;
    const size_t len = std::strlen(str);
    const vxlib::SzOrder order = vxlib::SzListOrder(list->mode);
    // A sorted list ignores the caller's index; a duplicate goes directly before the equal item
    // found.
    if (order != vxlib::SzOrder::kNone) {
        const int found = vxlib::SzListSearch(list, order, str);
        index = found >= 0 ? found : ~found;
    }
    // Inserting "abc" at index 5 of a 2-item list leaves 3 gaps, so it needs 4 pointers and 4
    // string bytes: 8 * 4 + 4 = 36.
    const int64_t gaps = index > list->count ? static_cast<int64_t>(index) - list->count : 0;
    const int64_t need = kPtrSize * (1 + gaps) + StringCost(len, list->low == BlockEnd(list));
    VXLIBSzList *old = nullptr;
    if (need > list->free) {
        VXLIBSzList *grown = Grow(list, 1 + gaps, len);
        if (grown == nullptr) {
            VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
            return -1;
        }
        // `str` may live in the old block, so that block goes only after the copy.
        old = list;
        list = grown;
    }
    char *copy = StoreString(list, str, len);
    if (index < list->count) {
        std::memmove(list->items + index + 1, list->items + index,
                     static_cast<size_t>(list->count - index) * sizeof(char *));
        list->count++;
    } else {
        for (int i = list->count; i < index; i++) {
            list->items[i] = list->empty;
        }
        list->count = index + 1;
    }
    list->items[index] = copy;
    UpdateFree(list);
    if (old != nullptr) {
        std::free(old);
        *plist = list;
    }
    return index;
}

int VXLIBSzListPush(VXLIBSzList **plist, const char *str) {
    if (plist == nullptr || *plist == nullptr || str == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    return VXLIBSzListInsert(plist, (*plist)->count, str);
}

int VXLIBSzListPushFront(VXLIBSzList **plist, const char *str) {
    if (plist == nullptr || *plist == nullptr || str == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    return VXLIBSzListInsert(plist, 0, str);
}

// The returned string stays readable until the list grows, is cleared and refilled, or is freed,
// as inserts write only below `low`.
const char *VXLIBSzListRemove(VXLIBSzList *list, int index) {
    if (list == nullptr || list->count <= 0 || index < 0 || index >= list->count) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    char *removed = list->items[index];
    std::memmove(list->items + index, list->items + index + 1,
                 static_cast<size_t>(list->count - index - 1) * sizeof(char *));
    list->count--;
    UpdateFree(list);
    return removed;
}

const char *VXLIBSzListRemoveFirst(VXLIBSzList *list) {
    return VXLIBSzListRemove(list, 0);
}

// Null and empty lists both pass -1, which VXLIBSzListRemove rejects.
const char *VXLIBSzListRemoveLast(VXLIBSzList *list) {
    return VXLIBSzListRemove(list, list == nullptr ? -1 : list->count - 1);
}

int VXLIBSzListFind(const VXLIBSzList *list, const char *str) {
    if (list == nullptr || str == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    switch (vxlib::SzListOrder(list->mode)) {
        // Binary search by bytes would miss items in a case-ordered list, so the call is refused.
        case vxlib::SzOrder::kCase:
            VXLIB_ERR_SET(ERR_BAD_PARAMETER);
            return -1;
        case vxlib::SzOrder::kBytes: {
            const int found = vxlib::SzListSearch(list, vxlib::SzOrder::kBytes, str);
            return found >= 0 ? found : -1;
        }
        case vxlib::SzOrder::kNone:
            break;
    }
    // Gaps are skipped, so looking for "" finds only an empty string that was really stored. A
    // miss sets no error.
    for (int i = 0; i < list->count; i++) {
        if (!vxlib::SzListIsGap(list, i) && std::strcmp(list->items[i], str) == 0) {
            return i;
        }
    }
    return -1;
}

int VXLIBSzListCaseFind(const VXLIBSzList *list, const char *str) {
    if (list == nullptr || str == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    switch (vxlib::SzListOrder(list->mode)) {
        case vxlib::SzOrder::kBytes:
            VXLIB_ERR_SET(ERR_BAD_PARAMETER);
            return -1;
        case vxlib::SzOrder::kCase: {
            const int found = vxlib::SzListSearch(list, vxlib::SzOrder::kCase, str);
            return found >= 0 ? found : -1;
        }
        case vxlib::SzOrder::kNone:
            break;
    }
    for (int i = 0; i < list->count; i++) {
        // A failed comparison is nonzero and so counts as no match.
        if (!vxlib::SzListIsGap(list, i) && VXLIBUnicodeUTF8StrCaseCmp(list->items[i], str) == 0) {
            return i;
        }
    }
    return -1;
}

void VXLIBSzListSort(VXLIBSzList *list, int mode) {
    if (list == nullptr) {
        return;
    }
    const vxlib::SzOrder current = vxlib::SzListOrder(list->mode);
    const vxlib::SzOrder wanted = vxlib::SzListOrder(mode);
    // A list sorted the other way is sorted again: relabelling alone would leave binary
    // searches looking in the wrong order.
    if (wanted != vxlib::SzOrder::kNone && wanted != current) {
        // Gaps are dropped before sorting, so item indexes and the count may change.
        vxlib::SzListCompact(list);
        // Stable merge sort: stays within bounds even if a failed Unicode comparison makes the
        // order inconsistent.
        std::stable_sort(list->items, list->items + list->count,
                         wanted == vxlib::SzOrder::kCase ? CaseLess : ByteLess);
    }
    // Set even when nothing was sorted; an unsorted mode keeps the present item order but lets
    // later inserts use the caller's index.
    list->mode = mode;
}

}  // extern "C"
