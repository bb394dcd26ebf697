// Pipes to and from programs, the registry of open pipe streams, and the interrupt-safe I/O
// wrappers.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/proc.h"
#include "core/proc_internal.h"
#include "tests/support/child.h"
#include "tests/support/eventually.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

std::string ReadAll(FILE *fp) {
    std::string s;
    char buf[512];
    while (VXLIBProcFgets(buf, sizeof buf, fp) != nullptr) {
        s += buf;
    }
    return s;
}

int CountOpenFds() {
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        n += fcntl(fd, F_GETFD) >= 0;
    }
    return n;
}

// Prints "out" and "err" and records where its standard streams lead.
constexpr const char *kTalker =
    "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo out; echo err >&2; "
    "echo \"$fds\" > /tmp/fds";

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> v;
    for (size_t b = 0; b < text.size();) {
        size_t e = text.find('\n', b);
        v.push_back(text.substr(b, e - b));
        b = e == std::string::npos ? text.size() : e + 1;
    }
    return v;
}

bool IsPipe(const std::string &target) {
    return target.rfind("pipe:", 0) == 0;
}

}  // namespace

TEST(ProcPopen, BadArgumentsAreRefused) {
    char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
    char *empty[] = {nullptr};
    struct Case {
        const char *path;
        const char *mode;
        char **argv;
    } cases[] = {
        {"/bin/true", "", argv},   {"/bin/true", "rw", argv},    {"/bin/true", "wr", argv},
        {"/bin/true", "x", argv},  {"/bin/true", "rx", argv},    {"/bin/true", "R", argv},
        {"/bin/true", "e", argv},  {"/bin/true", "EB", argv},    {"/bin/true", "r ", argv},
        {nullptr, "r", argv},      {"/bin/true", nullptr, argv}, {"/bin/true", "r", nullptr},
        {"/bin/true", "r", empty},
    };
    int fds = CountOpenFds();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode != nullptr ? c.mode : "(null)");
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(VXLIBPopen(c.path, c.mode, c.argv), nullptr);
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    }
    VXLIBErrSet(0, nullptr, 0);
    EXPECT_EQ(VXLIBPopenl(nullptr, "r", nullptr), nullptr);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    VXLIBErrSet(0, nullptr, 0);
    EXPECT_EQ(VXLIBPopenl("/bin/true", nullptr, nullptr), nullptr);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    VXLIBErrSet(0, nullptr, 0);
    EXPECT_EQ(VXLIBPopenl("/bin/true", "rq", nullptr), nullptr);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(CountOpenFds(), fds);
}

