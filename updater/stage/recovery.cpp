// The recovery copy: the package's extra files and their manifest lines, left in "/.vexo/patch"
// on the installed system for a later system migration.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/file_tmp.h"
#include "core/proc.h"
#include "disk/disk.h"
#include "lib/cksum/cksum.h"
#include "lib/sign/sign.h"
#include "updater/stage/stage.h"
#include "updater/stage/internal.h"
#include "updater/updater_util.h"

namespace {

constexpr const char *kRecoveryFolder = "/.vexo/patch";
constexpr int kMaxFiles = 32;

// Estimates whether the extra files fit the installed system's partition. Only a warning:
// the copy is attempted either way. False when the file system cannot be queried.
bool CheckRecoverySpace(const char (*names)[UPDT_PATCH_FILE_NAME_SIZE], int count) {
    struct statfs fs;
    if (statfs(UPDT_SYSTEM_ROOT_MOUNT, &fs) != 0) {
        VXLIB_LOG("failed to statfs %s", UPDT_SYSTEM_ROOT_MOUNT);
        VXLIB_LOG("not enough space for backup vexo image.");
        return false;
    }
    long long free = static_cast<long long>(fs.f_bsize) * static_cast<long long>(fs.f_bavail);
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (stat(names[i], &st) != 0) {
            VXLIB_LOG("can't stat file %s", names[i]);
            return true;
        }
        free -= static_cast<long long>(st.st_blocks) * 512;
    }
    if (free < 0) {
        VXLIB_LOG("not enough space.");
    }
    return true;
}

// The collecting file lives in the shared "/tmp": whatever is at its name is removed, and the
// file is created afresh, ours alone, so that the shell's appends never follow a link.
bool RemoveCollectingFile(const char *path) {
    if (unlink(path) != 0 && errno != ENOENT) {
        VXLIB_LOG("unlink %s fail [%m]", path);
        return false;
    }
    return true;
}

bool CreateCollectingFile(const char *path) {
    int fd = VXLIBTmpFileOpen(path, VXLIB_TMP_FRESH, 0644);
    if (fd < 0) {
        VXLIB_LOG("failed to create %s [%m]", path);
        return false;
    }
    close(fd);
    return true;
}

// Copies each file into `dest` and appends its lines of the package manifest to `collecting`.
bool CopyFiles(const char (*names)[UPDT_PATCH_FILE_NAME_SIZE], int count, const char *dest,
               const char *collecting) {
    char quotedCollecting[1100];
    if (UPDTShellQuote(collecting, quotedCollecting, sizeof quotedCollecting) < 0) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // "--": a name is never an option of the tools.
        if (VXLIBExecl("/bin/cp", PROC_FLAGS_DETACHED_KEEP_CWD, "-rf", "--", names[i], dest,
                       nullptr) != 0) {
            VXLIB_LOG("fail to backup image files. file(%s), to path(%s)", names[i], dest);
            return false;
        }
        // The name stays grep's pattern, quoted only against the shell.
        char pattern[1100];
        char command[2400];
        int status = -1;
        if (UPDTShellQuote(names[i], pattern, sizeof pattern) >= 0) {
            std::snprintf(command, sizeof command, "/bin/grep -i -- %s %s >> %s", pattern,
                          CKSUM_MANIFEST_NAME, quotedCollecting);
            status = UPDTShellStatus(command);
        }
        if (status != 0) {
            VXLIB_LOG("failed to get checksum, file(%s), Error[%d]", names[i], status);
            return false;
        }
    }
    return true;
}

// The folder a copy is built in, and where the one it replaces waits for the update's end.
void RecoveryPaths(char *dest, char *building, char *previous, size_t size) {
    std::snprintf(dest, size, "%s%s", UPDT_SYSTEM_ROOT_MOUNT, kRecoveryFolder);
    std::snprintf(building, size, "%s%s.new", UPDT_SYSTEM_ROOT_MOUNT, kRecoveryFolder);
    std::snprintf(previous, size, "%s%s.prev", UPDT_SYSTEM_ROOT_MOUNT, kRecoveryFolder);
}

bool RemoveFolder(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        return true;
    }
    int r = VXLIBExecl("/bin/rm", PROC_FLAGS_DETACHED, "-rf", "--", path, nullptr);
    if (r != 0) {
        VXLIB_LOG("remove %s fail [%d]", path, r);
        return false;
    }
    return true;
}

// Puts the finished copy in place; the copy it replaces is kept aside as `previous`.
bool SwapIn(const char *building, const char *dest, const char *previous) {
    if (!RemoveFolder(previous)) {
        return false;
    }
    struct stat st;
    if (lstat(dest, &st) == 0 && rename(dest, previous) != 0) {
        VXLIB_LOG("failed to move %s to %s [%m]", dest, previous);
        return false;
    }
    if (rename(building, dest) != 0) {
        VXLIB_LOG("failed to move %s to %s [%m]", building, dest);
        rename(previous, dest);
        return false;
    }
    return true;
}

