// The single-instance lock of the jobs that change the unit.
#include "updater/updater_instance.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error.h"
#include "core/owner.h"
#include "updater/updater_progress.h"

namespace {

// The folder of the lock file. Taking it (flock) serializes the updaters that look at the lock's
// name, so that one never removes the file another has just made and locked.
constexpr const char *kLockFolder = "/run";

// Held for the life of the process; the descriptor is close-on-exec, so the programs the job
// starts do not keep the lock after it ends (a forked child shares it only while it runs).
int gLockFd = -1;

void ReportBusy(const char *why) {
    VXLIB_LOG("%s", why);
    char text[256];
    std::snprintf(text, sizeof text, "Failed to accomplish the update! (errno = %d)",
                  UPDT_STATUS_BUSY);
    VXLIB_LOG("%s", text);
    AppendUpdateLog(text);
}

const char *KindOf(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFLNK:
            return "a link";
        case S_IFDIR:
            return "a folder";
        case S_IFIFO:
            return "a pipe";
        case S_IFSOCK:
            return "a socket";
        case S_IFCHR:
        case S_IFBLK:
            return "a device node";
        default:
            return "a file";
    }
}

int RemoveEntry(const char *path, const struct stat *, int type, struct FTW *) {
    return (type == FTW_DP ? rmdir(path) : unlink(path)) == 0 || errno == ENOENT ? 0 : -1;
}

// Our lock file is a regular file of ours with no other name. Anything else at its name (left by
// hand, by a tool, or planted) would make every later update fail as busy, or have us lock and
// write through a link: it is stale, and removed (a folder with all it holds, never following a
// link inside it). True when nothing is left at the name but perhaps our own file.
bool RemoveStaleEntry() {
    struct stat st;
    if (lstat(UPDT_INSTANCE_LOCK_FILE, &st) != 0) {
        return errno == ENOENT;
    }
    if (S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1) {
        return true;
    }
    int rc = S_ISDIR(st.st_mode)
                 ? nftw(UPDT_INSTANCE_LOCK_FILE, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT)
                 : unlink(UPDT_INSTANCE_LOCK_FILE);
    if (rc != 0 && errno != ENOENT) {
        VXLIB_LOG("cannot remove %s (uid %u) at the lock's name %s [%m]", KindOf(st.st_mode),
                  static_cast<unsigned>(st.st_uid), UPDT_INSTANCE_LOCK_FILE);
        return false;
    }
    VXLIB_LOG("removed %s (uid %u, %lu links) found at the lock's name %s: not a lock of ours",
              KindOf(st.st_mode), static_cast<unsigned>(st.st_uid),
              static_cast<unsigned long>(st.st_nlink), UPDT_INSTANCE_LOCK_FILE);
    return true;
}

// Opens the lock file, making it when it is missing; -1 with errno set when it cannot be used.
int OpenLockFile() {
    vxlib::Fd folder(open(kLockFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    vxlib::HeldLock folderLock;
    if (folder) {
        folderLock.Take(folder.Get(), LOCK_EX);
    }
    int fd = -1;
    int err = 0;
    if (RemoveStaleEntry()) {
        // O_NONBLOCK: opening a pipe or device someone slipped in after the look must not hang.
        fd = open(UPDT_INSTANCE_LOCK_FILE,
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
        err = errno;
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
                        st.st_nlink != 1)) {
            close(fd);
            fd = -1;
            err = EEXIST;
        }
    } else {
        err = errno != 0 ? errno : EEXIST;
    }
    folderLock.Release();
    folder.Reset();
    errno = err;
    return fd;
}

enum class TakeResult { kHeld, kBusy, kFailed };

// Takes the lock without a word: kBusy with the holder's process id in `holder`, kFailed with
// errno set.
TakeResult Take(char *holder, size_t size) {
    if (gLockFd >= 0) {
        return TakeResult::kHeld;
    }
    vxlib::Fd fd(OpenLockFile());
    if (!fd) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return TakeResult::kFailed;
    }
    vxlib::HeldLock lock;
    if (!lock.Take(fd.Get(), LOCK_EX | LOCK_NB)) {
        int err = errno;
        VXLIB_ERR_SET(ERR_LOCK_FAILED);
        ssize_t n = pread(fd.Get(), holder, size - 1, 0);
        holder[n > 0 ? n : 0] = '\0';
        holder[std::strcspn(holder, "\n")] = '\0';
        fd.Reset();
        errno = err;
        return err == EWOULDBLOCK ? TakeResult::kBusy : TakeResult::kFailed;
    }
    // The holder's process id, for the message of the one that finds the lock taken.
    char pid[32];
    int len = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(getpid()));
    if (ftruncate(fd.Get(), 0) != 0 || pwrite(fd.Get(), pid, static_cast<size_t>(len), 0) != len) {
        VXLIB_LOG("cannot record the process id in %s [%m]", UPDT_INSTANCE_LOCK_FILE);
    }
    lock.Keep();
    gLockFd = fd.Release();
    return TakeResult::kHeld;
}

}  // namespace

extern "C" int UPDTInstanceLock(void) {
    char holder[32] = "";
    switch (Take(holder, sizeof holder)) {
        case TakeResult::kHeld:
            return 0;
        case TakeResult::kBusy: {
            char why[256];
            std::snprintf(why, sizeof why,
                          "another updater (pid %s) is running: this one does not start",
                          holder[0] != '\0' ? holder : "?");
            ReportBusy(why);
            return -1;
        }
        case TakeResult::kFailed:
            break;
    }
    char why[256];
    std::snprintf(why, sizeof why, "cannot lock %s [%s]: not starting", UPDT_INSTANCE_LOCK_FILE,
                  std::strerror(errno));
    ReportBusy(why);
    return -1;
}

extern "C" int UPDTInstanceTryLock(void) {
    char holder[32] = "";
    switch (Take(holder, sizeof holder)) {
        case TakeResult::kHeld:
            return 0;
        case TakeResult::kBusy:
            return 1;
        case TakeResult::kFailed:
            break;
    }
    return -1;
}
