// The single-instance lock of the jobs that change the unit.
#include "updater/updater_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "updater/updater_progress.h"

namespace {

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

}  // namespace

extern "C" int UPDTInstanceLock(void) {
    if (gLockFd >= 0) {
        return 0;
    }
    int fd = open(UPDT_INSTANCE_LOCK_FILE, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        char why[256];
        std::snprintf(why, sizeof why, "cannot open the lock %s [%s]: not starting",
                      UPDT_INSTANCE_LOCK_FILE, std::strerror(errno));
        ReportBusy(why);
        return -1;
    }
    int rc;
    while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        int err = errno;
        VXLIB_ERR_SET(ERR_LOCK_FAILED);
        char holder[32] = "";
        ssize_t n = pread(fd, holder, sizeof holder - 1, 0);
        holder[n > 0 ? n : 0] = '\0';
        holder[std::strcspn(holder, "\n")] = '\0';
        close(fd);
        char why[256];
        if (err == EWOULDBLOCK) {
            std::snprintf(why, sizeof why,
                          "another updater (pid %s) is running: this one does not start",
                          holder[0] != '\0' ? holder : "?");
        } else {
            std::snprintf(why, sizeof why, "cannot lock %s [%s]: not starting",
                          UPDT_INSTANCE_LOCK_FILE, std::strerror(err));
        }
        ReportBusy(why);
        return -1;
    }
    // The holder's process id, for the message of the one that finds the lock taken.
    char pid[32];
    int len = std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(getpid()));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid, static_cast<size_t>(len), 0) != len) {
        VXLIB_LOG("cannot record the process id in %s [%m]", UPDT_INSTANCE_LOCK_FILE);
    }
    gLockFd = fd;
    return 0;
}
