// Which rows of the boot image table the update package provides.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "boot/boot_lock.h"
#include "core/error.h"
#include "updater/boot_image/boot_image.h"

extern "C" int VEXOBootInitPatch(BootImageEntry *table, int count) {
    if (table == nullptr || count < 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        BootImageEntry *row = &table[i];
        struct stat st;
        if (access(row->packageName, F_OK) != 0) {
            row->present = 0;
            if (row->required) {
                VXLIB_LOG("Lake of %s for upgrade", row->packageName);
                VXLIB_ERR_SET(ERR_FILE_NOT_FOUND);
                return -1;
            }
            // An installed copy that cannot even be examined means the boot partition is in
            // no state to be updated.
            char installed[512];
            std::snprintf(installed, sizeof installed, "%s/%s", VEXO_BOOT_MOUNT_POINT,
                          row->packageName);
            if (stat(installed, &st) != 0 && errno != ENOENT) {
                VXLIB_LOG("Failed to stat file %s", installed);
                VXLIB_ERR_SET(ERR_STAT_FAILED);
                return -1;
            }
            continue;
        }
        if (stat(row->packageName, &st) != 0) {
            syslog(LOG_ERR, "%s(%d): failed to stat file %s", "VEXOBootInitPatch", __LINE__,
                   row->packageName);
            VXLIB_ERR_SET(ERR_STAT_FAILED);
            return -1;
        }
        row->present = 1;
    }
    return 0;
}
