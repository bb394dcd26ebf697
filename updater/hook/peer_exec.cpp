// Running the programs that wait on the passive server with a bound; see the header.
#include "updater/hook/peer_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/error.h"

namespace vexoha {
namespace {

// The child's side, between fork and exec: async-signal-safe calls and the environment only.
[[noreturn]] void Child(pid_t parent, int outFd, const char *path, char *const argv[]) {
    // dies with the process that runs it; the parent may have gone before this was set
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        _exit(255);
    }
    setsid();
    setpriority(PRIO_PROCESS, 0, 0);
    const char *pathEnv = getenv("PATH");
    char *keep = pathEnv != nullptr ? strdup(pathEnv) : nullptr;
    clearenv();
    if (keep != nullptr) {
        setenv("PATH", keep, 1);
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(outFd >= 0 ? outFd : null, 1);
        dup2(null, 2);
    }
    close_range(3, ~0u, 0);
    if (chdir("/") != 0) {
        _exit(255);
    }
    execv(path, argv);
    _exit(255);
}

// Reads the next piece of the pipe `fd` into `out` (at most `max` bytes kept). False at its
// end.
bool Read(int fd, std::string *out, size_t max) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        size_t room = out->size() < max ? max - out->size() : 0;
        out->append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
        return true;
    }
}

}  // namespace

int RunBounded(const char *path, std::initializer_list<const char *> args, int timeoutMs,
               std::string *out, size_t outMax) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path));
    for (const char *a : args) {
        argv.push_back(const_cast<char *>(a));
    }
    argv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    if (out != nullptr) {
        out->clear();
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            VXLIB_ERR_SET(ERR_EXEC_FAILED);
            VXLIB_LOG("Failed to run %s: pipe: %m", path);
            return -1;
        }
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        VXLIB_ERR_SET(ERR_FORK_FAILED);
        VXLIB_LOG("Failed to run %s: fork: %m", path);
        if (out != nullptr) {
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        return -1;
    }
    if (pid == 0) {
        Child(parent, pipeFds[1], path, argv.data());
    }
    if (out != nullptr) {
        close(pipeFds[1]);
    }
    // The bound is kept by a watchdog process: it sleeps for the bound, says so through a pipe,
    // then kills the child's process group. This process only waits for the child. The word
    // goes out before the kill, so a child the watchdog killed is always seen as timed out,
    // however soon this process stops the watchdog once the child has ended.
    int fired[2] = {-1, -1};
    if (pipe2(fired, O_CLOEXEC | O_NONBLOCK) != 0) {
        fired[0] = fired[1] = -1;
    }
    pid_t watchdog = fired[0] >= 0 ? fork() : -1;
    if (watchdog == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            _exit(0);
        }
        struct timespec bound = {timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        while (nanosleep(&bound, &bound) != 0 && errno == EINTR) {
        }
        char word = 1;
        if (write(fired[1], &word, 1) != 1) {
            _exit(1);
        }
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        _exit(0);
    }
    if (fired[1] >= 0) {
        close(fired[1]);
    }
    if (watchdog < 0) {
        // without a watchdog the child cannot be let run: it might never end
        VXLIB_ERR_SET(ERR_FORK_FAILED);
        VXLIB_LOG("Failed to run %s: fork: %m", path);
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    if (out != nullptr) {
        // the output up to its end: when the child ends, or its group is killed
        while (Read(pipeFds[0], out, outMax)) {
        }
        close(pipeFds[0]);
    }
    // ended, but not reaped: its id, and so its process group's, stays taken meanwhile
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    // whatever of its group is left goes
    kill(-pid, SIGKILL);
    bool timedOut = false;
    if (watchdog > 0) {
        kill(watchdog, SIGKILL);
        while (waitpid(watchdog, nullptr, 0) < 0 && errno == EINTR) {
        }
        char word = 0;
        timedOut = read(fired[0], &word, 1) == 1;
    }
    if (fired[0] >= 0) {
        close(fired[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (watchdog < 0) {
        return -1;
    }
    if (timedOut) {
        VXLIB_LOG("%s did not end within %d s, stopped", path, timeoutMs / 1000);
        return kTimedOut;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

}  // namespace vexoha