// Which of the program's streams reach the pipe, and where the others go.
TEST(ProcPopen, ReadModesConnectTheAskedStreams) {
    struct Case {
        const char *mode;
        const char *text;
        bool outPiped;
        bool errPiped;
    } cases[] = {
        {"r", "out\n", true, false},      {"re", "out\n", true, false},
        {"rE", "err\n", false, true},     {"rB", "out\nerr\n", true, true},
        {"Br", "out\nerr\n", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        FILE *fp = VXLIBPopenl("/bin/sh", c.mode, "-c", kTalker, nullptr);
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(ReadAll(fp), c.text);
        int st = VXLIBPclose(fp);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        std::vector<std::string> fds = Lines(ReadFile("/tmp/fds"));
        ASSERT_EQ(fds.size(), 3u);
        EXPECT_EQ(fds[0], "/dev/null");
        EXPECT_EQ(IsPipe(fds[1]), c.outPiped) << fds[1];
        EXPECT_EQ(IsPipe(fds[2]), c.errPiped) << fds[2];
        if (!c.outPiped) {
            EXPECT_EQ(fds[1], "/dev/null");
        }
        if (!c.errPiped) {
            EXPECT_EQ(fds[2], "/dev/null");
        }
    }
}

TEST(ProcPopen, WriteModeFeedsStandardInput) {
    FILE *fp = VXLIBPopenl("/bin/sh", "w", "-c",
                           "fds=$(readlink /proc/$$/fd/1 /proc/$$/fd/2); cat > /tmp/w.out; "
                           "echo \"$fds\" > /tmp/fds",
                           nullptr);
    ASSERT_NE(fp, nullptr);
    for (int i = 0; i < 1000; ++i) {
        fprintf(fp, "line %d\n", i);
    }
    int st = VXLIBPclose(fp);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    std::vector<std::string> lines = Lines(ReadFile("/tmp/w.out"));
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(lines[999], "line 999");
    EXPECT_EQ(ReadFile("/tmp/fds"), "/dev/null\n/dev/null\n");
}

// Without "e" the parent's end survives an exec of the caller; with "e" it does not.
TEST(ProcPopen, CloseOnExecFollowsTheMode) {
    for (const char *mode : {"r", "re", "w", "we"}) {
        SCOPED_TRACE(mode);
        FILE *fp = VXLIBPopenl("/bin/cat", mode, nullptr);
        ASSERT_NE(fp, nullptr);
        int fl = fcntl(fileno(fp), F_GETFD);
        EXPECT_EQ((fl & FD_CLOEXEC) != 0, std::string(mode).find('e') != std::string::npos);
        EXPECT_EQ(VXLIBPclose(fp), 0);
    }
}

// A caller started with some of its standard streams closed gets its pipe and /dev/null on
// descriptors 0 to 2; the program must still see the pipe on the stream the mode names and
// /dev/null on the others.
TEST(ProcPopen, CallerWithClosedStandardStreams) {
    constexpr const char *kReader =
        "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); cat > /tmp/w.out; "
        "echo \"$fds\" > /tmp/fds";
    struct Case {
        std::vector<int> closed;
        const char *mode;
        const char *text;  // what the pipe carries
        int piped;         // the program's stream on the pipe
    } cases[] = {
        {{0, 1, 2}, "r", "out\n", 1}, {{0, 1}, "rE", "err\n", 2}, {{1, 2}, "rB", "out\nerr\n", 1},
        {{0, 1, 2}, "w", "fed\n", 0}, {{0}, "w", "fed\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " closed " + std::to_string(c.closed.size()));
        RemoveTree("/tmp/fds");
        RemoveTree("/tmp/w.out");
        int st = InChild([&] {
            for (int fd : c.closed) {
                close(fd);
            }
            bool writing = c.mode[0] == 'w';
            FILE *fp = VXLIBPopenl("/bin/sh", c.mode, "-c", writing ? kReader : kTalker, nullptr);
            if (fp == nullptr) {
                return 10;
            }
            if (writing) {
                fputs("fed\n", fp);
                return VXLIBPclose(fp) == 0 ? 0 : 11;
            }
            std::string text = ReadAll(fp);
            if (VXLIBPclose(fp) != 0) {
                return 11;
            }
            int out = open("/tmp/w.out", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            bool ok = out >= 0 &&
                      write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            return ok ? 0 : 12;
        });
        ASSERT_EQ(st, 0);

        EXPECT_EQ(ReadFile("/tmp/w.out"), c.text);
        std::vector<std::string> fds = Lines(ReadFile("/tmp/fds"));
        ASSERT_EQ(fds.size(), 3u);
        for (int fd = 0; fd <= 2; ++fd) {
            bool piped = fd == c.piped || (std::string(c.mode) == "rB" && fd == 2);
            if (piped) {
                EXPECT_TRUE(IsPipe(fds[fd])) << fd << " " << fds[fd];
            } else {
                EXPECT_EQ(fds[fd], "/dev/null") << fd;
            }
        }
    }
}

TEST(ProcPopen, ArgumentsAreNotReparsed) {
    FILE *fp =
        VXLIBPopenl("/usr/bin/printf", "r", "%s|", "a b", "$(touch /tmp/x)", ";", "*", nullptr);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(ReadAll(fp), "a b|$(touch /tmp/x)|;|*|");
    EXPECT_EQ(VXLIBPclose(fp), 0);
    EXPECT_FALSE(FileExists("/tmp/x"));

    // argv[0] is the caller's, not the path.
    char *argv[] = {const_cast<char *>("custom-name"), const_cast<char *>("-c"),
                    const_cast<char *>("echo $0"), nullptr};
    fp = VXLIBPopen("/bin/sh", "r", argv);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(ReadAll(fp), "custom-name\n");
    EXPECT_EQ(VXLIBPclose(fp), 0);
}

TEST(ProcPclose, ReturnsTheRawWaitStatus) {
    FILE *fp = VXLIBPopenl("/bin/sh", "r", "-c", "exit 2", nullptr);
    ASSERT_NE(fp, nullptr);
    int st = VXLIBPclose(fp);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 2);

    fp = VXLIBPopenl("/bin/sh", "r", "-c", "kill -TERM $$", nullptr);
    ASSERT_NE(fp, nullptr);
    st = VXLIBPclose(fp);
    EXPECT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGTERM);

    // A program that cannot be started is seen as one that exited with 127.
    for (const char *mode : {"r", "w"}) {
        fp = VXLIBPopenl("/nonexistent/program", mode, nullptr);
        ASSERT_NE(fp, nullptr);
        st = VXLIBPclose(fp);
        EXPECT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 127);
    }
}

