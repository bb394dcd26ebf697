// The boot device lock and the mount of a boot partition at the shared mount point.
#include "boot/boot_lock.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "core/conf.h"
#include "core/error.h"
#include "core/file_tmp.h"
#include "core/proc.h"

namespace {

// Messages of the form "%s(%d): " name this source file and the line.
constexpr const char *kModule = "boot/boot_lock.cpp";

// The caller of semctl defines this union (see semctl(2)).
union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

// Whether the partition this process has taken holds the lock. A take goes on without the lock
// when waiting for it or counting the user fails; its release must then give back nothing, or
// the semaphore would rise above 1 and admit two holders at once.
bool gLockHeld = false;

// Gives the semaphore back (an increment never waits).
void GiveBack() {
    int id = -1;
    bool ok = VEXOBootSemGet(&id) != 0;
    if (!ok) {
        syslog(LOG_ERR, "VEXOBootSemGet fail\n");
    } else {
        sembuf op{};
        op.sem_num = 0;
        op.sem_op = 1;
        op.sem_flg = SEM_UNDO;
        if (semop(id, &op, 1) != 0) {
            syslog(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
            VXLIB_ERR_SET(ERR_UNLOCK_FAILED);
            ok = false;
        }
    }
    if (!ok) {
        syslog(LOG_ERR, "Signal fail");
    }
}

// Writes one character to the kernel's install counter. A failure to open it is logged here;
// a failed write is logged by the caller, which knows which way the count went.
enum class CounterResult { kOk, kOpenFailed, kWriteFailed };

CounterResult WriteCounter(char c, int line) {
    int fd = open(VEXO_BOOT_INSTALL_FLAG, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "%s(%d): failed to open %s", kModule, line, VEXO_BOOT_INSTALL_FLAG);
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return CounterResult::kOpenFailed;
    }
    ssize_t n = write(fd, &c, 1);
    close(fd);
    if (n != 1) {
        VXLIB_ERR_SET(ERR_WRITE_FAILED);
        return CounterResult::kWriteFailed;
    }
    return CounterResult::kOk;
}

// While a process of ours counts itself in the kernel's counter, this file exists. A holder that
// ends without its unlock (killed in the middle of an update) gives the semaphore back through
// SEM_UNDO, but its count stays: the file tells the next holder to take that count back. It is
// made after the count and removed before it is taken back, so a crash in between can only
// leave one count too many, never one too few.
constexpr const char *kHolderFile = "/run/vexobootlock.holder";

// Waits for the semaphore, which the kernel gives back if we die. A signal handler interrupts
// the wait with EINTR (semop is never restarted); that is no reason to go on without the lock.
// On failure errno tells why, with ERR_LOCK_FAILED.
bool WaitForLock(int id) {
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = -1;
    op.sem_flg = SEM_UNDO;
    while (semop(id, &op, 1) != 0) {
        if (errno != EINTR) {
            int saved = errno;
            VXLIB_ERR_SET(ERR_LOCK_FAILED);
            errno = saved;
            return false;
        }
    }
    return true;
}

// With the semaphore held: no live holder can be counted, so a holder file is an ended one's.
void SettleEndedHolder() {
    struct stat st;
    if (lstat(kHolderFile, &st) != 0) {
        return;
    }
    syslog(LOG_ERR, "%s(%d): take back the count left on %s by an ended holder", kModule, __LINE__,
           VEXO_BOOT_INSTALL_FLAG);
    unlink(kHolderFile);
    if (WriteCounter('0', __LINE__) == CounterResult::kWriteFailed) {
        syslog(LOG_ERR, "%s(%d): failed to dec refcnt on %s", kModule, __LINE__,
               VEXO_BOOT_INSTALL_FLAG);
    }
}

void MarkHolder() {
    int fd = open(kHolderFile, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
    }
}

// Whether a file system is mounted exactly at `path` in this process's view (/proc/self/mountinfo
// field 5, with blanks and backslashes written as octal escapes).
bool IsMountPoint(const char *path) {
    FILE *fp = std::fopen("/proc/self/mountinfo", "re");
    if (fp == nullptr) {
        return false;
    }
    bool found = false;
    char line[4096];
    while (!found && std::fgets(line, sizeof line, fp) != nullptr) {
        char point[4096];
        if (std::sscanf(line, "%*s %*s %*s %*s %4095s", point) != 1) {
            continue;
        }
        std::string decoded;
        for (const char *p = point; *p != '\0'; ++p) {
            if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' &&
                p[3] >= '0' && p[3] <= '7') {
                decoded += static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
                p += 3;
            } else {
                decoded += *p;
            }
        }
        found = decoded == path;
    }
    std::fclose(fp);
    return found;
}

}  // namespace

