#include "core/proc_internal.h"

#include "core/proc.h"

#include <fcntl.h>
#include <linux/sched.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace vxlib {
namespace {

constexpr unsigned kFdCeiling = 1u << 20;

struct ChildArgs {
    const SpawnPlan *plan;
    const sigset_t *mask;  // the caller's signal mask, restored just before the exec
    pid_t parent;          // the caller's process id
    bool handlersCleared;  // the kernel has already reset the handlers (CLONE_CLEAR_SIGHAND)
};

// Runs on a borrowed stack in the caller's memory while the caller is suspended, so it writes
// nothing but its own stack: no allocation, no stdio, no instrumentation.
__attribute__((no_sanitize("address", "undefined"))) int SpawnChild(void *arg) {
    const ChildArgs *a = static_cast<const ChildArgs *>(arg);
    const SpawnPlan *p = a->plan;
    DieWithParent(a->parent);
    // A handler of the caller must not run here, on the caller's memory; the exec would reset
    // them anyway. Signals stay blocked until then.
    for (int sig = 1; !a->handlersCleared && sig < _NSIG; ++sig) {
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
    if (p->execError != nullptr) {
        // The caller is suspended until this child exits: the one write to its memory.
        *p->execError = errno;
    }
    _exit(p->execFailStatus);
}

// clone3 with CLONE_VM, CLONE_VFORK and CLONE_CLEAR_SIGHAND: the child starts with the caller's
// handlers reset by the kernel (ignored signals stay ignored) and runs SpawnChild(args) on
// `stack`. One system call instead of one per signal in the child. The child's id, or -1 with
// errno set. (The C library has no wrapper for clone3; the child half cannot return into
// compiled code, so it is written out here.)
__attribute__((no_sanitize("address", "undefined"))) pid_t CloneClearingHandlers(char *stack,
                                                                                 size_t size,
                                                                                 ChildArgs *args) {
    clone_args ca{};
    ca.flags = CLONE_VM | CLONE_VFORK | CLONE_CLEAR_SIGHAND;
    ca.exit_signal = SIGCHLD;
    ca.stack = reinterpret_cast<uint64_t>(stack);
    ca.stack_size = size;
    register long fn asm("r12") = reinterpret_cast<long>(&SpawnChild);
    register long arg asm("r13") = reinterpret_cast<long>(args);
    long ret;
    asm volatile(
        "syscall\n"
        "test %%rax, %%rax\n"
        "jnz 1f\n"
        // the child, on its own stack (aligned, as the caller's array is): SpawnChild execs or
        // exits and never returns
        "xor %%ebp, %%ebp\n"
        "mov %%r13, %%rdi\n"
        "call *%%r12\n"
        "mov %%eax, %%edi\n"
        "mov $60, %%eax\n"
        "syscall\n"
        "hlt\n"
        "1:\n"
        : "=a"(ret)
        : "a"(static_cast<long>(SYS_clone3)), "D"(&ca), "S"(sizeof ca), "r"(fn), "r"(arg)
        : "rcx", "r11", "memory");
    if (ret < 0) {
        errno = static_cast<int>(-ret);
        return -1;
    }
    return static_cast<pid_t>(ret);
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
    ChildArgs args{&plan, &old, getpid(), true};
    alignas(16) char stack[32 * 1024];
    int savedErrno = errno;
    pid_t pid = CloneClearingHandlers(stack, sizeof stack, &args);
    if (pid < 0 && (errno == ENOSYS || errno == EINVAL || errno == E2BIG || errno == EPERM)) {
        // A kernel (or a filter) without clone3 or CLONE_CLEAR_SIGHAND: the child resets them.
        args.handlersCleared = false;
        pid = clone(SpawnChild, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, &args);
    }
    int cloneErrno = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The child ran on this thread's errno.
    errno = pid < 0 ? cloneErrno : savedErrno;
    return pid;
}

}  // namespace vxlib
