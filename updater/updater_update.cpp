// The update job: the order of its steps, what their results mean, and the common ending that
// every outcome goes through (rollback, cleanup, log, progress record, exit status).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "boot/boot_lock.h"
#include "boot/boot_partition_hold.h"
#include "core/conf.h"
#include "core/error.h"
#include "core/file_key_value.h"
#include "core/proc.h"
#include "ha/ha.h"
#include "updater/boot_image/boot_image.h"
#include "updater/boot_image/step.h"
#include "updater/precheck/ccc.h"
#include "updater/updater_expansion.h"
#include "updater/updater_fw.h"
#include "updater/updater_instance.h"
#include "updater/updater_internal.h"
#include "updater/updater_progress.h"
#include "updater/updater_settings.h"
#include "updater/precheck/signature.h"
#include "updater/stage/stage.h"
#include "updater/updater_util.h"
#include "updater/precheck/version_info.h"

namespace {

struct Outcome {
    int status = 0;
    char stage = 'A';
    bool rollback = false;
};

class UpdateJob {
  public:
    UpdateJob(int argc, char **argv, const UpdateJobOptions &o) : argc_(argc), argv_(argv), o_(o) {}
    int Run();

  private:
    bool EnterUpdateDirectory(Outcome *fail);
    int SmallUpdateUniqueCheck();
    bool ExpansionUnits();
    int End(Outcome out);

    int argc_;
    char **argv_;
    UpdateJobOptions o_;
    int cwd_ = -1;  // handle on the directory to return to
    bool flashSkipped_ = false;
    PatchVersionInfo patch_{};
};

// Keeps a handle on the current directory and enters the update directory, which is where
// the program file lies (or "<volume>/upd@te" for a bare program name).
bool UpdateJob::EnterUpdateDirectory(Outcome *fail) {
    cwd_ = open(".", O_RDONLY | O_CLOEXEC);
    if (cwd_ < 0) {
        VXLIB_LOG("fail to open current directory. errno=%d, %s", errno, std::strerror(errno));
        *fail = {1, 'A', false};
        return false;
    }
    char word[256];
    std::snprintf(word, sizeof word, "%s", argc_ > 0 && argv_[0] != nullptr ? argv_[0] : "");
    if (char *slash = std::strrchr(word, '/')) {
        *slash = '\0';
        std::snprintf(gUpdater.updateDir, sizeof gUpdater.updateDir, "%s", word);
    } else {
        std::snprintf(gUpdater.updateDir, sizeof gUpdater.updateDir, "%s/upd@te",
                      gUpdater.volumePath);
    }
    if (chdir(gUpdater.updateDir[0] != '\0' ? gUpdater.updateDir : "/") != 0) {
        VXLIB_LOG("fail to chdir, errno = %d, %s", errno, std::strerror(errno));
        *fail = {3, 'A', false};
        return false;
    }
    char abs[4096];
    if (getcwd(abs, sizeof abs) != nullptr) {
        abs[sizeof gUpdater.updateDir - 1] = '\0';  // at most 255 characters are kept
        std::memcpy(gUpdater.updateDir, abs, sizeof gUpdater.updateDir);
    }
    return true;
}

int UpdateJob::SmallUpdateUniqueCheck() {
    SysVersionInfo sys{};
    int err = 0;
    bool ok = UPDTGetSysVersionInfo("/", &sys, &err) == 0;
    if (ok) {
        char path[512];
        std::snprintf(path, sizeof path, "%s/VERSION", gUpdater.updateDir);
        struct stat st;
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IRUSR) == 0 ||
            st.st_size < 1) {
            VXLIB_LOG("the file [%s] is not exist", path);
            ok = false;
        } else {
            char unique[129] = "";
            if (VXLIBFileGetKeyValue(path, "unique", unique, sizeof unique, 0) <= 0) {
                VXLIB_LOG("Fail to Read Patch Unique");
                ok = false;
            } else if (strncasecmp(sys.unique, unique, 128) != 0) {
                VXLIB_LOG("Org Unique = [%s], New Unique=[%s]", sys.unique, unique);
                ok = false;
            }
        }
    }
    if (!ok) {
        VXLIB_LOG("fail to analyze smallupdate Unique");
        return 12;
    }
    return 0;
}

