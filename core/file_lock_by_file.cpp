/*
 * Locks one file of the caller's choosing with flock, polling until the lock is taken or the time
 * is up. Such a hold does not enter the per-thread table of named locks: the descriptor alone
 * carries it, so the caller keeps it for the unlock call.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/error.h"
#include "core/file_lock.h"
#include "core/file_lock_internal.h"

extern "C" {

int VXLIBFileLockTimeByFile(const char *path, int exclusive, int timeoutSeconds, int *fd) {
    if (path == nullptr || fd == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    // Close-on-exec: a program started by the caller must not keep the lock alive.
    *fd = open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (*fd < 0) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return 0;
    }
    // LOCK_NB makes a busy lock return at once, which leaves the timing to the loop below.
    const int op = (exclusive != 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;
    const int64_t limit = static_cast<int64_t>(timeoutSeconds) * 100;
    int64_t elapsed = 0;
    for (;;) {
        if (flock(*fd, op) == 0) {
            return 1;
        }
        if (timeoutSeconds == 0) {
            break;
        }
        vxlib::SleepHundredths(5);
        elapsed += 5;
        // With a timeout of 1 the limit is 100, so the loop ends at 105, after 21 tries.
        if (timeoutSeconds != -1 && elapsed > limit) {
            break;
        }
    }
    VXLIB_ERR_SET(ERR_LOCK_FAILED);
    return 0;
}

int VXLIBFileUnlockByFile(int fd) {
    if (fd < 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    if (flock(fd, LOCK_UN) != 0) {
        VXLIB_ERR_SET(ERR_UNLOCK_FAILED);
        return 0;
    }
    if (close(fd) != 0) {
        VXLIB_ERR_SET(ERR_CLOSE_FAILED);
        return 0;
    }
    return 1;
}

}  // extern "C"
