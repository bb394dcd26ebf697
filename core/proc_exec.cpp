#include "core/proc.h"
#include "core/proc_internal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/credentials.h"
#include "core/error.h"
#include "core/file_lock.h"

namespace {

constexpr const char *kShell = "/bin/sh";

// Waiting for our own child is impossible while the kernel reaps children by itself (the
// SA_NOCLDWAIT flag, or SIGCHLD ignored, which has the same effect). Such a disposition is
// lifted for the duration of one call and put back on every path.
class ChildWaitGuard {
  public:
    ChildWaitGuard() {
        if (sigaction(SIGCHLD, nullptr, &saved_) != 0) {
            return;
        }
        bool noWait = (saved_.sa_flags & SA_NOCLDWAIT) != 0;
        bool ignored = !(saved_.sa_flags & SA_SIGINFO) && saved_.sa_handler == SIG_IGN;
        if (!noWait && !ignored) {
            return;
        }
        struct sigaction sa = saved_;
        sa.sa_flags &= ~SA_NOCLDWAIT;
        if (ignored) {
            sa.sa_handler = SIG_DFL;
        }
        changed_ = sigaction(SIGCHLD, &sa, nullptr) == 0;
    }
    ~ChildWaitGuard() {
        if (changed_) {
            sigaction(SIGCHLD, &saved_, nullptr);
        }
    }
    ChildWaitGuard(const ChildWaitGuard &) = delete;
    ChildWaitGuard &operator=(const ChildWaitGuard &) = delete;

  private:
    struct sigaction saved_ {};
    bool changed_ = false;
};

// The exit status of `pid`; 0 when someone else reaped it first, -1 when it could not be
// waited for or was killed by a signal.
int WaitExitStatus(pid_t pid) {
    int status = 0;
    pid_t r = vxlib::WaitPidRetry(pid, &status);
    if (r < 0) {
        if (errno == ECHILD) {
            return 0;
        }
        VXLIB_ERR_SET(ERR_EXEC_FAILED);
        return -1;
    }
    int code = VXLIBProcExitCode(status, -1);
    if (code < 0) {
        VXLIB_ERR_SET(ERR_EXEC_FAILED);
    }
    return code;
}

// Starts `path` with the child setup of `flags` (none of PROC_DAEMON and
// PROC_OWNER_CREDENTIALS) and returns its exit status as VXLIBExecl does.
//
// The child shares the caller's memory until its exec (as posix_spawn does), so starting a
// program costs no copy of the caller's page tables. What the flags ask is the same as in a
// child of VXLIBProcFork, including the release of the named-lock files that the fork handler
// does there.
int SpawnAndWait(const char *path, char *const argv[], int flags) {
    vxlib::SpawnPlan plan{};
    plan.path = path;
    plan.argv = argv;
    plan.flags = flags;
    plan.stdio[0] = plan.stdio[1] = plan.stdio[2] = -1;
    plan.execFailStatus = 255;

    char *pathEntry = nullptr;
    char *pathOnly[2] = {nullptr, nullptr};
    if (flags & PROC_ENV_PATH_ONLY) {
        if (const char *value = getenv("PATH"); value != nullptr) {
            size_t len = strlen(value);
            pathEntry = static_cast<char *>(malloc(len + 6));
            if (pathEntry == nullptr) {
                VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
                return -1;
            }
            memcpy(pathEntry, "PATH=", 5);
            memcpy(pathEntry + 5, value, len + 1);
            pathOnly[0] = pathEntry;
        }
        plan.envp = pathOnly;
    } else {
        plan.envp = environ;
    }
    vxlib::SpawnPlanAddLocks(&plan);
    int nullFd = -1;
    if (flags & PROC_STDIO_NULL) {
        nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
        plan.stdio[0] = plan.stdio[1] = plan.stdio[2] = nullFd;
    }
    if (flags & PROC_CLOSE_FDS) {
        plan.closeLast = vxlib::SpawnCloseLimit();
    }

    // Output buffered so far comes before the program's.
    fflush(nullptr);
    pid_t pid = vxlib::SpawnStart(plan);

    if (nullFd >= 0) {
        close(nullFd);
    }
    free(pathEntry);
    if (pid < 0) {
        VXLIB_ERR_SET(ERR_EXEC_FAILED);
        return -1;
    }
    return WaitExitStatus(pid);
}

}  // namespace

