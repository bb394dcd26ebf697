// Children die with the process that started them: a program killed while its child writes
// must not leave that child writing on. Each way of starting a child is tried in a process
// that the test then kills with SIGKILL; its child (a long sleep) must be gone at once. Also the
// shell run that replaces the C library's system().
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/proc.h"
#include "tests/support/child.h"
#include "tests/support/eventually.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

constexpr const char *kPidFile = "/tmp/child.pid";
// The child writes its process id and then becomes a sleep far longer than any wait below.
constexpr const char *kChildScript =
    "echo $$ > /tmp/child.pid.new && "
    "mv /tmp/child.pid.new /tmp/child.pid && exec /bin/sleep 300";

struct StartCase {
    const char *name;
    void (*start)();  // runs in the process that is killed; starts the child and waits for it
};

void PrintTo(const StartCase &c, std::ostream *os) {
    *os << c.name;
}

void StartByExecl() {
    VXLIBExecl("/bin/sh", 0, "-c", kChildScript, nullptr);
}
void StartByExeclDetachedFlags() {
    VXLIBExecl("/bin/sh", PROC_FLAGS_DETACHED, "-c", kChildScript, nullptr);
}
void StartByExecv() {
    char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                    const_cast<char *>(kChildScript), nullptr};
    VXLIBExecv("/bin/sh", argv, 1);
}
void StartBySystem() {
    VXLIBSystem(kChildScript);
}
void StartByPopen() {
    FILE *fp = VXLIBPopenl("/bin/sh", "r", "-c", kChildScript, nullptr);
    if (fp != nullptr) {
        VXLIBPclose(fp);
    }
}
void StartByFork() {
    int pid = VXLIBProcFork(PROC_STDIO_NULL);
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", kChildScript, static_cast<char *>(nullptr));
        _exit(127);
    }
    WaitExit(pid);
}
void StartByForkCloseIO() {
    int pid = VXLIBProcForkCloseIO();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", kChildScript, static_cast<char *>(nullptr));
        _exit(127);
    }
    WaitExit(pid);
}

// Gone, or a zombie waiting for the reaper of orphans.
bool Ended(pid_t pid) {
    if (kill(pid, 0) != 0) {
        return true;
    }
    std::string stat = FileExists("/proc/" + std::to_string(pid) + "/stat")
                           ? ReadFile("/proc/" + std::to_string(pid) + "/stat")
                           : "";
    size_t paren = stat.rfind(')');
    return paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") == 0;
}

class ProcParentDeath : public ::testing::TestWithParam<StartCase> {};

TEST_P(ProcParentDeath, ChildDiesWithItsKilledParent) {
    unlink(kPidFile);
    Child parent([start = GetParam().start] {
        start();
        return 0;
    });
    ASSERT_GE(parent.pid(), 0);
    Eventually([] { return FileExists(kPidFile); }, std::chrono::seconds(20),
               std::chrono::milliseconds(10));
    ASSERT_TRUE(FileExists(kPidFile)) << "the child did not start";
    pid_t child = static_cast<pid_t>(std::atoi(ReadFile(kPidFile).c_str()));
    ASSERT_GT(child, 0);
    EXPECT_FALSE(Ended(child));

    ASSERT_EQ(parent.Kill(SIGKILL), 128 + SIGKILL);
    // the parent-death signal reaches the child a moment after its parent's end
    Eventually([child] { return Ended(child); }, std::chrono::seconds(5),
               std::chrono::milliseconds(10));
    bool ended = Ended(child);
    EXPECT_TRUE(ended) << "the child outlived its killed parent";
    if (!ended) {
        kill(child, SIGKILL);
    }
}

INSTANTIATE_TEST_SUITE_P(
    StartKinds, ProcParentDeath,
    ::testing::Values(StartCase{"Execl", StartByExecl},
                      StartCase{"ExeclDetachedFlags", StartByExeclDetachedFlags},
                      StartCase{"ExecvWaiting", StartByExecv}, StartCase{"System", StartBySystem},
                      StartCase{"Popen", StartByPopen}, StartCase{"Fork", StartByFork},
                      StartCase{"ForkCloseIO", StartByForkCloseIO}),
    [](const auto &info) { return std::string(info.param.name); });

// A detached child is meant to outlive its parent.
TEST(ProcParentDeathDetached, DaemonOutlivesItsParent) {
    unlink(kPidFile);
    Child parent([] {
        char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                        const_cast<char *>(kChildScript), nullptr};
        VXLIBExecv("/bin/sh", argv, 0);
        pause();
        return 0;
    });
    ASSERT_GE(parent.pid(), 0);
    Eventually([] { return FileExists(kPidFile); }, std::chrono::seconds(20),
               std::chrono::milliseconds(10));
    ASSERT_TRUE(FileExists(kPidFile));
    pid_t child = static_cast<pid_t>(std::atoi(ReadFile(kPidFile).c_str()));
    ASSERT_EQ(parent.Kill(SIGKILL), 128 + SIGKILL);
    // a death that must not come: looked for once, a while after the parent's
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Ended(child));
    kill(child, SIGKILL);
}

// The shell run answers as system() does: the raw wait status of the command, -1 when no shell
// could be started at all, and whether a shell exists for a null command.
TEST(ProcSystem, AnswersAsTheCLibrarysSystem) {
    int r = VXLIBSystem("exit 3");
    ASSERT_TRUE(WIFEXITED(r));
    EXPECT_EQ(WEXITSTATUS(r), 3);
    EXPECT_EQ(VXLIBSystem("echo x > /tmp/system-out"), 0);
    EXPECT_EQ(ReadFile("/tmp/system-out"), "x\n");
    r = VXLIBSystem("kill -TERM $$");
    ASSERT_TRUE(WIFSIGNALED(r));
    EXPECT_EQ(WTERMSIG(r), SIGTERM);
    EXPECT_EQ(VXLIBSystem(nullptr), 1);
}

}  // namespace
