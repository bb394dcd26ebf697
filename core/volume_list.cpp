/*
 * Builds heap-allocated lists of mounted volumes from the rows of the volume table, adding the
 * number and kind parsed from the mount point and the file system's sizes. Both public
 * enumerations go through EnumLocations, which reads the table through a location filter, passes
 * the rows to BuildList and frees them again. Internal and expansion-unit volumes must pass a
 * visibility test and are then sorted by number, while external ones keep table-list order. A null
 * result can mean either failure or no volumes; the error code is set to ERR_NONE only when the
 * enumeration succeeded.
 */
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/fs.h"
#include "core/volume.h"

namespace {

// Refuses a text that does not fit instead of cutting it. The limit leaves out the terminator,
// which the copy of n + 1 bytes includes.
bool CopyText(char (&dst)[VEXO_VOLUME_INFO_TEXT_MAX + 1], const char *src) {
    size_t n = std::strlen(src);
    if (n > VEXO_VOLUME_INFO_TEXT_MAX) {
        return false;
    }
    std::memcpy(dst, src, n + 1);
    return true;
}

// Only internal and expansion-unit volumes can be hidden. If their attribute cannot be read they
// are hidden whatever the flags say.
bool HiddenFromLists(const VEXOVolumeTab *rec, int flags) {
    if (rec->location != VEXO_VOLUME_LOCATION_INTERNAL &&
        rec->location != VEXO_VOLUME_LOCATION_EUNIT) {
        return false;
    }
    if ((flags & VEXO_VOLUME_WITH_GLUSTER_BRICKS) == 0 &&
        VEXOVolumeIsUsedByGlusterfs(rec->mountPoint) == 1) {
        return true;
    }
    int attribute = 0;
    if (VEXOVolumeAttributeGet(rec->mountPoint, &attribute) != 0) {
        VXLIB_LOG("Failed to get volume attribute over [%s]", rec->mountPoint);
        return true;
    }
    return (attribute & VEXO_VOLUME_ATTR_EXCLUDED) != 0 &&
           (flags & VEXO_VOLUME_WITH_ATTR_EXCLUDED) == 0;
}

// The mounted-volume list of the table records, in table-list order. 0 or -1.
int BuildList(const VEXOVolumeTab *tab, int firstOnly, int flags, VEXOVolumeInfo **out) {
    if (out == nullptr) {
        VXLIB_LOG("Bad parameters");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    VEXOVolumeInfo *head = nullptr;
    // `tail` points at the link to fill next: first `head`, later the `next` of the last record.
    // Appending therefore keeps the order and needs no special case for an empty list.
    VEXOVolumeInfo **tail = &head;
    for (const VEXOVolumeTab *rec = tab; rec != nullptr; rec = rec->next) {
        if (HiddenFromLists(rec, flags)) {
            continue;
        }
        VEXOVolumePath parsed;
        // A mount point such as "/volume1abc" parses to 0 and fails the whole list, unlike a text
        // too long for its record, which costs only that one volume.
        if (VEXOVolumePathParse(rec->mountPoint, &parsed) < 1) {
            VXLIB_LOG("Failed to parse volume path: %s", rec->mountPoint);
            VEXOVolumeListFree(head);
            return -1;
        }
        // Zeroed memory matters here: without file system data, `mounted`, `writable` and both
        // sizes stay 0, and the null `next` ends the list.
        auto *info = static_cast<VEXOVolumeInfo *>(std::calloc(1, sizeof(VEXOVolumeInfo)));
        if (info == nullptr) {
            VXLIB_LOG("Fail to allocate. errno=%m");
            VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
            VEXOVolumeListFree(head);
            return -1;
        }
        if (!CopyText(info->device, rec->device) || !CopyText(info->path, rec->mountPoint)) {
            VXLIB_LOG("Volume [%s] on [%s] does not fit a volume record", rec->mountPoint,
                      rec->device);
            std::free(info);
            continue;
        }
        FSInfo *fs = nullptr;
        // A failure here does not drop the volume. It stays in the list as not mounted, with an
        // unsupported file system type.
        if (VEXOFSInfoGet(rec->mountPoint, &fs) < 0) {
            VXLIB_LOG("Failed to get file system information: %s", rec->mountPoint);
            fs = nullptr;
        }
        info->number = parsed.number;
        info->kind = parsed.kind;
        info->container = rec->container;
        if (fs != nullptr) {
            info->fsType = fs->fsType;
            info->mounted = 1;
            info->availableBytes = fs->availableBytes;
            info->totalBytes = fs->totalBytes;
            info->writable =
                fs->access == VEXO_FS_ACCESS_RW && rec->status != VEXO_VOLUME_STATUS_CRASHED ? 1
                                                                                             : 0;
            std::free(fs);
        } else {
            info->fsType = VEXO_FS_UNSUPPORTED;
        }
        *tail = info;
        tail = &info->next;
        // Stops at the first record that was added, so hidden or skipped rows before it do not
        // count.
        if (firstOnly) {
            break;
        }
    }
    *out = head;
    return 0;
}

// Stable, so volumes with the same number keep their table order.
VEXOVolumeInfo *SortByNumber(VEXOVolumeInfo *list) {
    VEXOVolumeInfo *sorted = nullptr;
    while (list != nullptr) {
        VEXOVolumeInfo *item = list;
        list = list->next;
        VEXOVolumeInfo **at = &sorted;
        // Passing equal numbers is what keeps the sort stable: for 2, 1, 2 the later 2 goes in
        // behind the earlier one. With `<` they would swap.
        while (*at != nullptr && (*at)->number <= item->number) {
            at = &(*at)->next;
        }
        item->next = *at;
        *at = item;
    }
    return sorted;
}

// The mounted volumes of the table rows whose location has a bit of `mask`. `*failed` tells a
// failure from an empty answer.
VEXOVolumeInfo *EnumLocations(int mask, int firstOnly, int flags, bool *failed) {
    *failed = false;
    VEXOVolumeTab *tab = nullptr;
    // The filter reads the mask through this pointer, so `mask` must live until the table has been
    // read.
    VEXOVolumeTabFilter filter = {VEXOVolumeTabLocationFilter, &mask};
    if (VEXOVolumeTableEnum(&tab, &filter) != 0) {
        VXLIB_LOG("Fail to enum volume table");
        VXLIB_ERR_SET(ERR_VOLUME_TABLE);
        *failed = true;
        return nullptr;
    }
    VEXOVolumeInfo *list = nullptr;
    if (BuildList(tab, firstOnly, flags, &list) != 0) {
        VXLIB_LOG("Fail to get vol info list by vol tab list");
        VXLIB_ERR_SET(ERR_VOLUME_INFO);
        *failed = true;
        list = nullptr;
    }
    // Needed after success and failure alike; the volume records hold copies of the row texts.
    VEXOVolumeTableFree(tab);
    return list;
}

constexpr int kInternalMask = VEXO_VOLUME_LOCATION_INTERNAL | VEXO_VOLUME_LOCATION_EUNIT;
constexpr int kExternalMask = VEXO_VOLUME_LOCATION_USB | VEXO_VOLUME_LOCATION_ESATA;

}  // namespace

extern "C" {

void VEXOVolumeListFree(VEXOVolumeInfo *list) {
    while (list != nullptr) {
        VEXOVolumeInfo *next = list->next;
        std::free(list);
        list = next;
    }
}

// With `firstOnly` the single volume is picked before sorting, so it is the first in table-list
// order and not necessarily the lowest number.
VEXOVolumeInfo *VEXOVolumeMountVolInfoEnum(int firstOnly, int flags) {
    bool failed = false;
    VEXOVolumeInfo *list = EnumLocations(kInternalMask, firstOnly, flags, &failed);
    if (failed) {
        return nullptr;
    }
    VXLIB_ERR_SET(ERR_NONE);
    return SortByNumber(list);
}

VEXOVolumeInfo *VEXOVolumeMountVolAllEnum(int firstOnly, int locations, int flags) {
    // No locations given means internal volumes alone; expansion units must be asked for here,
    // unlike in VEXOVolumeMountVolInfoEnum.
    int mask = locations != 0 ? locations : VEXO_VOLUME_LOCATION_INTERNAL;
    bool ok = true;
    bool failed = false;
    VEXOVolumeInfo *list = nullptr;
    if ((mask & kInternalMask) != 0) {
        list = SortByNumber(EnumLocations(mask & kInternalMask, firstOnly, flags, &failed));
        // Kept apart from `failed`, which the external enumeration below resets.
        ok = !failed;
    }
    // With `firstOnly`, external volumes are looked at only if no internal one was found, which
    // includes a failed internal enumeration.
    if ((mask & kExternalMask) != 0 && !(firstOnly && list != nullptr)) {
        VEXOVolumeInfo *external = EnumLocations(mask & kExternalMask, firstOnly, flags, &failed);
        if (failed) {
            VXLIB_LOG("Fail to enum external volume");
            ok = false;
        }
        VEXOVolumeInfo **tail = &list;
        while (*tail != nullptr) {
            tail = &(*tail)->next;
        }
        *tail = external;
    }
    // If one half failed, the volumes of the other are still returned and the error code is not
    // cleared, so a non-null list may be incomplete.
    if (ok) {
        VXLIB_ERR_SET(ERR_NONE);
    }
    return list;
}

}  // extern "C"
