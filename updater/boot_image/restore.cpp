// Putting the boot files of the boot image table back from the backup folder.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "boot/boot_lock.h"
#include "core/error.h"
#include "core/proc.h"
#include "updater/boot_image/boot_image.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"

namespace {

// Copies `saved` over `target` with the copy tool: its exit status, or -1. Without a shell, so
// that the copy is our own child and dies with us.
int CopyBack(const char *saved, const char *target) {
    return VXLIBExecl("/bin/cp", PROC_FLAGS_DETACHED, "-f", saved, target, nullptr);
}

}  // namespace

extern "C" int VEXOBootRestorePatch(BootImageEntry *table, int count) {
    if (table == nullptr || count < 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const BootImageEntry *row = &table[i];
        if (row->present != 1) {
            VXLIB_LOG("Skip restoring [%s]", row->bootName);
            continue;
        }
        VXLIB_LOG("Restoring [%s]", row->bootName);
        char saved[512];
        char target[512];
        std::snprintf(saved, sizeof saved, "%s/%s/%s", gUpdater.volumePath, BOOT_IMAGE_BACKUP_DIR,
                      row->bootName);
        std::snprintf(target, sizeof target, "%s/%s", VEXO_BOOT_MOUNT_POINT, row->bootName);
        int r;
        struct stat st;
        if (lstat(saved, &st) == 0) {
            r = CopyBack(saved, target);
            VXLIB_LOG("Copying file [%s] as [%s], result[%d]", saved, target, r);
        } else {
            // The file was new in this update. One that is not there (the update stopped before
            // it, or removed it) is already restored.
            r = remove(target);
            if (r != 0 && errno == ENOENT) {
                r = 0;
            }
            VXLIB_LOG("Removing file [%s], result[%d]", target, r);
        }
        if (r != 0) {
            VXLIB_LOG("Restore [%s] fail, remove it from vexoboot", row->bootName);
            VXLIB_ERR_SET(ERR_SYSTEM_CALL);
            result = -1;
        }
    }
    return result;
}
