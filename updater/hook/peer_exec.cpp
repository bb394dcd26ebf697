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
#include "core/file_io.h"
#include "core/proc.h"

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

}  // namespace

int RunBounded(const char *path, std::initializer_list<const char *> args, int timeoutMs,
               std::string *out, size_t outMax) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path));
    for (const char *a : args) {
        argv.push_back(const_cast<char *>(a));
    }
    argv.push_back(nullptr);
    vxlib::Pipe output;
    if (out != nullptr) {
        out->clear();
        if (!output.Open()) {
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
        return -1;
    }
    if (pid == 0) {
        Child(parent, output.writeEnd.Get(), path, argv.data());
    }
    output.writeEnd.Reset();
    // The bound is kept by a watchdog process: it sleeps for the bound, says so through a pipe,
    // then kills the child's process group. This process only waits for the child. The word
    // goes out before the kill, so a child the watchdog killed is always seen as timed out,
    // however soon this process stops the watchdog once the child has ended.
    vxlib::Pipe fired;
    pid_t watchdog = fired.Open(O_CLOEXEC | O_NONBLOCK) ? fork() : -1;
    if (watchdog == 0) {
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
            _exit(0);
        }
        struct timespec bound = {timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
        while (nanosleep(&bound, &bound) != 0 && errno == EINTR) {
        }
        char word = 1;
        if (write(fired.writeEnd.Get(), &word, 1) != 1) {
            _exit(1);
        }
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        _exit(0);
    }
    fired.writeEnd.Reset();
    if (watchdog < 0) {
        // without a watchdog the child cannot be let run: it might never end
        VXLIB_ERR_SET(ERR_FORK_FAILED);
        VXLIB_LOG("Failed to run %s: fork: %m", path);
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
    }
    if (out != nullptr) {
        // the output up to its end: when the child ends, or its group is killed
        vxlib::ReadAll(output.readEnd.Get(), out, outMax, /*drain=*/true);
        output.readEnd.Reset();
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
        timedOut = read(fired.readEnd.Get(), &word, 1) == 1;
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
    return VXLIBProcExitCode(status, 255);
}

}  // namespace vexoha
