#include "core/proc.h"
#include "core/proc_internal.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/file_lock.h"

namespace {

// When "/dev/null" cannot be opened the streams stay as they are: a child with its parent's
// streams is better than a child with none.
void StdioToDevNull() {
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) {
        return;
    }
    for (int target = 0; target <= 2; ++target) {
        if (fd != target) {
            dup2(fd, target);
        }
    }
    if (fd > 2) {
        close(fd);
    }
}

void CloseFrom3() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur <= 3) {
        return;
    }
    unsigned int last = rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > 0xFFFFFFFFu
                            ? ~0u
                            : static_cast<unsigned>(rl.rlim_cur - 1);
    // One system call instead of up to a million close() calls under a high limit.
    if (close_range(3, last, 0) == 0) {
        return;
    }
    // Without close_range: no descriptor lies above the kernel's own ceiling (nr_open).
    for (unsigned int fd = 3; fd <= last && fd < (1u << 20); ++fd) {
        close(static_cast<int>(fd));
    }
}

void KeepOnlyPath() {
    const char *path = getenv("PATH");
    char *copy = path != nullptr ? strdup(path) : nullptr;
    clearenv();
    if (copy != nullptr) {
        setenv("PATH", copy, 1);
        free(copy);
    }
}

// The intermediate child of the double fork: its own child goes on detached, it leaves at once.
void DetachByForkingAgain() {
    pid_t pid = fork();
    if (pid < 0) {
        VXLIB_LOG("Failed to fork(). errno=[%d/%m]", errno);
        _exit(255);
    }
    if (pid > 0) {
        _exit(0);
    }
    usleep(1);
}

void SetUpChild(int flags) {
    if (flags & PROC_RESET_PRIORITY) {
        setpriority(PRIO_PROCESS, 0, 0);
    }
    if (flags & PROC_ENV_PATH_ONLY) {
        KeepOnlyPath();
    }
    if (flags & (PROC_RELEASE_LOCKS | PROC_CLOSE_FDS)) {
        VXLIBFileLockTableRelease();
    }
    if (flags & PROC_STDIO_NULL) {
        StdioToDevNull();
    }
    if (flags & PROC_CLOSE_FDS) {
        CloseFrom3();
    }
    if (flags & PROC_DAEMON) {
        DetachByForkingAgain();
    }
    if (flags & PROC_SETSID) {
        setsid();
    }
    if (flags & PROC_CHDIR_ROOT) {
        if (chdir("/") != 0) {
            // Nothing to fall back to; the child runs where it was.
        }
    }
}

}  // namespace

extern "C" {

int VXLIBProcFork(int flags) {
    // Buffered output would otherwise be written twice, once by each process.
    fflush(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        VXLIB_ERR_SET(ERR_FORK_FAILED);
        return -1;
    }
    if (pid == 0) {
        // A detached child is meant to outlive its parent; any other one dies with it.
        if (!(flags & PROC_DAEMON)) {
            vxlib::DieWithParent(parent);
        }
        SetUpChild(flags);
        return 0;
    }
    if (!(flags & PROC_DAEMON)) {
        return pid;
    }
    int status = 0;
    pid_t r = vxlib::WaitPidRetry(pid, &status);
    if (r < 0) {
        // Reaped already (SIGCHLD ignored or set to reap automatically): it did its job.
        if (errno == ECHILD) {
            return 1;
        }
        VXLIB_ERR_SET(ERR_FORK_FAILED);
        return -1;
    }
    if (VXLIBProcExitCode(status, -1) == 0) {
        return 1;
    }
    VXLIB_ERR_SET(ERR_FORK_FAILED);
    return -1;
}

int VXLIBProcForkCloseIO(void) {
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        VXLIB_LOG("fork error, errno=%m");
        return -1;
    }
    if (pid == 0) {
        vxlib::DieWithParent(parent);
        StdioToDevNull();
    }
    return pid;
}

}  // extern "C"