extern "C" {

int VXLIBExecl(const char *path, int flags, ...) {
    if (path == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    va_list ap;
    va_start(ap, flags);
    size_t count = 0;
    while (va_arg(ap, const char *) != nullptr) {
        ++count;
    }
    va_end(ap);
    auto **argv = static_cast<char **>(calloc(count + 2, sizeof(char *)));
    if (argv == nullptr) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    argv[0] = const_cast<char *>(path);
    va_start(ap, flags);
    for (size_t i = 1; i <= count; ++i) {
        argv[i] = const_cast<char *>(va_arg(ap, const char *));
    }
    va_end(ap);

    ChildWaitGuard guard;
    if (!(flags & (PROC_DAEMON | PROC_OWNER_CREDENTIALS))) {
        int r = SpawnAndWait(path, argv, flags);
        free(argv);
        return r;
    }
    // A detached program or a change of credentials needs a child of its own.
    int pid = VXLIBProcFork(flags);
    if (pid == 0) {
        if ((flags & PROC_OWNER_CREDENTIALS) && !ResetCredentialsByExecutable(path, true)) {
            _exit(255);
        }
        // A change of ids clears the parent-death signal: ask for it again.
        if ((flags & PROC_OWNER_CREDENTIALS) && !(flags & PROC_DAEMON) &&
            prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
            _exit(255);
        }
        execv(path, argv);
        // Exit handlers and stdio buffers belong to the parent's copy of the process.
        _exit(255);
    }
    free(argv);
    if (pid < 0) {
        VXLIB_ERR_SET(ERR_EXEC_FAILED);
        return -1;
    }
    if (flags & PROC_DAEMON) {
        // The program runs detached; the intermediate child was reaped by the fork.
        return 0;
    }
    return WaitExitStatus(pid);
}

int VXLIBSystem(const char *command) {
    if (command == nullptr) {
        return access(kShell, X_OK) == 0 ? 1 : 0;
    }
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(command),
                    nullptr};
    vxlib::SpawnPlan plan{};
    plan.path = kShell;
    plan.argv = argv;
    plan.envp = environ;
    plan.stdio[0] = plan.stdio[1] = plan.stdio[2] = -1;
    plan.execFailStatus = 127;
    int execError = 0;
    plan.execError = &execError;
    vxlib::SpawnPlanAddLocks(&plan);

    ChildWaitGuard guard;
    pid_t pid = vxlib::SpawnStart(plan);
    if (pid < 0) {
        VXLIB_ERR_SET(ERR_FORK_FAILED);
        return -1;
    }
    int status = 0;
    if (vxlib::WaitPidRetry(pid, &status) < 0) {
        VXLIB_ERR_SET(ERR_EXEC_FAILED);
        return -1;
    }
    if (execError != 0) {
        // No shell ran: as when no process could be made for it.
        VXLIB_ERR_SET(ERR_EXEC_FAILED);
        errno = execError;
        return -1;
    }
    return status;
}

int VXLIBExec(const char *path, const char *arg1, const char *arg2, const char *arg3,
              const char *arg4) {
    return VXLIBExecl(path, PROC_FLAGS_DETACHED, arg1, arg2, arg3, arg4, nullptr);
}

int VXLIBExecv(const char *path, char *const argv[], int wait) {
    // A program started without even its own name in argv[0] misreads its arguments.
    if (path == nullptr || argv == nullptr || argv[0] == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    ChildWaitGuard guard;
    if (wait) {
        return SpawnAndWait(path, argv, PROC_STDIO_NULL);
    }
    int pid = VXLIBProcFork(PROC_STDIO_NULL | PROC_DAEMON);
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        execv(path, argv);
        _exit(255);
    }
    return 0;
}

}  // extern "C"
