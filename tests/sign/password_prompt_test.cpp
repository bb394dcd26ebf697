// The package builder's --sign with a password-protected key and no password file: it asks at
// its terminal, as minisign does (a prompt, the typing not echoed), through a real
// pseudo-terminal; a wrong password, an interrupt at the prompt and a run without a terminal
// write nothing, and the terminal echoes again afterwards.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

const std::string kDir = "/tmp/pwprompt";
const std::string kPkg = kDir + "/pkg";
const std::string kPassword = "pw words";
constexpr const char *kPrompt = "Password: ";
// A bound for a program that never asks (a failing test, not a timing check).
constexpr int kWaitMs = 60000;

struct TtyRun {
    int status = -1;    // the wait status
    std::string shown;  // everything the terminal showed
    bool prompted = false;
    bool echoAtPrompt = true;
    bool echoAfter = false;
};

// Runs `argv` with a fresh pseudo-terminal as its controlling terminal and standard streams;
// once the prompt shows, types `typed`.
TtyRun RunOnTerminal(const std::vector<std::string> &argv, const std::string &typed) {
    TtyRun run;
    std::vector<char *> args;
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        execv(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "forkpty: " << std::strerror(errno);
        return run;
    }
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, kWaitMs) <= 0) {
            ADD_FAILURE() << "the program went quiet; it showed: " << run.shown;
            kill(pid, SIGKILL);
            break;
        }
        char buf[512];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            break;  // EIO: the program closed the terminal
        }
        run.shown.append(buf, static_cast<size_t>(n));
        if (!run.prompted && run.shown.find(kPrompt) != std::string::npos) {
            run.prompted = true;
            termios t{};
            EXPECT_EQ(tcgetattr(master, &t), 0);
            run.echoAtPrompt = (t.c_lflag & ECHO) != 0;
            EXPECT_EQ(write(master, typed.data(), typed.size()),
                      static_cast<ssize_t>(typed.size()));
        }
    }
    waitpid(pid, &run.status, 0);
    termios t{};
    if (tcgetattr(master, &t) == 0) {
        run.echoAfter = (t.c_lflag & ECHO) != 0;
    }
    close(master);
    return run;
}

class PasswordPrompt : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoveTree(kDir);
        MakeDirs(kPkg);
        RunResult r =
            RunProgram({"/bin/sh", "-c",
                        "printf '" + kPassword + "\\n" + kPassword + "\\n' | minisign -G -f -p " +
                            kDir + "/k.pub -s " + kDir + "/k.key"});
        ASSERT_EQ(r.status, 0) << r.err;
        WriteFile(kPkg + "/data", "data\n");
    }

    static std::vector<std::string> Builder() {
        return {BinaryPath("tools/vexo_package_build"),
                "--partial",
                "--unique",
                "u",
                "--major",
                "7",
                "--minor",
                "2",
                "--build",
                "9",
                "--extract-size",
                "0",
                "--sign",
                kDir + "/k.key",
                kPkg};
    }
};

}  // namespace

// The right password signs; what minisign verifies. Nothing typed is echoed.
TEST_F(PasswordPrompt, SignsWithThePasswordTypedAtTheTerminal) {
    TtyRun run = RunOnTerminal(Builder(), kPassword + "\n");
    ASSERT_TRUE(run.prompted) << run.shown;
    EXPECT_FALSE(run.echoAtPrompt);
    EXPECT_TRUE(run.echoAfter);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.shown;
    EXPECT_EQ(run.shown.find(kPassword), std::string::npos) << run.shown;
    RunResult r =
        RunProgram({"/usr/bin/minisign", "-V", "-p", kDir + "/k.pub", "-m", kPkg + "/B2SUMS"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A wrong password, an interrupt (^C) at the prompt, a run with no terminal: the package folder
// stays as it was, and the terminal echoes again.
TEST_F(PasswordPrompt, RefusalsWriteNothing) {
    struct Case {
        const char *what;
        std::string typed;
        const char *said;  // on the terminal
        int signal;        // the builder's end by a signal, else exit status 1
    };
    const std::vector<Case> cases = {
        {"wrong password", "pw wordz\n", "wrong password", 0},
        {"interrupt", "pw wo\x03", "", SIGINT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TtyRun run = RunOnTerminal(Builder(), c.typed);
        ASSERT_TRUE(run.prompted) << run.shown;
        EXPECT_FALSE(run.echoAtPrompt);
        EXPECT_TRUE(run.echoAfter);
        if (c.signal != 0) {
            EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == c.signal)
                << run.status << run.shown;
        } else {
            EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.shown;
        }
        EXPECT_NE(run.shown.find(c.said), std::string::npos) << run.shown;
        EXPECT_EQ(RunProgram({"/bin/ls", "-A", kPkg}).out, "data\n");
    }

    // No controlling terminal (a new session) and no password file.
    std::vector<std::string> argv = Builder();
    argv.insert(argv.begin(), {"/usr/bin/setsid", "-w"});
    RunResult r = RunProgram(argv);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("give --password-file, or run on a terminal"), std::string::npos) << r.err;
    EXPECT_EQ(RunProgram({"/bin/ls", "-A", kPkg}).out, "data\n");
}
