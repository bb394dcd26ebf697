/*
 * Describes mounted file systems by combining mount table entries with statfs results.
 * FSInfoGetAll walks the table once and hands each entry whose directory equals a requested path
 * to Describe, which fills, overwrites or empties that path's slot, so the last matching entry
 * decides. VEXOFSInfoGet wraps the same walk for one path, while VEXOFSAvailSizeGet asks statfs
 * directly and needs no mount point.
 */
#include <sys/statfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/fs.h"
#include "core/fs_internal.h"
#include "core/owner.h"

namespace {

struct NamedType {
    const char *name;
    int code;
};

// Looked up before the magics because a magic can be too coarse: ext4 reports 0xEF53 like ext2 and
// ext3, which the table below maps to VEXO_FS_EXT3.
constexpr NamedType kNamedTypes[] = {
    {"ext4", VEXO_FS_EXT4},
    {"fuse.glusterfs", VEXO_FS_GLUSTERFS},
    {"fuse.gvfsd-fuse", VEXO_FS_GVFS},
    {"fuse.vexohbkpvfs", VEXO_FS_HBKPVFS},
    {"fuseblk.ntfs", VEXO_FS_NTFS},
    {"fuse.ntfs", VEXO_FS_NTFS},
    {"fuse.vexodedup-fused", VEXO_FS_DEDUP},
};

struct MagicType {
    unsigned long magic;
    int code;
};

constexpr MagicType kMagicTypes[] = {
    {0x4D44, VEXO_FS_FAT},       {0xEF53, VEXO_FS_EXT3},      {0x01021994, VEXO_FS_EXT3},
    {0x9123683E, VEXO_FS_BTRFS}, {0x5346544E, VEXO_FS_NTFS},  {0xFE534D42, VEXO_FS_CIFS},
    {0xFF534D42, VEXO_FS_CIFS},  {0x482B, VEXO_FS_HFSPLUS},   {0x9660, VEXO_FS_ISO9660},
    {0x15013346, VEXO_FS_UDF},   {0x24051905, VEXO_FS_UBIFS}, {0x61756673, VEXO_FS_AUFS},
    {0x6969, VEXO_FS_NFS},       {0x2011BAB0, VEXO_FS_EXFAT},
};

bool CopyText(char (&dst)[VEXO_FS_INFO_TEXT_MAX + 1], const char *src) {
    size_t n = std::strlen(src);
    // Up to 255 bytes fit beside the NUL; a longer text is refused rather than cut, as a cut path
    // would name something else.
    if (n > VEXO_FS_INFO_TEXT_MAX) {
        return false;
    }
    std::memcpy(dst, src, n + 1);
    return true;
}

// Describes the mount `e` at the requested path into `*slot` (allocated when empty). A mount that
// cannot be described leaves the slot empty: it shadows whatever an earlier entry described.
// false only when the record cannot be allocated.
bool Describe(const vexofs::MountEntry &e, FSInfo **slot) {
    // A record left by an earlier mount at this path is reused; every field is written again
    // before it counts as ok.
    if (*slot == nullptr) {
        *slot = static_cast<FSInfo *>(std::calloc(1, sizeof(FSInfo)));
        if (*slot == nullptr) {
            VXLIB_LOG("Failed to calloc for %s", e.dir);
            VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
            return false;
        }
    }
    FSInfo *info = *slot;
    struct statfs sfs;
    bool ok = false;
    if (!CopyText(info->path, e.dir) || !CopyText(info->device, e.device)) {
        VXLIB_LOG_PRI(LOG_DEBUG, "Mount entry too long for a record [%s]", e.dir);
    } else if (statfs(e.dir, &sfs) != 0) {
        VXLIB_LOG("Failed to statfs %s", e.dir);
    } else {
        info->access =
            (vexofs::FirstOptionIs(e.options, "ro") || std::strstr(e.options, "corrupt") != nullptr)
                ? VEXO_FS_ACCESS_RO
                : VEXO_FS_ACCESS_RW;
        // Widened before multiplying so that the product has 64 bits: 4096 x 2000000 blocks is
        // 8192000000, too large for 32 bits.
        auto bsize = static_cast<unsigned long long>(sfs.f_bsize);
        info->availableBytes = bsize * sfs.f_bavail;
        info->totalBytes = bsize * sfs.f_blocks;
        info->freeInodes = sfs.f_ffree;
        info->totalInodes = sfs.f_files;
        info->fsType = VEXOFSTypeCode(e.type, static_cast<unsigned long>(sfs.f_type));
        ok = info->fsType != VEXO_FS_UNSUPPORTED;
    }
    // The slot becomes null along with the free, so FSInfoFreeAll cannot free the record twice.
    // Returning true lets the walk go on to later mounts.
    if (!ok) {
        std::free(info);
        *slot = nullptr;
    }
    return true;
}

}  // namespace