TEST(ProcPclose, RefusesStreamsItDidNotOpen) {
    VXLIBErrSet(0, nullptr, 0);
    EXPECT_EQ(VXLIBPclose(nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);

    FILE *fp = fopen("/tmp/plain", "w");
    ASSERT_NE(fp, nullptr);
    VXLIBErrSet(0, nullptr, 0);
    EXPECT_EQ(VXLIBPclose(fp), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_CLOSE_FAILED);
    // Still open and usable.
    EXPECT_GE(fputs("still open\n", fp), 0);
    EXPECT_EQ(fclose(fp), 0);
    EXPECT_EQ(ReadFile("/tmp/plain"), "still open\n");

    // Closing a stream twice: the second time it is unknown.
    fp = VXLIBPopenl("/bin/true", "r", nullptr);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(VXLIBPclose(fp), 0);
    FILE *again = VXLIBPopenl("/bin/true", "r", nullptr);  // may reuse the same FILE address
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(VXLIBPclose(again), 0);
    VXLIBErrSet(0, nullptr, 0);
    EXPECT_EQ(VXLIBPclose(again), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_CLOSE_FAILED);
}

// A program started by VXLIBPopen holds no copy of the parent's other pipe ends, even those
// without close-on-exec: otherwise the first program would never see the end of its input.
TEST(ProcPopen, ChildHoldsNoOtherPipes) {
    FILE *first = VXLIBPopenl("/bin/sh", "w", "-c", "cat > /tmp/first.out", nullptr);
    ASSERT_NE(first, nullptr);
    struct stat st;
    ASSERT_EQ(fstat(fileno(first), &st), 0);
    std::string firstPipe = "pipe:[" + std::to_string(st.st_ino) + "]";

    FILE *second = VXLIBPopenl("/bin/ls", "r", "-l", "/proc/self/fd/", nullptr);
    ASSERT_NE(second, nullptr);
    std::string listing = ReadAll(second);
    EXPECT_EQ(VXLIBPclose(second), 0);
    EXPECT_NE(listing.find("pipe:["), std::string::npos) << listing;  // its own output pipe
    EXPECT_EQ(listing.find(firstPipe), std::string::npos) << listing;

    // A program still running when the first one is closed must not keep it open either.
    FILE *sleeper = VXLIBPopenl("/bin/sh", "r", "-c", "echo $$; exec sleep 30", nullptr);
    ASSERT_NE(sleeper, nullptr);
    char pidLine[32];
    ASSERT_NE(VXLIBProcFgets(pidLine, sizeof pidLine, sleeper), nullptr);
    fputs("data\n", first);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VXLIBPclose(first), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(ReadFile("/tmp/first.out"), "data\n");
    ASSERT_EQ(kill(atoi(pidLine), SIGTERM), 0);
    int status = VXLIBPclose(sleeper);
    EXPECT_TRUE(WIFSIGNALED(status));
}

// Many threads opening and closing pipes at once: every stream is registered and found again,
// and no descriptor is left behind.
TEST(ProcPopen, ConcurrentOpenAndClose) {
    int fds = CountOpenFds();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < 25; ++i) {
                std::string word = std::to_string(t) + "-" + std::to_string(i);
                FILE *fp = VXLIBPopenl("/bin/echo", "r", word.c_str(), nullptr);
                if (fp == nullptr) {
                    ++failures;
                    continue;
                }
                if (ReadAll(fp) != word + "\n") {
                    ++failures;
                }
                if (VXLIBPclose(fp) != 0) {
                    ++failures;
                }
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(CountOpenFds(), fds);
}

// A child forked while the registry lock is held (by another thread in the middle of an open
// or a close, or, as here, by the forking thread itself) finds it free: its own pipes open.
// The lock is taken directly: a second thread racing fork() would also leave the sanitizer's
// allocator locked in the child, which is not what this is about.
TEST(ProcPopen, ForkedChildIsNotBlockedByAHeldRegistryLock) {
    for (bool library : {true, false}) {
        SCOPED_TRACE(library ? "VXLIBProcFork" : "fork");
        vxlib::PipeRegistryLock();
        pid_t pid = library ? VXLIBProcFork(0) : fork();
        if (pid == 0) {
            FILE *fp = VXLIBPopenl("/bin/true", "r", nullptr);
            _exit(fp != nullptr && VXLIBPclose(fp) == 0 ? 0 : 1);
        }
        vxlib::PipeRegistryUnlock();
        ASSERT_GT(pid, 0);
        int st = 0;
        pid_t r = 0;
        Eventually([&] { return (r = waitpid(pid, &st, WNOHANG)) != 0; }, std::chrono::seconds(10));
        if (r == 0) {
            kill(pid, SIGKILL);
            WaitExit(pid);
            ADD_FAILURE() << "the child waited for the registry lock for 10 s";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
        // the parent's lock is usable again
        FILE *fp = VXLIBPopenl("/bin/true", "r", nullptr);
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(VXLIBPclose(fp), 0);
    }
}

namespace {

std::atomic<int> gSignals{0};
void CountSignal(int) {
    ++gSignals;
}

// Interrupts the calling thread with SIGUSR1 (installed without SA_RESTART) after `delayMs`,
// then writes `data` to `fd` after as long again.
std::thread InterruptThenWrite(int fd, std::string data, int delayMs) {
    struct sigaction sa {};
    sa.sa_handler = CountSignal;
    sigaction(SIGUSR1, &sa, nullptr);
    pthread_t target = pthread_self();
    return std::thread([=] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        if (write(fd, data.data(), data.size()) < 0) {
            ADD_FAILURE() << "write";
        }
    });
}

}  // namespace

TEST(ProcIo, InterruptedCallsAreRetriedAndErrnoKept) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    gSignals = 0;
    std::thread t = InterruptThenWrite(p[1], "abc", 100);
    char buf[16] = {};
    errno = ENOENT;
    EXPECT_EQ(VXLIBProcRead(p[0], buf, sizeof buf), 3);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(buf, "abc");
    t.join();
    EXPECT_EQ(gSignals.load(), 1);

    FILE *fp = fdopen(p[0], "r");
    ASSERT_NE(fp, nullptr);
    t = InterruptThenWrite(p[1], "line\n", 100);
    errno = EEXIST;
    EXPECT_EQ(VXLIBProcFgets(buf, sizeof buf, fp), buf);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_STREQ(buf, "line\n");
    t.join();

    errno = ENOENT;
    EXPECT_EQ(VXLIBProcWrite(p[1], "xy", 2), 2);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(VXLIBProcRead(fileno(fp), buf, 2), 2);
    close(p[1]);
    // End of file and a failing call are told by the result, errno stays the caller's.
    errno = ENOENT;
    EXPECT_EQ(VXLIBProcFgets(buf, sizeof buf, fp), nullptr);
    EXPECT_EQ(VXLIBProcWrite(p[0] + 100, "x", 1), -1);
    EXPECT_EQ(errno, ENOENT);
    fclose(fp);
    signal(SIGUSR1, SIG_DFL);
}

