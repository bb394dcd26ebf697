/*
 * Answers two questions about the volume holding a path, each by resolving the path to its volume
 * root. The attribute query parses a number stored in an extended attribute of that root, with 1
 * as the default; the brick query, which matters only on a cluster node, looks for a matching
 * entry in the root directory.
 */
#include <sys/xattr.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/conf.h"
#include "core/dir.h"
#include "core/error.h"
#include "core/fs.h"
#include "core/sz_list.h"
#include "core/volume.h"

namespace {

constexpr size_t kAttrValueMax = 1023;

}  // namespace

extern "C" {

int VEXOVolumeAttributeGet(const char *path, int *attribute) {
    if (path == nullptr || attribute == nullptr) {
        VXLIB_LOG("Bad Parameter.");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    *attribute = 1;
    VEXOVolumeRoot root;
    // A path on no volume gets kind 0 and so returns success with the default 1.
    int kind = VEXOVolumeRootParse(path, &root) == 0 ? root.kind : 0;
    if (kind != VEXO_VOLUME_KIND_INTERNAL && kind != VEXO_VOLUME_KIND_EUNIT) {
        VXLIB_LOG_PRI(LOG_INFO,
                      "Device location[%d] of path[%s] is not internal, so it wouldn't check "
                      "volume attribute on it",
                      kind, path);
        return 0;
    }
    char value[kAttrValueMax + 1];
    // Asking for one byte less than the buffer leaves room for the terminator; a longer value
    // fails here and keeps the default.
    ssize_t n = getxattr(root.root, VEXO_VOLUME_ATTR_XATTR, value, kAttrValueMax);
    if (n < 0) {
        if (errno != ENODATA) {
            VXLIB_LOG_PRI(LOG_INFO, "Failed to get xattr[%s] on path[%s], errno:[%d]",
                          VEXO_VOLUME_ATTR_XATTR, root.root, errno);
        }
        return 0;
    }
    value[n] = '\0';
    // a leading decimal number, as "%d" reads it, but refused when it does not fit an int
    char *end = nullptr;
    // strtol never clears errno, so a stale ERANGE would reject a good value.
    errno = 0;
    long parsed = std::strtol(value, &end, 10);
    // "12abc" yields 12, while "abc" leaves end at value and is refused with *attribute still 1.
    if (end == value || errno == ERANGE || parsed > INT_MAX || parsed < INT_MIN) {
        VXLIB_LOG("Failed to read formatted data from string, errno:[%d], szValue:[%s]", errno,
                  value);
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    *attribute = static_cast<int>(parsed);
    return 0;
}

int VEXOVolumeIsUsedByGlusterfs(const char *path) {
    if (path == nullptr) {
        VXLIB_LOG("Bad Parameter.");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    int node = VEXOFSClusterNodeCheck();
    if (node < 0) {
        VXLIB_LOG("Failed to check storage node of glusterservice.");
        return -1;
    }
    if (node == 0) {
        return 0;
    }
    VEXOVolumeRoot root;
    if (VEXOVolumeRootParse(path, &root) != 0) {
        return 0;
    }
    // Expansion-unit volumes count only with dual-head support.
    if (root.kind != VEXO_VOLUME_KIND_INTERNAL &&
        !(root.kind == VEXO_VOLUME_KIND_EUNIT && VXLIBConfSupportDualHead() == 1)) {
        return 0;
    }
    VXLIBSzList *names = VXLIBSzListAlloc(1024);
    if (names == nullptr) {
        VXLIB_LOG("Failed to alloc list.");
        return -1;
    }
    int used = 0;
    // The list goes in by address because growing may move its block; names must be reread
    // afterwards.
    if (VXLIBFileEnumDir(root.root, "@brick", &names, VXLIB_MATCH_BEGIN) > 0) {
        for (int i = 0; i < names->count && used == 0; ++i) {
            used = std::strcmp(names->items[i], "@brick") == 0 ? 1 : 0;
        }
    }
    VXLIBSzListFree(names);
    return used;
}

}  // extern "C"