extern "C" {

int VEXOBootSemGet(int *semId) {
    if (semId == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    int id = semget(VEXO_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (id >= 0) {
        // The first user after boot: the lock starts free.
        SemArg arg{};
        arg.val = 1;
        if (semctl(id, 0, SETVAL, arg) == -1) {
            VXLIB_ERR_SET(ERR_SYSTEM_CALL);
            return 0;
        }
        *semId = id;
        return 1;
    }
    if (errno != EEXIST) {
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        return 0;
    }
    *semId = semget(VEXO_BOOT_SEM_KEY, 1, 0666);
    return 1;
}

int VEXOBootLock(void) {
    int id = -1;
    if (!VEXOBootSemGet(&id)) {
        syslog(LOG_ERR, "VEXOBootSemGet fail\n");
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    if (!WaitForLock(id)) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", id, errno);
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    SettleEndedHolder();
    switch (WriteCounter('1', __LINE__)) {
        case CounterResult::kOk:
            MarkHolder();
            return 1;
        case CounterResult::kOpenFailed:
            break;
        case CounterResult::kWriteFailed:
            syslog(LOG_ERR, "%s(%d): failed to inc refcnt on %s", kModule, __LINE__,
                   VEXO_BOOT_INSTALL_FLAG);
            break;
    }
    GiveBack();
    return 0;
}

int VEXOBootUnlock(void) {
    int answer = 1;
    unlink(kHolderFile);
    switch (WriteCounter('0', __LINE__)) {
        case CounterResult::kOk:
            break;
        case CounterResult::kOpenFailed:
            answer = 0;
            break;
        case CounterResult::kWriteFailed:
            syslog(LOG_ERR, "%s(%d): failed to dec refcnt on %s", kModule, __LINE__,
                   VEXO_BOOT_INSTALL_FLAG);
            answer = 0;
            break;
    }
    GiveBack();
    return answer;
}

// Every user mounts a boot partition at the shared mount point only while it holds the lock.
// So a mount found there by a process that has just taken the lock was left by a holder that
// ended without releasing it (killed in the middle of an update: the semaphore came back
// through SEM_UNDO, the mount did not). Left in place it would make every later take fail as
// busy, and the unit could not be updated again until it restarts.
//
// While that mount is busy, something of the ended holder still works in it: a program it
// started that did not end with it (a copy the shell of a killed update started). Nobody else
// may use the mount point without the lock, which we hold. Taking the partition while that
// writer goes on would mix its writes with ours, so we wait until it has let go, and give up
// (the take then fails as busy) only after kStaleWriterWaitSeconds.
//
// Only a mount exactly at the mount point counts, and only while that is a real folder of root's:
// a link planted at the name must not make us unmount the file system it points at.
constexpr int kStaleWriterWaitSeconds = 120;
constexpr useconds_t kStaleWriterPollMicroseconds = 100 * 1000;

static void ClearStaleMount() {
    int polls = 0;
    const int maxPolls = kStaleWriterWaitSeconds * 1000 * 1000 / kStaleWriterPollMicroseconds;
    for (int unmounted = 0; unmounted < 8;) {
        if (!VXLIBTmpDirIsOwn(VEXO_BOOT_MOUNT_POINT) || !IsMountPoint(VEXO_BOOT_MOUNT_POINT)) {
            return;
        }
        if (polls == 0) {
            syslog(LOG_ERR, "%s(%d): unmount %s left mounted by an ended holder", kModule, __LINE__,
                   VEXO_BOOT_MOUNT_POINT);
        }
        if (umount2(VEXO_BOOT_MOUNT_POINT, UMOUNT_NOFOLLOW) == 0) {
            ++unmounted;
            polls = 0;
            continue;
        }
        if (errno != EBUSY) {
            return;
        }
        if (polls == 0) {
            syslog(LOG_ERR, "%s(%d): %s is still in use by a program of an ended holder: waiting",
                   kModule, __LINE__, VEXO_BOOT_MOUNT_POINT);
        }
        if (++polls > maxPolls) {
            syslog(LOG_ERR, "%s(%d): %s still in use after %d s: not taking it", kModule, __LINE__,
                   VEXO_BOOT_MOUNT_POINT, kStaleWriterWaitSeconds);
            return;
        }
        usleep(kStaleWriterPollMicroseconds);
    }
}

int VEXOBootLockRepair(void) {
    int id = -1;
    if (!VEXOBootSemGet(&id) || id < 0) {
        return -1;
    }
    if (!WaitForLock(id)) {
        return -1;
    }
    SettleEndedHolder();
    ClearStaleMount();
    GiveBack();
    return 0;
}

int VEXOBootMount(const char *device, const char *dir) {
    if (device == nullptr || dir == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // The mount point lies in a folder everybody writes to: mount only on a real folder of
    // root's, never through a link planted at its name (that would mount the partition over
    // whatever it points at) and never on a folder someone else made.
    if (VXLIBExecl("/bin/mkdir", PROC_FLAGS_DETACHED, "-p", dir, nullptr) != 0 ||
        VXLIBTmpDirMake(dir, 0755) != 0) {
        syslog(LOG_ERR, "%s(%d): failed to mkdir.", kModule, __LINE__);
        VXLIB_ERR_SET(ERR_MKDIR_FAILED);
        return -1;
    }
    for (const char *type : {"ext2", "vfat"}) {
        if (mount(device, dir, type, MS_SILENT, nullptr) == 0) {
            return 0;
        }
        // Busy: the partition is mounted there already (or the target is in use); the caller
        // decides what that means.
        if (errno == EBUSY) {
            VXLIB_ERR_SET(ERR_SYSTEM_CALL);
            return -1;
        }
    }
    syslog(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", kModule, __LINE__,
           device, dir, errno);
    VXLIB_ERR_SET(ERR_SYSTEM_CALL);
    return -1;
}

int VEXOBootPartitionAccess(const char *device, int take) {
    if (device == nullptr) {
        device = VEXO_BOOT_DEVICE_2;
    }
    if (take) {
        // A take whose wait or count failed still mounts; it then holds no lock to give back.
        gLockHeld = VEXOBootLock() == 1;
        if (gLockHeld) {
            ClearStaleMount();
        }
        if (VEXOBootMount(device, VEXO_BOOT_MOUNT_POINT) != 0) {
            if (gLockHeld) {
                VEXOBootUnlock();
                gLockHeld = false;
            }
            return -1;
        }
        return 0;
    }
    umount2(VEXO_BOOT_MOUNT_POINT, UMOUNT_NOFOLLOW);
    if (gLockHeld) {
        VEXOBootUnlock();
        gLockHeld = false;
    }
    return 0;
}

}  // extern "C"

namespace {

const char *PartitionDevice(int n) {
    bool aliQor = VXLIBConfAliQOR() != 0;
    if (n == 1) {
        return aliQor ? VEXO_BOOT_ALI_QOR_DEVICE_1 : VEXO_BOOT_DEVICE_1;
    }
    if (n == 2) {
        return aliQor ? VEXO_BOOT_ALI_QOR_DEVICE_2 : VEXO_BOOT_DEVICE_2;
    }
    return nullptr;
}

}  // namespace

extern "C" {

int VEXOBootPartitionTake(int n) {
    const char *device = PartitionDevice(n);
    if (device == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    return VEXOBootPartitionAccess(device, 1);
}

int VEXOBootPartitionRelease(int n) {
    const char *device = PartitionDevice(n);
    if (device == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    return VEXOBootPartitionAccess(device, 0);
}

}  // extern "C"