bool UpdateJob::ExpansionUnits() {
    char firmwareDir[512];
    std::snprintf(firmwareDir, sizeof firmwareDir, "%s/%s", gUpdater.updateDir, "vexo_sas_exp_fw");
    return UPDTExpansionUnitStep(firmwareDir) == 0;
}

int UpdateJob::Run() {
    Outcome fail;
    if (!EnterUpdateDirectory(&fail)) {
        return End(fail);
    }

    // A run killed while it held the boot lock left its count in the kernel's counter, and
    // perhaps the boot partition mounted.
    VEXOBootLockRepair();
    // An earlier run killed between its backup and its ending is undone before this one
    // changes anything, so that its backup (the last good boot files) is never overwritten.
    if (UPDTRollbackInterruptedUpdate() != 0) {
        return End({21, 'A', false});
    }

    // The analysis. A unit with release keys first checks that one of them signed this
    // package and that its files are the signed ones, in every kind of update. The check
    // reads the root archive whole: the staging takes the archive's CRC from that read.
    SignFileCrc rootArchive{};
    if (int r = UPDTPackageSignatureCheckCrc(gUpdater.updateDir, UPDT_ROOT_ARCHIVE, &rootArchive,
                                             nullptr, 0);
        r != 0) {
        return End({r, 'A', false});
    }
    UPDTStageSetCheckedRootArchive(&rootArchive);
    if (!o_.smallUpdate && !gUpdater.isGroupUpdate) {
        int r = CheckPackageSize(gUpdater.isNetworkInstall, &patch_);
        if (r != 0) {
            VXLIB_LOG("fail to analyze, error = %d, %s", r, std::strerror(errno));
            return End({r, 'A', false});
        }
    } else if (o_.smallUpdate) {
        if (int r = SmallUpdateUniqueCheck(); r != 0) {
            return End({r, 'A', false});
        }
    }

    // The virtualization cluster is prepared, unless a high-availability pair runs it
    if (CCCIsRunning() && !HAIsRunning()) {
        int r = CCCUpgradePrepare();
        int status = r == 0 || r == 1 ? 0 : r == 2 ? 56 : r == 3 ? 58 : 57;
        if (status != 0) {
            VXLIB_LOG("fail to analyze ccc, error = %d", status);
            return End({status, 'A', false});
        }
    }

    // The package's own helper
    static const char kManutil[] = "updater_manutil";
    if (access(kManutil, F_OK) == 0) {
        VXLIB_LOG("%s exist, execute %s", kManutil, kManutil);
        char path[512];
        std::snprintf(path, sizeof path, "%s/%s", gUpdater.updateDir, kManutil);
        if (VXLIBExecl(path, PROC_FLAGS_DETACHED, gUpdater.updateDir, gUpdater.volumePath,
                       nullptr) != 0) {
            VXLIB_LOG("Fail to execute %s", path);
        }
    }

    // The boot files and the platform firmware, unless the package says not to
    char stage = 'A';
    if (access("noflashupdate", F_OK) == 0) {
        VXLIB_LOG("==== Skip flash update ====");
        flashSkipped_ = true;
    } else {
        if (BootStepResult boot = UPDTBootFilesStep(); boot.status != 0) {
            return End({boot.status, boot.stage, boot.rollback != 0});
        }
        UpdateProgress('P', 80);
        VEXOFactoryPartitionUpdate();
        if (BootStepResult boot = UPDTBootPartition1Refresh(); boot.status != 0) {
            return End({boot.status, boot.stage, boot.rollback != 0});
        }
        if (UpdateBios() == -1) {
            VXLIB_LOG("fail to upgrade BIOS");
            return End({21, 'P', true});
        }
        if (UpdateOobFirmware() == -1) {
            VXLIB_LOG("fail to upgrade OOB FW");
            return End({21, 'P', true});
        }
        UpdateProgress('P', 100);
        VXLIB_LOG("==== Finish flash update ====");
        stage = 'P';
    }

    // The expansion units' firmware
    if (VXLIBConfSupportSAS() && !o_.smallUpdate && !ExpansionUnits()) {
        return End({66, stage, true});
    }

    // The recovery copy and the staging of the package on the volume
    UpdateProgress('C', 0);
    if (gUpdater.isGroupUpdate) {
        if (o_.smallUpdate) {
            CopyToolFolder();
        }
    } else if (o_.keepRecoveryCopy || !o_.smallUpdate) {
        if (!VXLIBConfUSBStation() && MakeRecoveryCopy() != 0 && VXLIBConfSupportDualHead()) {
            VXLIB_LOG("Failed to backup image");
            return End({61, 'C', true});
        }
        if (o_.smallUpdate) {
            CopyToolFolder();
        } else if (MoveOrExtractPackage(&patch_, o_.extract ? 1 : 0) < 0) {
            VXLIB_LOG("Fail to move/extract hda1 and packages!!");
            return End({26, 'C', true});
        }
    } else {
        CopyToolFolder();
    }

    // The end of a successful update
    UpdateProgress('C', 100);
    VXLIB_LOG("==== Finish updater post-action ====");
    RunPgDump();
    char final = o_.finalStageS ? 'S' : 'R';
    UpdateProgress(final, 0);
    static const char kDone[] =
        "Congratulations!! The update has been completed!! Do configupdate when next bootup.";
    VXLIB_LOG("%s", kDone);
    AppendUpdateLog(kDone);
    return End({0, final, false});
}

