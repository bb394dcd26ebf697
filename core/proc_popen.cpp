#include "core/proc.h"
#include "core/proc_internal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/credentials.h"
#include "core/error.h"
#include "core/owner.h"

namespace {

// One open pipe stream and the program at its other end, newest first.
struct PipeRecord {
    FILE *stream;
    pid_t pid;
    int fd;  // the stream's descriptor, read by the child without touching the FILE
    PipeRecord *next;
};

PipeRecord *gPipes = nullptr;
std::atomic<int> gPipesLock{0};

// A child forked while another thread held the lock would otherwise wait for ever.
void ResetPipesLockInChild() {
    gPipesLock.store(0, std::memory_order_relaxed);
}

__attribute__((constructor)) void RegisterPipesForkHandler() {
    pthread_atfork(nullptr, nullptr, ResetPipesLockInChild);
}

struct Mode {
    bool read = false;
    bool write = false;
    bool keepCloexec = false;  // "e"
    bool stderrOnly = false;   // "E"
    bool both = false;         // "B"
    bool owner = false;        // "p"
};

bool ParseMode(const char *mode, Mode *m) {
    for (const char *c = mode; *c != '\0'; ++c) {
        switch (*c) {
            case 'r':
                m->read = true;
                break;
            case 'w':
                m->write = true;
                break;
            case 'e':
                m->keepCloexec = true;
                break;
            case 'E':
                m->stderrOnly = true;
                break;
            case 'B':
                m->both = true;
                break;
            case 'p':
                m->owner = true;
                break;
            default:
                return false;
        }
    }
    return m->read != m->write;
}

// Puts `fd` on `target` without close-on-exec.
void MoveTo(int fd, int target) {
    if (fd == target) {
        int fl = fcntl(fd, F_GETFD);
        if (fl < 0 || fcntl(fd, F_SETFD, fl & ~FD_CLOEXEC) < 0) {
            VXLIB_LOG("fcntl failed, %m");
        }
        return;
    }
    dup2(fd, target);
}

[[noreturn]] void RunChild(const char *path, const Mode &m, int childEnd, char *const argv[]) {
    bool out = false, err = false;
    if (m.read) {
        // "E" wins over "B": the caller asked for the errors alone.
        out = !m.stderrOnly;
        err = m.stderrOnly || m.both;
        if (out) {
            MoveTo(childEnd, 1);
        }
        if (err) {
            MoveTo(childEnd, 2);
        }
    } else {
        MoveTo(childEnd, 0);
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        if (m.write) {
            dup2(null, 1);
            dup2(null, 2);
        } else {
            dup2(null, 0);
            if (!out) {
                dup2(null, 1);
            }
            if (!err) {
                dup2(null, 2);
            }
        }
        if (null > 2) {
            close(null);
        }
    }
    // The parent's other pipe ends may be inheritable; a program holding a copy of one would
    // keep that pipe open after its own program ended.
    for (PipeRecord *r = gPipes; r != nullptr; r = r->next) {
        if (r->fd > 2) {
            close(r->fd);
        }
    }
    if (m.owner && !ResetCredentialsByExecutable(path, true)) {
        _exit(127);
    }
    // A change of ids clears the parent-death signal: ask for it again.
    if (m.owner && prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        _exit(127);
    }
    execv(path, argv);
    _exit(127);
}

// Puts `fd` (close-on-exec) above the standard streams, so that setting one of them in the
// child cannot replace it before it has been used there. -1 when it cannot be moved.
int AboveStdio(int fd) {
    if (fd > 2) {
        return fd;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

// Starts the program of a pipe whose setup needs nothing but system calls in a child sharing
// this process's memory (as posix_spawn does): no copy of the caller's page tables, and the
// same child as a fork would give, down to the lock files its fork handler closes. Called with
// the pipe registry locked, which keeps its descriptors valid until the child has exec'ed.
// The child's id, -1 (errno set) when it could not be started.
pid_t SpawnPipeChild(const char *path, const Mode &m, int childEnd, char *const argv[]) {
    vxlib::SpawnPlan plan{};
    plan.path = path;
    plan.argv = argv;
    plan.envp = environ;
    plan.execFailStatus = 127;
    // "/dev/null" on every stream the pipe does not take; when it cannot be opened those
    // streams stay as they are.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        null = AboveStdio(null);
    }
    if (m.read) {
        // "E" wins over "B": the caller asked for the errors alone.
        bool out = !m.stderrOnly;
        bool err = m.stderrOnly || m.both;
        plan.stdio[0] = null;
        plan.stdio[1] = out ? childEnd : null;
        plan.stdio[2] = err ? childEnd : null;
    } else {
        plan.stdio[0] = childEnd;
        plan.stdio[1] = null;
        plan.stdio[2] = null;
    }
    vxlib::SpawnPlanAddLocks(&plan);

    // The parent's other pipe ends may be inheritable; a program holding a copy of one would
    // keep that pipe open after its own program ended.
    int count = 0;
    for (PipeRecord *r = gPipes; r != nullptr; r = r->next) {
        ++count;
    }
    int fixed[32];
    int *fds =
        count <= 32 ? fixed : static_cast<int *>(malloc(static_cast<size_t>(count) * sizeof(int)));
    if (fds == nullptr) {
        if (null >= 0) {
            close(null);
        }
        errno = ENOMEM;
        return -1;
    }
    for (PipeRecord *r = gPipes; r != nullptr; r = r->next) {
        if (r->fd > 2) {
            fds[plan.closeCount++] = r->fd;
        }
    }
    plan.closeFds = fds;

    pid_t pid = vxlib::SpawnStart(plan);
    int savedErrno = errno;
    if (fds != fixed) {
        free(fds);
    }
    if (null >= 0) {
        close(null);
    }
    errno = savedErrno;
    return pid;
}

}  // namespace

namespace vxlib {

void PipeRegistryLock() {
    for (;;) {
        if (gPipesLock.exchange(1, std::memory_order_acquire) == 0) {
            return;
        }
        for (int i = 0; i < 65536; ++i) {
            if (gPipesLock.load(std::memory_order_relaxed) == 0 &&
                gPipesLock.exchange(1, std::memory_order_acquire) == 0) {
                return;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        sched_yield();
    }
}

void PipeRegistryUnlock() {
    gPipesLock.store(0, std::memory_order_release);
}

}  // namespace vxlib

extern "C" {

FILE *VXLIBPopen(const char *path, const char *mode, char *const argv[]) {
    Mode m;
    if (path == nullptr || mode == nullptr || argv == nullptr || argv[0] == nullptr ||
        !ParseMode(mode, &m)) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    vxlib::Pipe pipe;
    if (!pipe.Open()) {
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        return nullptr;
    }
    vxlib::Fd parentEnd(std::move(m.read ? pipe.readEnd : pipe.writeEnd));
    vxlib::Fd childEnd(std::move(m.read ? pipe.writeEnd : pipe.readEnd));
    vxlib::Heap<PipeRecord> rec(static_cast<PipeRecord *>(calloc(1, sizeof(PipeRecord))));
    if (!rec) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    pid_t pid;
    if (m.owner) {
        // Taking the owner's ids reads the user database: that needs a child of its own.
        pid_t parent = getpid();
        vxlib::PipeRegistryLock();
        pid = fork();
        if (pid == 0) {
            vxlib::DieWithParent(parent);
            RunChild(path, m, childEnd.Get(), argv);
        }
    } else {
        childEnd.Reset(AboveStdio(childEnd.Release()));
        vxlib::PipeRegistryLock();
        pid = !childEnd ? -1 : SpawnPipeChild(path, m, childEnd.Get(), argv);
    }
    rec->pid = pid;
    vxlib::PipeRegistryUnlock();

    childEnd.Reset();
    if (pid < 0) {
        VXLIB_ERR_SET(ERR_FORK_FAILED);
        return nullptr;
    }
    if (!m.keepCloexec) {
        int fl = fcntl(parentEnd.Get(), F_GETFD);
        if (fl < 0 || fcntl(parentEnd.Get(), F_SETFD, fl & ~FD_CLOEXEC) < 0) {
            VXLIB_LOG("fcntl failed, %m");
        }
    }
    FILE *stream = fdopen(parentEnd.Get(), m.read ? "r" : "w");
    if (stream == nullptr) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        parentEnd.Reset();
        // With its pipe gone the program ends; reap it rather than leave a zombie behind.
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return nullptr;
    }
    rec->stream = stream;
    rec->fd = parentEnd.Release();
    vxlib::PipeRegistryLock();
    rec->next = gPipes;
    gPipes = rec.Release();
    vxlib::PipeRegistryUnlock();
    return stream;
}

FILE *VXLIBPopenl(const char *path, const char *mode, ...) {
    if (path == nullptr || mode == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    va_list ap;
    va_start(ap, mode);
    size_t count = 0;
    while (va_arg(ap, const char *) != nullptr) {
        ++count;
    }
    va_end(ap);
    auto **argv = static_cast<char **>(calloc(count + 2, sizeof(char *)));
    if (argv == nullptr) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    argv[0] = const_cast<char *>(path);
    va_start(ap, mode);
    for (size_t i = 1; i <= count; ++i) {
        argv[i] = const_cast<char *>(va_arg(ap, const char *));
    }
    va_end(ap);
    FILE *stream = VXLIBPopen(path, mode, argv);
    free(argv);
    return stream;
}

int VXLIBPclose(FILE *stream) {
    if (stream == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    pid_t pid = -1;
    vxlib::PipeRegistryLock();
    for (PipeRecord **link = &gPipes; *link != nullptr; link = &(*link)->next) {
        PipeRecord *r = *link;
        if (r->stream == stream) {
            // Closed under the lock: a program started meanwhile must not inherit this end.
            fclose(stream);
            pid = r->pid;
            *link = r->next;
            free(r);
            break;
        }
    }
    vxlib::PipeRegistryUnlock();
    if (pid < 0) {
        VXLIB_ERR_SET(ERR_CLOSE_FAILED);
        return -1;
    }
    int status = 0;
    pid_t w = vxlib::WaitPidRetry(pid, &status);
    if (w < 0) {
        if (errno == ECHILD) {
            return 0;
        }
        VXLIB_ERR_SET(ERR_CLOSE_FAILED);
        return -1;
    }
    return status;
}

}  // extern "C"
