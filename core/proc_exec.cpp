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
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    VXLIB_ERR_SET(ERR_EXEC_FAILED);
    return -1;
}

constexpr unsigned kFdCeiling = 1u << 20;

// What the child of the run-and-wait operation does between its start and the exec, prepared by
// the parent so that the child only makes system calls.
struct SpawnPlan {
    const char *path;
    char *const *argv;
    char *const *envp;
    int flags;
    int nullFd;          // "/dev/null" for the standard streams, -1 to leave them
    unsigned closeLast;  // last descriptor closed by PROC_CLOSE_FDS
    int lockFds[VXLIB_LOCK_TABLE_SIZE];
    int lockCount;
    const sigset_t *mask;  // the caller's signal mask, restored just before the exec
};

// Runs on a borrowed stack in the caller's memory while the caller is suspended, so it writes
// nothing but its own stack: no allocation, no stdio, no instrumentation.
__attribute__((no_sanitize("address", "undefined"))) int SpawnChild(void *arg) {
    const SpawnPlan *p = static_cast<const SpawnPlan *>(arg);
    // A handler of the caller must not run here, on the caller's memory; the exec would reset
    // them anyway. Signals stay blocked until then.
    for (int sig = 1; sig < _NSIG; ++sig) {
        struct sigaction sa;
        if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &sa) != 0 ||
            sa.sa_handler == SIG_IGN || sa.sa_handler == SIG_DFL) {
            continue;
        }
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_DFL;
        sigaction(sig, &sa, nullptr);
    }
    if (p->flags & PROC_RESET_PRIORITY) {
        setpriority(PRIO_PROCESS, 0, 0);
    }
    for (int i = 0; i < p->lockCount; ++i) {
        close(p->lockFds[i]);
    }
    if (p->nullFd >= 0) {
        for (int target = 0; target <= 2; ++target) {
            if (p->nullFd == target) {
                fcntl(target, F_SETFD, 0);
            } else {
                dup2(p->nullFd, target);
            }
        }
    }
    if ((p->flags & PROC_CLOSE_FDS) && p->closeLast >= 3 && close_range(3, p->closeLast, 0) != 0) {
        // Without close_range: no descriptor lies above the kernel's own ceiling (nr_open).
        for (unsigned fd = 3; fd <= p->closeLast && fd < kFdCeiling; ++fd) {
            close(static_cast<int>(fd));
        }
    }
    if (p->flags & PROC_SETSID) {
        setsid();
    }
    if (p->flags & PROC_CHDIR_ROOT) {
        if (chdir("/") != 0) {
            // Nothing to fall back to; the program runs where it was.
        }
    }
    sigprocmask(SIG_SETMASK, p->mask, nullptr);
    execve(p->path, p->argv, p->envp);
    _exit(255);
}

unsigned CloseLimit() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur <= 3) {
        return 0;
    }
    if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > 0xFFFFFFFFu) {
        return ~0u;
    }
    return static_cast<unsigned>(rl.rlim_cur - 1);
}

// Starts `path` with the child setup of `flags` (none of PROC_DAEMON and
// PROC_OWNER_CREDENTIALS) and returns its exit status as VXLIBExecl does.
//
// The child shares the caller's memory until its exec (as posix_spawn does), so starting a
// program costs no copy of the caller's page tables. What the flags ask is the same as in a
// child of VXLIBProcFork, including the release of the named-lock files that the fork handler
// does there.
int SpawnAndWait(const char *path, char *const argv[], int flags) {
    SpawnPlan plan{};
    plan.path = path;
    plan.argv = argv;
    plan.flags = flags;
    plan.nullFd = -1;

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
    for (VXLIBFileLockEntry *e = VXLIBFileLockTableGet(); e != nullptr && e->bit != 0; ++e) {
        if (e->stream != nullptr && plan.lockCount < VXLIB_LOCK_TABLE_SIZE) {
            plan.lockFds[plan.lockCount++] = fileno(e->stream);
        }
    }
    if (flags & PROC_STDIO_NULL) {
        plan.nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    }
    if (flags & PROC_CLOSE_FDS) {
        plan.closeLast = CloseLimit();
    }

    // Output buffered so far comes before the program's.
    fflush(nullptr);
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    plan.mask = &old;
    alignas(16) char stack[32 * 1024];
    int savedErrno = errno;
    pid_t pid = clone(SpawnChild, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The child ran on this thread's errno.
    errno = savedErrno;

    if (plan.nullFd >= 0) {
        close(plan.nullFd);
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
