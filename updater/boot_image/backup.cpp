// Saving the boot partition's files of the boot image table into the backup folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "boot/boot_lock.h"
#include "core/error.h"
#include "core/proc.h"
#include "updater/boot_image/boot_image.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"

extern "C" int VEXOBootBackupPatch(BootImageEntry *table, int count) {
    if (table == nullptr || count < 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // The volume path comes from the command line: the logged command shows it quoted.
    char backup[256];
    char quoted[1024];
    std::snprintf(backup, sizeof backup, "%s/%s", gUpdater.volumePath, BOOT_IMAGE_BACKUP_DIR);
    char cmd[2048];
    // The copies run without a shell: each is our own child and dies with us, so a killed
    // update never leaves one writing into a backup that a later run fills again.
    bool made = UPDTShellQuote(backup, quoted, sizeof quoted) >= 0 &&
                VXLIBExecl("/bin/mkdir", PROC_FLAGS_DETACHED, "-p", backup, nullptr) == 0;
    if (!made) {
        VXLIB_LOG("fail to create %s.", BOOT_IMAGE_BACKUP_DIR);
        VXLIB_ERR_SET(ERR_MKDIR_FAILED);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const BootImageEntry *row = &table[i];
        if (row->present != 1) {
            continue;
        }
        char current[512];
        std::snprintf(current, sizeof current, "%s/%s", VEXO_BOOT_MOUNT_POINT, row->bootName);
        struct stat st;
        if (!row->required && lstat(current, &st) != 0 && errno == ENOENT) {
            // Not on the boot partition: the restore is to remove what the update brings, so a
            // copy left in the folder by an earlier update must not stand in for it.
            char stale[512];
            std::snprintf(stale, sizeof stale, "%s/%s", backup, row->bootName);
            unlink(stale);
            continue;
        }
        std::snprintf(cmd, sizeof cmd, "cp -f %s/%s %s", VEXO_BOOT_MOUNT_POINT, row->bootName,
                      quoted);
        // A file that is on the boot partition but cannot be saved fails the backup even when
        // the package need not provide it: the restore would otherwise delete it, or put back a
        // partial copy.
        if (VXLIBExecl("/bin/cp", PROC_FLAGS_DETACHED, "-f", current, backup, nullptr) != 0) {
            VXLIB_LOG("fail to backup images. %s", cmd);
            VXLIB_ERR_SET(ERR_SYSTEM_CALL);
            return -1;
        }
    }
    return 0;
}