TEST(ProcIo, BadArgumentsAreRefused) {
    char buf[8];
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    FILE *fp = fdopen(p[0], "r");
    ASSERT_NE(fp, nullptr);
    struct Case {
        const char *name;
        bool (*call)(char *, FILE *, int);
    } cases[] = {
        {"fgets null buffer", [](char *, FILE *f, int) { return !VXLIBProcFgets(nullptr, 8, f); }},
        {"fgets size 0", [](char *b, FILE *f, int) { return !VXLIBProcFgets(b, 0, f); }},
        {"fgets size -1", [](char *b, FILE *f, int) { return !VXLIBProcFgets(b, -1, f); }},
        {"fgets null stream", [](char *b, FILE *, int) { return !VXLIBProcFgets(b, 8, nullptr); }},
        {"read fd -1", [](char *b, FILE *, int) { return VXLIBProcRead(-1, b, 8) == -1; }},
        {"read null", [](char *, FILE *, int fd) { return VXLIBProcRead(fd, nullptr, 8) == -1; }},
        {"read 0", [](char *b, FILE *, int fd) { return VXLIBProcRead(fd, b, 0) == -1; }},
        {"write fd -1", [](char *b, FILE *, int) { return VXLIBProcWrite(-1, b, 8) == -1; }},
        {"write null", [](char *, FILE *, int fd) { return VXLIBProcWrite(fd, nullptr, 1) == -1; }},
        {"write 0", [](char *b, FILE *, int fd) { return VXLIBProcWrite(fd, b, 0) == -1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_TRUE(c.call(buf, fp, p[1]));
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    }
    fclose(fp);
    close(p[1]);
}