extern "C" {

int VEXOFSTypeCode(const char *typeName, unsigned long magic) {
    if (typeName != nullptr) {
        for (const auto &t : kNamedTypes) {
            if (std::strcmp(typeName, t.name) == 0) {
                return t.code;
            }
        }
    }
    for (const auto &t : kMagicTypes) {
        // Only the low 32 bits count, since a signed 32-bit f_type can be sign-extended on its way
        // to unsigned long: 0xFFFFFFFF9123683E still matches 0x9123683E.
        if (t.magic == (magic & 0xFFFFFFFFUL)) {
            return t.code;
        }
    }
    return VEXO_FS_UNSUPPORTED;
}

void FSInfoFreeAll(FSInfo **records, int count) {
    if (records == nullptr) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        std::free(records[i]);
    }
    std::free(records);
}

int FSInfoGetAll(const VXLIBSzList *paths, FSInfo ***records) {
    if (paths == nullptr || records == nullptr) {
        VXLIB_LOG("null input found in FSInfoGetAll()");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vexofs::MountTable table;
    if (!table.Open()) {
        VXLIB_LOG("Failed to open /proc/mounts, errno=%m");
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    const int count = paths->count;
    // At least one element is requested, since calloc of zero may return null and an empty list
    // would then look like a failed allocation.
    auto **slots = static_cast<FSInfo **>(std::calloc(count > 0 ? count : 1, sizeof(FSInfo *)));
    if (slots == nullptr) {
        VXLIB_LOG("Failed to calloc for FS_INFO pointer array");
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    vexofs::MountEntry e;
    int rc;
    while ((rc = table.Next(&e)) > 0) {
        if (std::strcmp(e.type, "aufs") == 0) {
            continue;
        }
        // The search goes on after a match, so a path listed twice gets a record in each slot. The
        // comparison is exact: "/a/" does not match a mount at "/a".
        for (int i = 0; i < count; ++i) {
            if (std::strcmp(paths->items[i], e.dir) == 0 && !Describe(e, &slots[i])) {
                FSInfoFreeAll(slots, count);
                return -1;
            }
        }
    }
    if (rc < 0) {
        // A table read only in part could miss the mount in effect.
        VXLIB_LOG("Failed to read /proc/mounts, errno=%m");
        VXLIB_ERR_SET(ERR_READ_FAILED);
        FSInfoFreeAll(slots, count);
        return -1;
    }
    int filled = 0;
    // Counted after the walk because a later entry can empty a slot filled earlier.
    for (int i = 0; i < count; ++i) {
        filled += slots[i] != nullptr ? 1 : 0;
    }
    *records = slots;
    return filled;
}

int VEXOFSInfoGet(const char *path, FSInfo **record) {
    if (path == nullptr || record == nullptr) {
        VXLIB_LOG("bad parameter");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vxlib::SzListOwner paths(VXLIBSzListAlloc(512));
    if (!paths || VXLIBSzListPush(paths.InOut(), path) < 0) {
        return -1;
    }
    FSInfo **slots = nullptr;
    int rc = FSInfoGetAll(paths.Get(), &slots);
    if (rc < 0) {
        return rc;
    }
    *record = slots[0];
    // Only the array is freed, as the record now belongs to the caller; FSInfoFreeAll would free
    // both.
    std::free(slots);
    return rc;
}

// A result of 0 can also mean a full file system; only a failure sets an error code.
unsigned long long VEXOFSAvailSizeGet(const char *path) {
    if (path == nullptr) {
        syslog(LOG_ERR, "%s(%d)bad parameter", __FILE_NAME__, __LINE__);
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    struct statfs sfs;
    if (statfs(path, &sfs) != 0) {
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        return 0;
    }
    return static_cast<unsigned long long>(sfs.f_bsize) * sfs.f_bavail;
}

}  // extern "C"
