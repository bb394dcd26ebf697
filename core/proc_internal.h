// Helpers shared by the process modules of the core library (C++ only).
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cerrno>

#include "core/file_lock.h"

namespace vxlib {

// waitpid for one child that goes on through interruptions by signals.
inline pid_t WaitPidRetry(pid_t pid, int *status) {
    pid_t r;
    do {
        r = waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

// In a child just forked by `parent`: the kernel kills the child when the parent ends, so that
// nothing it started goes on writing after it was killed. A parent that already ended before
// the request (the child is an orphan already) ends the child at once. Only system calls, so a
// child sharing the caller's memory may use it. (The signal follows the thread that made the
// child; the programs of this system start their children from their main thread.)
inline void DieWithParent(pid_t parent) {
    // Raw system calls: no library wrapper (nor a sanitizer's) runs in a child on borrowed memory.
    if (syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 ||
        static_cast<pid_t>(syscall(SYS_getppid)) != parent) {
        _exit(255);
    }
}

// What a child started by SpawnStart does between its start and the exec, prepared by the
// parent so that the child only makes system calls. Steps, in this order: signal handlers back
// to their defaults, priority, the lock files closed, the standard streams set, the listed
// descriptors closed, descriptors 3 and up closed, session, directory, signal mask, exec. Every
// such child dies with the process that started it (DieWithParent), first of all.
struct SpawnPlan {
    const char *path;
    char *const *argv;
    char *const *envp;
    int flags;  // PROC_RESET_PRIORITY, PROC_CLOSE_FDS, PROC_SETSID, PROC_CHDIR_ROOT
    // The descriptor put on each standard stream in turn (0, 1, 2), -1 to leave it. One that
    // is already on its stream loses close-on-exec instead, so a source that is itself a
    // standard stream must not be replaced before it has been used.
    int stdio[3];
    const int *closeFds;  // closed once the standard streams are set
    int closeCount;
    unsigned closeLast;  // last descriptor closed by PROC_CLOSE_FDS
    int lockFds[VXLIB_LOCK_TABLE_SIZE];
    int lockCount;
    int execFailStatus;  // exit status of the child when the exec fails
    int *execError;      // when set: the exec's errno when it fails, else left alone
};

// The calling thread's named-lock files, to be closed in the child as the fork handler of the
// lock module does in a forked child.
void SpawnPlanAddLocks(SpawnPlan *plan);

// The last descriptor that can be open under the current limit; 0 when none above 2 can be.
unsigned SpawnCloseLimit();

// Starts the program of `plan` in a child that shares the caller's memory until its exec (as
// posix_spawn does), so starting it costs no copy of the caller's page tables. The caller is
// suspended until the child has exec'ed or exited. The child's id, or -1 with errno set.
pid_t SpawnStart(const SpawnPlan &plan);

// The spin lock of the registry of open pipe streams. A child made by fork starts with it
// free, whoever held it in the parent.
void PipeRegistryLock();
void PipeRegistryUnlock();

}  // namespace vxlib
