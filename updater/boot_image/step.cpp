// The boot image step of the update: obsolete tool archives, the package's boot loader script,
// backup, installation and verification of the boot files on boot partition 2, and the refresh
// of boot partition 1 in group updates. (The update job runs the firmware steps that follow.)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "boot/boot_lock.h"
#include "boot/boot_partition_hold.h"
#include "core/error.h"
#include "core/proc.h"
#include "lib/cksum/cksum.h"
#include "updater/boot_image/boot_image.h"
#include "updater/boot_image/step.h"
#include "updater/updater_progress.h"
#include "updater/updater_settings.h"
#include "updater/stage/stage.h"
#include "updater/updater_util.h"

namespace {

constexpr const char *kBootLoaderScript = "uboot_do_upd.sh";
constexpr int kVerifyAttempts = 5;
constexpr int kRefreshAttempts = 5;

BootStepResult Fail(int status, char stage, bool rollback) {
    return BootStepResult{status, stage, rollback ? 1 : 0};
}

// Takes the working-directory handle and enters the update directory again, as the update
// job does when it starts.
bool ReenterUpdateDirectory(BootStepResult *fail) {
    int cwd = open(".", O_RDONLY | O_CLOEXEC);
    if (cwd < 0) {
        VXLIB_LOG("fail to open current directory. errno=%d, %s", errno, std::strerror(errno));
        *fail = Fail(1, 'A', false);
        return false;
    }
    close(cwd);
    if (chdir(gUpdater.updateDir) != 0) {
        VXLIB_LOG("fail to chdir, errno = %d, %s", errno, std::strerror(errno));
        *fail = Fail(3, 'A', false);
        return false;
    }
    return true;
}

// Runs the package's boot loader script; only a shell that cannot run at all is a failure.
bool RunBootLoaderScript() {
    if (access(kBootLoaderScript, F_OK) != 0) {
        VXLIB_LOG("%s(%d): Skip bootloader update, no %s exists", "VEXORedBootUpdCheckAndApply",
                  __LINE__, kBootLoaderScript);
        return true;
    }
    char command[4096];
    std::snprintf(command, sizeof command, gUpdater.isGroupUpdate ? "/bin/sh %s -g" : "/bin/sh %s",
                  kBootLoaderScript);
    if (VXLIBSystem(command) == -1) {
        VXLIB_LOG("%s(%d):Execute %s Error", "VEXORedBootUpdCheckAndApply", __LINE__, command);
        VXLIB_LOG("fail to check if the uboot update is needed");
        return false;
    }
    return true;
}

// Copies the new ramdisk, kernel and boot loader configuration onto boot partition 1.
bool RefreshBootPartition1Once() {
    BootPartitionHold boot1(1);
    if (!boot1.held()) {
        VXLIB_LOG("Failed to mount factory partition");
        return false;
    }
    struct Copy {
        const char *source;
        const char *middle;
    } const copies[] = {
        {"rd.gz", ""},
        {"zImage", ""},
        {"grub.conf", "boot/grub/"},
    };
    bool ok = true;
    for (const auto &c : copies) {
        char target[128];
        std::snprintf(target, sizeof target, "%s/%s%s", VEXO_BOOT_MOUNT_POINT, c.middle, c.source);
        if (VXLIBExecl("/bin/cp", PROC_FLAGS_DETACHED_KEEP_CWD, "-af", c.source, target, nullptr) !=
            0) {
            VXLIB_LOG("Failed to update %s on vexoboot1", c.source);
            ok = false;
            break;
        }
    }
    if (boot1.Release() != 0) {
        VXLIB_LOG("Failed to unlock factory partition");
    }
    return ok;
}

// Backs up, installs and verifies the boot files on boot partition 2, which `boot2` holds.
BootStepResult InstallAndVerify(BootPartitionHold &boot2, BootImageEntry *table, int count) {
    UpdateProgress('P', 10);
    if (VEXOBootInitPatch(table, count) != 0) {
        VXLIB_LOG("fail to initialize patch info");
        return Fail(19, 'P', false);
    }
    UpdateProgress('P', 30);
    // Until its index is written, the backup folder vouches for nothing; once it is, every
    // later run knows this one has to be undone if it never reaches its ending.
    // What an earlier update staged goes aside now, before this one can be rolled back: the
    // rollback is to leave the volume as this run found it.
    if (!gUpdater.isGroupUpdate &&
        (UPDTBootBackupIndexRemove() != 0 || VEXOBootBackupPatch(table, count) != 0 ||
         UPDTBootBackupIndexWrite(table, count) != 0 || UPDTStagedSetAside() != 0)) {
        VXLIB_LOG("failed to backup images");
        return Fail(15, 'P', false);
    }

    UpdateProgress('P', 40);
    for (int attempt = 0;;) {
        if (VEXOBootInstallPatch(table, count, gUpdater.smallUpdate) != 0) {
            VXLIB_LOG("failed to install images");
            // Put back, the boot partition is whole again and the backup need not undo this
            // run later; a failed restore leaves the index for the next run to finish.
            if (!gUpdater.isGroupUpdate && VEXOBootRestorePatch(table, count) == 0 &&
                (!UPDTStagedAsideExists() || UPDTStagedPutBack() == 0)) {
                UPDTBootBackupIndexRemove();
            }
            return Fail(16, 'P', false);
        }
        UpdateProgress('P', 60);
        if (gUpdater.smallUpdate) {
            return BootStepResult{0, 'P', 0};  // nothing to verify: the manifest was not rewritten
        }
        // Verify what a fresh mount reads back, not what the page cache still holds.
        boot2.Release();
        sleep(5);
        if (!boot2.Take()) {
            VXLIB_LOG("fail to unlock boot partition");
            return Fail(21, 'P', false);
        }
        if (VEXOBootVerifyPatch(VEXO_BOOT_MOUNT_POINT) == 0) {
            return BootStepResult{0, 'P', 0};
        }
        VXLIB_LOG("failed to verify images, retry %d", attempt);
        if (gUpdater.isGroupUpdate) {
            return Fail(21, 'P', false);
        }
        if (++attempt >= kVerifyAttempts) {
            return Fail(21, 'P', true);
        }
    }
}

}  // namespace

