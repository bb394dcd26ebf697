/*
 * Collects the directories of mounted file systems that pass an optional filter. VEXOFSPathEnum
 * reads the table entry by entry and appends what Passes accepts to the caller's list, in table
 * order, so a directory mounted twice appears twice.
 */
#include <cstring>

#include "core/error.h"
#include "core/fs.h"
#include "core/fs_internal.h"

namespace {

bool Passes(const VEXOFSPathFilter *filter, const vexofs::MountEntry &e) {
    if (std::strcmp(e.type, "aufs") == 0) {
        return false;
    }
    if (filter == nullptr) {
        return true;
    }
    // A plain text prefix, not a path component: "/mnt" also accepts "/mnt2".
    if (filter->prefix != nullptr &&
        std::strncmp(e.dir, filter->prefix, std::strlen(filter->prefix)) != 0) {
        return false;
    }
    if (filter->access == 0) {
        return true;
    }
    // With both bits set, either mode passes.
    return ((filter->access & VEXO_FS_PATH_RW) != 0 && vexofs::FirstOptionIs(e.options, "rw")) ||
           ((filter->access & VEXO_FS_PATH_RO) != 0 && vexofs::FirstOptionIs(e.options, "ro"));
}

}  // namespace

// The caller supplies an allocated list. On a failure midway, directories appended so far are not
// removed.
extern "C" int VEXOFSPathEnum(const VEXOFSPathFilter *filter, VXLIBSzList **list) {
    if (list == nullptr || *list == nullptr) {
        VXLIB_LOG_PRI(LOG_DEBUG, "bad parameter");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vexofs::MountTable table;
    if (!table.Open()) {
        VXLIB_LOG_PRI(LOG_DEBUG, "Failed to open /proc/mounts, errno=%m");
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    vexofs::MountEntry e;
    int rc;
    while ((rc = table.Next(&e)) > 0) {
        if (Passes(filter, e) && VXLIBSzListPush(list, e.dir) < 0) {
            return -1;
        }
    }
    if (rc < 0) {
        VXLIB_LOG_PRI(LOG_DEBUG, "Failed to read /proc/mounts, errno=%m");
        VXLIB_ERR_SET(ERR_READ_FAILED);
        return -1;
    }
    return 0;
}
