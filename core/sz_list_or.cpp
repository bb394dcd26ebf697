// Union of two string lists, in place or into a new list.
#include <climits>
#include <cstdint>

#include "core/error.h"
#include "core/sz_list.h"
#include "core/sz_list_internal.h"

namespace {

using vxlib::SzOrder;

// Whether `list` holds an item equal to `str` under `order` (gap items never match). Sorted
// lists are searched in their own order.
bool Contains(const VXLIBSzList *list, SzOrder order, const char *str) {
    const SzOrder own = vxlib::SzListOrder(list->mode);
    if (own != SzOrder::kNone) {
        return vxlib::SzListSearch(list, own, str) >= 0;
    }
    for (int i = 0; i < list->count; i++) {
        if (!vxlib::SzListIsGap(list, i) && vxlib::SzListCompare(order, list->items[i], str) == 0) {
            return true;
        }
    }
    return false;
}

// Appends (or, for a sorted result, inserts in order) the items of `from` that `*result` does
// not hold yet, so repeated items of `from` go in once.
bool AddNew(VXLIBSzList **result, const VXLIBSzList *from, SzOrder order) {
    for (int i = 0; i < from->count; i++) {
        if (vxlib::SzListIsGap(from, i) || Contains(*result, order, from->items[i])) {
            continue;
        }
        if (VXLIBSzListPush(result, from->items[i]) < 0) {
            return false;
        }
    }
    return true;
}

// Appends every item of `from` (gap items excepted) that is not in `except`.
bool AddAllExcept(VXLIBSzList **result, const VXLIBSzList *from, const VXLIBSzList *except,
                  SzOrder order) {
    for (int i = 0; i < from->count; i++) {
        if (vxlib::SzListIsGap(from, i) ||
            (except != nullptr && Contains(except, order, from->items[i]))) {
            continue;
        }
        if (VXLIBSzListPush(result, from->items[i]) < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" VXLIBSzList *VXLIBSzListOr(VXLIBSzList **dst, const VXLIBSzList *src, int flags) {
    if (dst == nullptr || *dst == nullptr || src == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    const SzOrder dstOrder = vxlib::SzListOrder((*dst)->mode);
    const SzOrder srcOrder = vxlib::SzListOrder(src->mode);
    if (dstOrder != SzOrder::kNone && srcOrder != SzOrder::kNone && dstOrder != srcOrder) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    // Items are compared the way the sorted list (if any) keeps them.
    const SzOrder order = dstOrder != SzOrder::kNone ? dstOrder : srcOrder;

    if (flags & VXLIB_SZLIST_OR_NEW) {
        const VXLIBSzList *from = *dst;
        const int64_t size = static_cast<int64_t>(from->size) - from->free +
                             static_cast<int64_t>(src->size) - src->free;
        VXLIBSzList *result = VXLIBSzListAlloc(static_cast<int>(size > INT_MAX ? INT_MAX : size));
        if (result == nullptr) {
            return nullptr;
        }
        bool ok;
        if (dstOrder == SzOrder::kNone && srcOrder != SzOrder::kNone) {
            // All of src first, then what dst adds.
            ok = AddNew(&result, src, order) && AddAllExcept(&result, from, src, order);
        } else {
            if (dstOrder != SzOrder::kNone && srcOrder != SzOrder::kNone) {
                result->mode = from->mode;
            }
            ok = AddAllExcept(&result, from, nullptr, order) && AddNew(&result, src, order);
        }
        if (!ok) {
            VXLIBSzListFree(result);
            return nullptr;
        }
        return result;
    }

    vxlib::SzListCompact(*dst);
    if (src == *dst) {
        return *dst;
    }
    if (dstOrder == SzOrder::kNone && srcOrder != SzOrder::kNone) {
        // dst keeps only what src lacks, then takes all of src.
        VXLIBSzList *list = *dst;
        int kept = 0;
        for (int i = 0; i < list->count; i++) {
            if (!Contains(src, order, list->items[i])) {
                list->items[kept++] = list->items[i];
            }
        }
        list->count = kept;
        vxlib::SzListCompact(list);  // recomputes the free bytes
    }
    // A sorted dst takes the new items in its own order as they are inserted.
    if (!AddNew(dst, src, order)) {
        return nullptr;
    }
    return *dst;
}
