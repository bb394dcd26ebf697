// Process search through /proc, liveness, PID files and signals, against real processes with
// known names.
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/proc.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

// A started program, killed and reaped when the test lets go of it. Started by posix_spawn,
// which returns once the program runs in the child: a search by its name finds it at once
// (a forked Child could still be a copy of the test program).
class Running {
  public:
    Running(const std::string &path, std::vector<std::string> args) {
        std::vector<char *> argv;
        for (auto &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
    }
    ~Running() { Stop(); }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
    pid_t pid() const { return pid_; }
    // Kills it and waits for its end (as WaitExit).
    int Stop(int sig = SIGKILL) {
        if (pid_ > 0) {
            kill(pid_, sig);
        }
        return Wait();
    }
    // Waits for its end (as WaitExit).
    int Wait() {
        int status = pid_ > 0 ? WaitExit(pid_) : -1;
        pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
};

// A copy of sleep under a name no other process carries.
std::string Sleeper(const std::string &name) {
    std::string path = "/tmp/" + name;
    RunProgram({"/bin/cp", "/bin/sleep", path});
    return path;
}

std::vector<pid_t> Sorted(std::vector<pid_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

TEST(ProcPs, FindsProcessesByName) {
    std::string path = Sleeper("vxps-sleeper");
    Running a(path, {path, "600"});
    Running b(path, {path, "600"});
    ASSERT_GT(a.pid(), 0);
    ASSERT_GT(b.pid(), 0);

    pid_t pids[8] = {};
    ASSERT_EQ(VXLIBProcPs("vxps-sleeper", pids, 8), 2);
    EXPECT_EQ(Sorted({pids[0], pids[1]}), Sorted({a.pid(), b.pid()}));
    // max 1 stops at the first match; without a buffer the answer is 1 at the first match.
    pid_t one[2] = {0, -7};
    EXPECT_EQ(VXLIBProcPs("vxps-sleeper", one, 1), 1);
    EXPECT_TRUE(one[0] == a.pid() || one[0] == b.pid());
    EXPECT_EQ(one[1], -7);
    EXPECT_EQ(VXLIBProcPs("vxps-sleeper", nullptr, 0), 1);
    EXPECT_EQ(VXLIBProcIsProcAlive("vxps-sleeper"), 1);

    a.Stop();
    ASSERT_EQ(VXLIBProcPs("vxps-sleeper", pids, 8), 1);
    EXPECT_EQ(pids[0], b.pid());
    b.Stop();
    EXPECT_EQ(VXLIBProcPs("vxps-sleeper", pids, 8), 0);
    EXPECT_EQ(VXLIBProcIsProcAlive("vxps-sleeper"), 0);
}

// The name is searched in the whole command line (arguments included), and in the stat line,
// which carries the program's own name even when argv[0] says something else.
TEST(ProcPs, MatchesArgumentsAndTheStatName) {
    Running withArg("/bin/sh", {"sh", "-c", "sleep 600; :", "vxps-arg-marker"});
    std::string path = Sleeper("vxpsstatonly");
    Running renamed(path, {"other-name", "600"});
    ASSERT_GT(withArg.pid(), 0);
    ASSERT_GT(renamed.pid(), 0);

    pid_t pids[8] = {};
    ASSERT_EQ(VXLIBProcPs("vxps-arg-marker", pids, 8), 1);
    EXPECT_EQ(pids[0], withArg.pid());
    // A part of an argument is enough, also across the separator of two arguments.
    ASSERT_EQ(VXLIBProcPs("arg-mark", pids, 8), 1);
    ASSERT_EQ(VXLIBProcPs("other-name 600", pids, 8), 1);
    EXPECT_EQ(pids[0], renamed.pid());
    ASSERT_EQ(VXLIBProcPs("vxpsstatonly", pids, 8), 1);
    EXPECT_EQ(pids[0], renamed.pid());
    EXPECT_EQ(VXLIBProcPs("vxps-no-such-program", pids, 8), 0);
}

namespace {

// The cgroup files are the kernel's; the sandbox lays a file over a process's own to give it
// the first line a container runtime would (the bind mount lives in this run's mount namespace).
void SetCgroupLine(pid_t pid, const std::string &line) {
    std::string fake = "/tmp/cgroup-" + std::to_string(pid);
    WriteFile(fake, line + "\n");
    std::string target = "/proc/" + std::to_string(pid) + "/cgroup";
    ASSERT_EQ(mount(fake.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << target;
}

}  // namespace

TEST(ProcPs, SkipsContainerProcessesOnlyWhenTheSystemIsOutsideOne) {
    std::string path = Sleeper("vxps-contained");
    Running host(path, {path, "600"});
    Running contained(path, {path, "600"});
    ASSERT_GT(host.pid(), 0);
    ASSERT_GT(contained.pid(), 0);
    SetCgroupLine(contained.pid(), "12:pids:/docker/4f1c2a9e");

    // System outside a container: the contained process is not counted.
    pid_t pids[8] = {};
    ASSERT_EQ(VXLIBProcPs("vxps-contained", pids, 8), 1);
    EXPECT_EQ(pids[0], host.pid());

    // Only the first line of the process's cgroup file counts.
    Running later(path, {path, "600"});
    ASSERT_GT(later.pid(), 0);
    SetCgroupLine(later.pid(), "0::/\n1:cpu:/docker/77");
    ASSERT_EQ(VXLIBProcPs("vxps-contained", pids, 8), 2);
    EXPECT_EQ(Sorted({pids[0], pids[1]}), Sorted({host.pid(), later.pid()}));

    // System itself inside a container: every match counts.
    SetCgroupLine(1, "0::/docker/system");
    ASSERT_EQ(VXLIBProcPs("vxps-contained", pids, 8), 3);
    EXPECT_EQ(Sorted({pids[0], pids[1], pids[2]}),
              Sorted({host.pid(), contained.pid(), later.pid()}));
}

TEST(ProcPs, BadArgumentsAreRefused) {
    pid_t pids[2];
    struct Case {
        const char *name;
        pid_t *pids;
        int max;
    } cases[] = {{nullptr, pids, 2}, {nullptr, nullptr, 0}, {"x", pids, 0}, {"x", pids, -1}};
    for (const Case &c : cases) {
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(VXLIBProcPs(c.name, c.pids, c.max), -1);
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    }
    std::string m = WaitForSyslog("Bad parameters").message;
    EXPECT_TRUE(StartsWithSourceLine(m)) << m;
    VXLIBErrSet(0, nullptr, 0);
    EXPECT_EQ(VXLIBProcIsProcAlive(nullptr), 0);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
}

TEST(ProcIsAlive, TellsLiveFromGone) {
    EXPECT_EQ(VXLIBProcIsAlive(getpid()), 1);
    EXPECT_EQ(VXLIBProcIsAlive(1), 1);
    Running r("/bin/true", {"true"});
    pid_t gone = r.pid();
    r.Stop();
    EXPECT_EQ(VXLIBProcIsAlive(gone), 0);
    // Process groups are not processes.
    EXPECT_EQ(VXLIBProcIsAlive(0), 0);
    EXPECT_EQ(VXLIBProcIsAlive(-1), 0);

    // A process of another user counts, although it may not be signalled.
    EXPECT_EQ(InChild([] {
                  if (setresuid(65534, 65534, 65534) != 0) {
                      return 2;
                  }
                  return VXLIBProcIsAlive(1) == 1 ? 0 : 1;
              }),
              0);
}

TEST(ProcPidFile, ReadsTheNumber) {
    struct Case {
        const char *content;
        int pid;
    } cases[] = {
        {"1234\n", 1234},
        {"  42  \n", 42},
        {"77", 77},
        {"9 trailing", 9},
        {"abc\n", 0},
        {"", 0},
        {"\n", 0},
        {"-5\n", 0},
        {"+5\n", 0},
        {"99999999999\n", 0},
        {"2147483647", 2147483647},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        WriteFile("/run/test.pid", c.content);
        EXPECT_EQ(VXLIBProcPidFileRead("/run/test.pid"), c.pid);
    }
    EXPECT_EQ(VXLIBProcPidFileRead("/run/missing.pid"), -1);
    EXPECT_EQ(VXLIBProcPidFileRead(nullptr), -1);
}

TEST(ProcSignalByPidFile, SignalsTheRecordedProcess) {
    Running r("/bin/sleep", {"sleep", "600"});
    ASSERT_GT(r.pid(), 0);
    WriteFile("/run/sleeper.pid", std::to_string(r.pid()) + "\n");
    EXPECT_EQ(VXLIBProcSignalByPidFile("/run/sleeper.pid", 0), 0);
    EXPECT_EQ(VXLIBProcSignalByPidFile("/run/sleeper.pid", SIGTERM), 0);
    EXPECT_EQ(r.Wait(), 128 + SIGTERM);

    // Now the recorded process is gone.
    VXLIBErrSet(0, nullptr, 0);
    EXPECT_EQ(VXLIBProcSignalByPidFile("/run/sleeper.pid", SIGTERM), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_SYSTEM_CALL);
}

TEST(ProcSignalByPidFile, BadFilesAndArguments) {
    WriteFile("/run/text.pid", "not a number\n");
    WriteFile("/run/zero.pid", "0\n");
    WriteFile("/run/group.pid", "-1\n");
    WriteFile("/run/self.pid", std::to_string(getpid()));
    struct Case {
        const char *path;
        int sig;
        int err;
    } cases[] = {
        {"/run/text.pid", SIGTERM, ERR_OPEN_FAILED}, {"/run/zero.pid", SIGTERM, ERR_OPEN_FAILED},
        {"/run/group.pid", 0, ERR_OPEN_FAILED},      {"/run/none.pid", SIGTERM, ERR_OPEN_FAILED},
        {nullptr, SIGTERM, ERR_BAD_PARAMETER},       {"/run/self.pid", -1, ERR_BAD_PARAMETER},
        {"/run/self.pid", 1000, ERR_SYSTEM_CALL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(VXLIBProcSignalByPidFile(c.path, c.sig), -1);
        EXPECT_EQ(VXLIBErrGet(), c.err);
    }
}