// The common ending of every update. A failure before the directory handle existed has
// nothing to undo and only reports.
int UpdateJob::End(Outcome out) {
    if (cwd_ >= 0) {
        bool removeBackup = out.status == 0 || out.rollback;
        if (out.rollback && !flashSkipped_ && !gUpdater.isGroupUpdate) {
            BootPartitionHold boot2(2);
            if (!boot2.held()) {
                VXLIB_LOG("fail to rollback flash (mount)");
                removeBackup = false;
            } else {
                if (VEXOBootRestorePatch(gBootImageTable, gBootImageCount) != 0) {
                    VXLIB_LOG("fail to rollback flash (restore)");
                    // The backup still holds the only good boot files: it stays, with its
                    // index, and the next run puts them back before it does anything else.
                    removeBackup = false;
                }
                if (boot2.Release() != 0) {
                    VXLIB_LOG("fail to rollback flash (unmount)");
                }
                // The volume as the run found it: what it staged goes, what an earlier update
                // staged comes back from aside (kept with the backup when it cannot).
                if (!UPDTStagedAsideExists()) {
                    RemoveStagedFiles();
                } else if (UPDTStagedPutBack() != 0) {
                    removeBackup = false;
                }
            }
        } else if (out.status != 0 && !out.rollback && UPDTStagedAsideExists()) {
            // Ended before it staged anything: the earlier update's files go back at once.
            UPDTStagedPutBack();
        }
        // On success what was kept aside goes with the backup folder: the staging is this
        // run's alone, as the boot files are.
        // The recovery copy follows the release the unit keeps.
        if (out.status == 0 || out.rollback) {
            UPDTRecoveryCopyEnd(out.status == 0 ? 1 : 0);
        }
        // The index goes first: a folder half removed must not pass for a backup.
        if (removeBackup && UPDTBootBackupIndexRemove() == 0) {
            char backup[256];
            std::snprintf(backup, sizeof backup, "%s/%s", gUpdater.volumePath,
                          BOOT_IMAGE_BACKUP_DIR);
            int r = VXLIBExecl("/bin/rm", PROC_FLAGS_DETACHED, "-rf", backup, nullptr);
            if (r != 0) {
                VXLIB_LOG("fail to remove %s [%d]", backup, r);
            }
        }
        if (fchdir(cwd_) != 0) {
            out.status = 2;
        }
        close(cwd_);
        cwd_ = -1;
    }
    if (out.status != 0) {
        ResetReasonAfterFailure();
        char text[256];
        std::snprintf(text, sizeof text, "Failed to accomplish the update! (errno = %d)",
                      out.status);
        VXLIB_LOG("%s", text);
        AppendUpdateLog(text);
    }
    if (UPDTSyncRootFs() != 0) {
        VXLIB_LOG("Failed to flush root fs");
    }
    UpdateProgress(out.stage, -out.status);
    return out.status;
}

}  // namespace

int RunUpdateJob(int argc, char **argv, const UpdateJobOptions &options) {
    // Before anything else: a second update would share the backup folder, the boot partition
    // and the staged files with the running one.
    if (UPDTInstanceLock() != 0) {
        return UPDT_STATUS_BUSY;
    }
    gUpdater.smallUpdate = options.smallUpdate ? 1 : 0;
    return UpdateJob(argc, argv, options).Run();
}
