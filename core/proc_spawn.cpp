#include "core/proc_internal.h"

#include "core/proc.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vxlib {
namespace {

constexpr unsigned kFdCeiling = 1u << 20;

struct ChildArgs {
    const SpawnPlan *plan;
    const sigset_t *mask;  // the caller's signal mask, restored just before the exec
};

// Runs on a borrowed stack in the caller's memory while the caller is suspended, so it writes
// nothing but its own stack: no allocation, no stdio, no instrumentation.
__attribute__((no_sanitize("address", "undefined"))) int SpawnChild(void *arg) {
    const ChildArgs *a = static_cast<const ChildArgs *>(arg);
    const SpawnPlan *p = a->plan;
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
    for (int target = 0; target <= 2; ++target) {
        int fd = p->stdio[target];
        if (fd < 0) {
            continue;
        }
        if (fd == target) {
            fcntl(target, F_SETFD, 0);
        } else {
            dup2(fd, target);
        }
    }
    for (int i = 0; i < p->closeCount; ++i) {
        close(p->closeFds[i]);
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
    sigprocmask(SIG_SETMASK, a->mask, nullptr);
    execve(p->path, p->argv, p->envp);
    _exit(p->execFailStatus);
}

}  // namespace

void SpawnPlanAddLocks(SpawnPlan *plan) {
    for (VXLIBFileLockEntry *e = VXLIBFileLockTableGet(); e != nullptr && e->bit != 0; ++e) {
        if (e->stream != nullptr && plan->lockCount < VXLIB_LOCK_TABLE_SIZE) {
            plan->lockFds[plan->lockCount++] = fileno(e->stream);
        }
    }
}

unsigned SpawnCloseLimit() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur <= 3) {
        return 0;
    }
    if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > 0xFFFFFFFFu) {
        return ~0u;
    }
    return static_cast<unsigned>(rl.rlim_cur - 1);
}

pid_t SpawnStart(const SpawnPlan &plan) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    ChildArgs args{&plan, &old};
    alignas(16) char stack[32 * 1024];
    int savedErrno = errno;
    pid_t pid = clone(SpawnChild, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
    int cloneErrno = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The child ran on this thread's errno.
    errno = pid < 0 ? cloneErrno : savedErrno;
    return pid;
}

}  // namespace vxlib