extern "C" {

int RemoveBootFile(const char *name) {
    BootPartitionHold boot2(2);
    if (!boot2.held()) {
        VXLIB_LOG("Failed to mount boot partition");
        return -1;
    }
    int result = 0;
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s", VEXO_BOOT_MOUNT_POINT, name);
    if (access(path, F_OK) == 0) {
        // Run without a shell, so that the remover is our own child and dies with us.
        int rc = VXLIBExecl("/bin/rm", PROC_FLAGS_DETACHED, "-f", path, nullptr);
        if (rc != 0) {
            VXLIB_LOG("Failed to remove file:%s, Err[%d]", path, rc);
            result = rc;
        }
    }
    return result;
}

BootStepResult UPDTBootFilesStep(void) {
    VXLIB_LOG("==== Start flash update ====");
    VXLIB_LOG("This is X86 platform");

    for (const char *archive : {"i211Tools.tgz", "i211-tools.txz", "realtek-r8168-pg-tools.txz"}) {
        if (RemoveBootFile(archive) == -1) {
            return Fail(21, 'A', false);
        }
    }

    UPDTBootImageTableReset();
    VXLIB_LOG("The VexoBoot partitions exist.");

    BootStepResult fail{};
    if (!ReenterUpdateDirectory(&fail)) {
        return fail;
    }
    UpdateProgress('A', 10);
    UpdateProgress('P', 0);

    if (!RunBootLoaderScript()) {
        return Fail(19, 'P', false);
    }

    BootStepResult result;
    {
        BootPartitionHold boot2(2);
        if (!boot2.held()) {
            VXLIB_LOG("fail to unlock boot partition");
            return Fail(21, 'P', false);
        }
        result = InstallAndVerify(boot2, gBootImageTable, gBootImageCount);
        if (result.status != 0) {
            return result;  // boot partition 2 is released on the way out
        }
        UpdateProgress('P', 70);
        if (boot2.Release() != 0) {
            VXLIB_LOG("fail to lock boot partition");
        }
    }
    return result;
}

BootStepResult UPDTBootPartition1Refresh(void) {
    if (!gUpdater.isGroupUpdate || access(".update_vexoboot1", F_OK) != 0) {
        return BootStepResult{0, 'P', 0};
    }
    for (int attempt = 0; !RefreshBootPartition1Once();) {
        VXLIB_LOG_PRI(LOG_INFO, "failed to specially update factory partition, retry %d", attempt);
        if (++attempt >= kRefreshAttempts) {
            VXLIB_LOG("fail to specially upgrade factory partition");
            return Fail(21, 'P', true);
        }
    }
    return BootStepResult{0, 'P', 0};
}

}  // extern "C"