// Mounts the installed system's root partition at "/tmpRoot"; a failure is logged and leaves
// nothing mounted there.
bool MountInstalledSystem() {
    char device[VEXO_SYS_DEVICE_PATH_MAX + 1] = "";
    DiskSysDevicePathGet(device, sizeof device);  // no device: the mount below fails
    if (MountSystemRoot(device) != 0) {
        VXLIB_LOG("fail to mount root partition at %s", UPDT_SYSTEM_ROOT_MOUNT);
        UnmountDir(UPDT_SYSTEM_ROOT_MOUNT);
        return false;
    }
    return true;
}

// A signed package's "B2SUMS" and its signature have no line in "checksum.vexo" (the manifest
// they sign covers it, not the other way round), so the copy, which takes each file's lines
// from it, would fail on them. The copy is checked by "checksum.vexo" alone: they stay out.
// Returns the new count.
int DropSignatureFiles(char (*names)[UPDT_PATCH_FILE_NAME_SIZE], int count) {
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(names[i], SIGN_MANIFEST_NAME) == 0 ||
            std::strcmp(names[i], SIGN_SIGNATURE_NAME) == 0) {
            continue;
        }
        if (kept != i) {
            std::memcpy(names[kept], names[i], sizeof names[i]);
        }
        ++kept;
    }
    return kept;
}

// Whether this process put a new copy in place (and so may have a previous one aside).
bool gSwapped = false;

}  // namespace

extern "C" int MakeRecoveryCopy(void) {
    char names[kMaxFiles][UPDT_PATCH_FILE_NAME_SIZE];
    int count = 0;
    if (UPDTGetPatchFileList(".", names, sizeof names, &count) != 0) {
        VXLIB_LOG("fail to get system patch file names");
        UnmountDir(UPDT_SYSTEM_ROOT_MOUNT);
        return -1;
    }
    count = DropSignatureFiles(names, count);
    if (!MountInstalledSystem()) {
        return -1;
    }
    char dest[1024], building[1024], previous[1024];
    RecoveryPaths(dest, building, previous, sizeof dest);
    bool ok = CheckRecoverySpace(names, count);

    // The copy is made beside the current one: until it is complete, the copy of the installed
    // release stays whole where a system migration looks for it.
    char quoted[1100], command[1200];
    if (ok) {
        UPDTShellQuote(building, quoted, sizeof quoted);
        std::snprintf(command, sizeof command, "/bin/rm -rf %s", quoted);
        int status = UPDTShellStatus(command);
        if (status != 0) {
            VXLIB_LOG("fail to clear vexo boot folder (%s). WEXITSTATUS()=%d", building, status);
        }
        std::snprintf(command, sizeof command, "/bin/mkdir -p -m 0755 %s", quoted);
        status = UPDTShellStatus(command);
        if (status != 0) {
            VXLIB_LOG("fail to create vexo boot folder (%s). WEXITSTATUS()=%d", building, status);
            VXLIB_LOG("fail to make vexo boot folder (%s).", building);
            ok = false;
        }
    }
    if (ok) {
        char collecting[256];
        std::snprintf(collecting, sizeof collecting, "/tmp/%s.recover", CKSUM_MANIFEST_NAME);
        // Without files nothing is collected, and there is no manifest to copy: whatever
        // appeared at the collecting file's name meanwhile is not ours to take.
        bool removed = RemoveCollectingFile(collecting);
        bool created = removed && count > 0 && CreateCollectingFile(collecting);
        bool copied = created && CopyFiles(names, count, building, collecting);
        char manifest[1100];
        std::snprintf(manifest, sizeof manifest, "%s/%s", building, CKSUM_MANIFEST_NAME);
        bool manifestCopied = created && VXLIBExecl("/bin/cp", PROC_FLAGS_DETACHED_KEEP_CWD, "-af",
                                                    collecting, manifest, nullptr) == 0;
        if (!manifestCopied) {
            VXLIB_LOG("failed to update recover patch checksum");
        }
        if (!copied || !manifestCopied || !SwapIn(building, dest, previous)) {
            VXLIB_LOG("fail to back up image to %s", dest);
            RemoveFolder(building);
            ok = false;
        }
    }
    if (ok) {
        gSwapped = true;
        VXLIB_LOG("successfully backup image for System Migration in path (%s).", dest);
    }
    UnmountDir(UPDT_SYSTEM_ROOT_MOUNT);
    return ok ? 0 : -1;
}

namespace {

int EndCopy(bool keepNew) {
    if (!MountInstalledSystem()) {
        return -1;
    }
    char dest[1024], building[1024], previous[1024];
    RecoveryPaths(dest, building, previous, sizeof dest);
    bool ok = true;
    struct stat st;
    if (keepNew) {
        ok = RemoveFolder(previous);
    } else if (lstat(previous, &st) == 0) {
        // The unit keeps its release: so does its recovery copy.
        ok = RemoveFolder(dest) && rename(previous, dest) == 0;
        if (!ok) {
            VXLIB_LOG("failed to put the previous recovery copy back to %s [%m]", dest);
        }
    }
    UnmountDir(UPDT_SYSTEM_ROOT_MOUNT);
    return ok ? 0 : -1;
}

}  // namespace

extern "C" int UPDTRecoveryCopyEnd(int keepNew) {
    if (!gSwapped) {
        return 0;
    }
    gSwapped = false;
    return EndCopy(keepNew != 0);
}

extern "C" int UPDTRecoveryCopyRestorePrevious(void) {
    return EndCopy(false);
}
