// The backup's index, and the rollback of a run that was interrupted before its ending.
//
// A run that is killed or loses power while it writes the boot files leaves boot partition 2
// with a mix of old and new files. Its backup folder holds the last good ones, but only its own
// ending would have put them back; a later run that made a backup of its own first would save
// the mixed files and "restore" those. So the backup writes an index as its very last step, the
// ending removes it before anything else, and every update starts by undoing a run whose index
// is still there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "boot/boot_lock.h"
#include "boot/boot_partition_hold.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/proc.h"
#include "updater/boot_image/boot_image.h"
#include "updater/updater_progress.h"
#include "updater/updater_settings.h"
#include "updater/stage/stage.h"

namespace {

std::string BackupDir() {
    return std::string(gUpdater.volumePath) + "/" + BOOT_IMAGE_BACKUP_DIR;
}

std::string IndexPath() {
    return BackupDir() + "/" + BOOT_IMAGE_BACKUP_INDEX;
}

// Syncs the folder's entries (a rename or an unlink inside it).
void SyncDir(const std::string &dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// The index's line that says the run keeps what an earlier update staged aside before it
// stages anything (UPDTStagedSetAside): without files aside, the volume's staging is not its.
constexpr const char *kAsideMarker = "+staged-aside";

// Marks the rows named in the index present in `table` (a copy of the default table), and tells
// whether the index carries the marker. False when the index cannot be read.
bool ReadIndex(BootImageEntry *table, bool *asideMarker) {
    FILE *fp = std::fopen(IndexPath().c_str(), "re");
    if (fp == nullptr) {
        return false;
    }
    std::memcpy(table, gBootImageTableDefault, sizeof gBootImageTableDefault);
    char line[256];
    while (std::fgets(line, sizeof line, fp) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        *asideMarker = *asideMarker || std::strcmp(line, kAsideMarker) == 0;
        for (int i = 0; i < BOOT_IMAGE_ROWS; ++i) {
            if (std::strcmp(line, table[i].bootName) == 0) {
                table[i].present = 1;
            }
        }
    }
    bool ok = !std::ferror(fp);
    std::fclose(fp);
    return ok;
}

}  // namespace

extern "C" {

// Written by VEXOBootBackupPatch once every copy is on disk: a temporary file, synced, renamed.
int UPDTBootBackupIndexWrite(const BootImageEntry *table, int count) {
    const std::string dir = BackupDir();
    // The copies first: the index must never be on disk before the files it vouches for.
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0 || syncfs(dirFd) != 0) {
        VXLIB_LOG("failed to sync %s [%m]", dir.c_str());
        if (dirFd >= 0) {
            close(dirFd);
        }
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        return -1;
    }
    close(dirFd);
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (table[i].present == 1) {
            text += table[i].bootName;
            text += '\n';
        }
    }
    text += kAsideMarker;
    text += '\n';
    const std::string index = IndexPath();
    vxlib::FileReplace file;
    if (!file.Create(index.c_str(), 0600, (index + ".new").c_str()) || !file.Write(text) ||
        !file.Commit()) {
        VXLIB_LOG("failed to write %s [%m]", index.c_str());
        VXLIB_ERR_SET(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

int UPDTBootBackupIndexRemove(void) {
    const std::string index = IndexPath();
    if (unlink(index.c_str()) != 0 && errno != ENOENT) {
        VXLIB_LOG("failed to remove %s [%m]", index.c_str());
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        return -1;
    }
    SyncDir(BackupDir());
    return 0;
}

int UPDTRollbackInterruptedUpdate(void) {
    struct stat st;
    if (lstat(IndexPath().c_str(), &st) != 0) {
        return 0;
    }
    static const char kNotice[] =
        "An earlier update was interrupted: its boot files are being rolled back.";
    VXLIB_LOG("%s", kNotice);
    AppendUpdateLog(kNotice);
    BootImageEntry table[BOOT_IMAGE_ROWS];
    bool asideMarker = false;
    if (!ReadIndex(table, &asideMarker)) {
        VXLIB_LOG("failed to read %s [%m]", IndexPath().c_str());
        VXLIB_ERR_SET(ERR_READ_FAILED);
        return -1;
    }
    {
        BootPartitionHold boot2(2);
        if (!boot2.held()) {
            VXLIB_LOG("fail to rollback flash (mount)");
            return -1;
        }
        if (VEXOBootRestorePatch(table, BOOT_IMAGE_ROWS) != 0) {
            VXLIB_LOG("fail to rollback flash (restore)");
            return -1;
        }
        if (boot2.Release() != 0) {
            VXLIB_LOG("fail to rollback flash (unmount)");
        }
    }
    // The volume's staging, and the recovery copy the run replaced, go back to what the run
    // found, with the boot files just taken back: the files it kept aside return over what it
    // staged. A run that had kept nothing aside yet had staged nothing either; one of an
    // earlier program (no marker) staged without keeping anything aside.
    if (UPDTStagedAsideExists()) {
        if (UPDTStagedPutBack() != 0) {
            return -1;
        }
    } else if (!asideMarker) {
        RemoveStagedFiles();
    }
    UPDTRecoveryCopyRestorePrevious();
    if (UPDTBootBackupIndexRemove() != 0) {
        return -1;
    }
    const std::string dir = BackupDir();
    int r = VXLIBExecl("/bin/rm", PROC_FLAGS_DETACHED, "-rf", dir.c_str(), nullptr);
    if (r != 0) {
        VXLIB_LOG("fail to remove %s [%d]", dir.c_str(), r);
    }
    static const char kDone[] = "The boot files of the interrupted update are rolled back.";
    VXLIB_LOG("%s", kDone);
    AppendUpdateLog(kDone);
    return 0;
}

}  // extern "C"
