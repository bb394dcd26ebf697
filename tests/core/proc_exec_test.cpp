// Forking with child setup and run-and-wait, checked against the child's real state: the test
// program doubles as a probe that reports its working directory, environment, descriptors,
// session and priority into a file.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/file_lock.h"
#include "core/proc.h"
#include "tests/support/child.h"
#include "tests/support/eventually.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

// Marks a probe run. ProbeMain looks for it in args[1] only, so whoever starts the probe passes it
// first after the program name, then the report file and optionally the exit status.
constexpr const char *kProbeFlag = "--vx-proc-probe";

// Gives an empty string when the link cannot be read, so a comparison with an expected target
// fails instead of reading stale bytes. readlink() adds no terminating NUL, which is why the
// string is built from the returned length.
std::string Link(const std::string &path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

// Runs before main when the program is started as "<self> --vx-proc-probe <out>": writes the
// process's state as "key=value" lines to <out> and exits.
__attribute__((constructor)) void ProbeMain() {
    // A constructor without parameters is handed no argv, so the arguments come from
    // /proc/self/cmdline, where each one ends in a NUL byte.
    std::string cmdline = ReadFile("/proc/self/cmdline");
    std::vector<std::string> args;
    // "a\0b\0" has size 4: b goes 0, 2, 4 and yields "a" and "b" with no empty entry after the
    // last NUL. An empty argument in the middle is kept as an empty string, so later positions do
    // not shift.
    for (size_t b = 0; b < cmdline.size();) {
        size_t e = cmdline.find('\0', b);
        if (e == std::string::npos) {
            e = cmdline.size();
        }
        args.push_back(cmdline.substr(b, e - b));
        b = e + 1;
    }
    // The ordinary start of the test program returns here and goes on to main; args[2] may be used
    // below because of the size check.
    if (args.size() < 3 || args[1] != kProbeFlag) {
        return;
    }
    std::string out;
    char cwd[4096];
    out += "cwd=" + std::string(getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
    out += "pid=" + std::to_string(getpid()) + "\n";
    out += "ppid=" + std::to_string(getppid()) + "\n";
    out += "sid=" + std::to_string(getsid(0)) + "\n";
    errno = 0;
    out += "nice=" + std::to_string(getpriority(PRIO_PROCESS, 0)) + "\n";
    for (char **e = environ; *e != nullptr; ++e) {
        out += "env=" + std::string(*e) + "\n";
    }
    DIR *d = opendir("/proc/self/fd");
    if (d != nullptr) {
        while (dirent *ent = readdir(d)) {
            // Reading the directory takes a descriptor of its own. It is left out, as otherwise a
            // child with only its standard streams would still report one more.
            if (ent->d_name[0] == '.' || atoi(ent->d_name) == dirfd(d)) {
                continue;
            }
            out += "fd" + std::string(ent->d_name) + "=" +
                   Link(std::string("/proc/self/fd/") + ent->d_name) + "\n";
        }
        closedir(d);
    }
    // Opened only after the descriptors have been listed, so the report file does not appear in
    // its own report.
    int fd = open(args[2].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd >= 0) {
        if (write(fd, out.data(), out.size()) < 0) {
            _exit(2);
        }
        close(fd);
    }
    // The optional fourth argument is the exit status: "9" gives 9, none gives 0. _exit() ends the
    // process here, before main can run any tests.
    _exit(args.size() > 3 ? atoi(args[3].c_str()) : 0);
}

// The link holds an absolute path, so the program is still found from a child that has changed its
// directory.
std::string SelfPath() {
    return Link("/proc/self/exe");
}

// Reads a report back. A multimap is needed because "env" occurs once for each environment
// variable.
std::multimap<std::string, std::string> ParseProbe(const std::string &path) {
    std::multimap<std::string, std::string> m;
    std::string text = ReadFile(path);
    for (size_t b = 0; b < text.size();) {
        size_t e = text.find('\n', b);
        // For a last line without a newline e is npos, and the oversized length makes substr()
        // take the rest of the text.
        std::string line = text.substr(b, e - b);
        // Split at the first '=' only: "env=PATH=/usr/bin:/bin" gives the key "env" and the value
        // "PATH=/usr/bin:/bin".
        size_t eq = line.find('=');
        m.emplace(line.substr(0, eq), line.substr(eq + 1));
        b = e == std::string::npos ? text.size() : e + 1;
    }
    return m;
}

std::string One(const std::multimap<std::string, std::string> &m, const std::string &key) {
    auto it = m.find(key);
    return it == m.end() ? "<none>" : it->second;
}

// Equal keys keep their insertion order in a multimap, so the values come in the order of the
// report.
std::vector<std::string> All(const std::multimap<std::string, std::string> &m,
                             const std::string &key) {
    std::vector<std::string> v;
    for (auto [b, e] = m.equal_range(key); b != e; ++b) {
        v.push_back(b->second);
    }
    return v;
}

// Waits until a detached child has written `path`: not only there (it is made before it is
// written) but not empty.
bool WaitForFile(const std::string &path) {
    return Eventually([&] { return FileExists(path) && !ReadFile(path).empty(); });
}

// Two ways to a child set up by `flags` that runs the probe: the run-and-wait operation, and
// the plain fork with the child exec'ing by itself. Both give the probe's exit status.
struct Runner {
    const char *name;
    // The status is a string because it travels on the probe's command line; the result is the
    // same number read back as an exit status.
    int (*run)(int flags, const std::string &out, const char *status);
};

int RunByExecl(int flags, const std::string &out, const char *status) {
    // No program name is passed. The probe finds its flag in args[1], so VXLIBExecl itself puts an
    // argv[0] in front of these arguments.
    return VXLIBExecl(SelfPath().c_str(), flags, kProbeFlag, out.c_str(), status, nullptr);
}

int RunByFork(int flags, const std::string &out, const char *status) {
    // Looked up before the fork, so the child has nothing left to do but exec.
    std::string self = SelfPath();
    int pid = VXLIBProcFork(flags);
    if (pid == 0) {
        execl(self.c_str(), self.c_str(), kProbeFlag, out.c_str(), status, nullptr);
        // 255 is also what the run-and-wait calls report for a failed exec, so both runners fail
        // alike. Without the _exit() the child would run on into the test's own code.
        _exit(255);
    }
    if (pid < 0) {
        return -1;
    }
    return WaitExit(pid);
}

constexpr Runner kRunners[] = {{"VXLIBExecl", RunByExecl}, {"VXLIBProcFork", RunByFork}};

}  // namespace

// The three flag sets of the system, each checked in the child it produced.
TEST(ProcChildSetup, FlagSetsShapeTheChild) {
    struct Case {
        // The rows differ by single bits: 0xab is 0xbb without 0x10 and stays in the caller's
        // directory, 0xb3 is 0xbb without 0x08 and keeps the whole environment.
        int flags;
        bool cwdRoot;
        bool envPathOnly;
    } cases[] = {{0xbb, true, true}, {0xab, false, true}, {0xb3, true, false}};
    // The caller first gets a directory, a variable and a priority that differ from what a fully
    // set up child should show, so a setting that was merely inherited is noticed.
    MakeDirs("/tmp/work");
    ASSERT_EQ(chdir("/tmp/work"), 0);
    setenv("PATH", "/usr/bin:/bin", 1);
    setenv("VX_MARK", "kept", 1);
    ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 7), 0);
    for (const Runner &r : kRunners) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(r.name) + " " + std::to_string(c.flags));
            // The name carries the flags in decimal, 0xbb giving /tmp/probe.187. Both runners
            // write the same file, and the probe truncates it on opening.
            std::string out = "/tmp/probe." + std::to_string(c.flags);
            ASSERT_EQ(r.run(c.flags, out, "9"), 9);
            auto m = ParseProbe(out);
            EXPECT_EQ(One(m, "cwd"), c.cwdRoot ? "/" : "/tmp/work");
            std::vector<std::string> env = All(m, "env");
            if (c.envPathOnly) {
                EXPECT_EQ(env, std::vector<std::string>{"PATH=/usr/bin:/bin"});
            } else {
                EXPECT_NE(std::find(env.begin(), env.end(), "VX_MARK=kept"), env.end());
            }
            for (const char *fd : {"fd0", "fd1", "fd2"}) {
                EXPECT_EQ(One(m, fd), "/dev/null") << fd;
            }
            // A process whose session id equals its own process id leads that session.
            EXPECT_EQ(One(m, "sid"), One(m, "pid"));
            EXPECT_EQ(One(m, "nice"), "0");
        }
    }
    // Without PATH there is no PATH to keep.
    unsetenv("PATH");
    for (const Runner &r : kRunners) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.run(PROC_ENV_PATH_ONLY, "/tmp/probe.nopath", "0"), 0);
        EXPECT_TRUE(All(ParseProbe("/tmp/probe.nopath"), "env").empty());
    }
    setenv("PATH", "/usr/bin:/bin", 1);
    // Tests share one process, so the directory, PATH and priority are put back for those that
    // follow. Going from 7 down to 0 needs privilege.
    setpriority(PRIO_PROCESS, 0, 0);
    ASSERT_EQ(chdir("/"), 0);
}

// Without any flag the child keeps everything of the parent; PROC_CLOSE_FDS leaves it only its
// standard streams.
TEST(ProcChildSetup, NoFlagsKeepsTheParentsStateCloseFdsDoesNot) {
    int fd = open("/dev/zero", O_RDONLY);  // inheritable on purpose
    // Descriptors 0 to 2 must be taken already; a lower number here would be one of the standard
    // streams, which PROC_CLOSE_FDS leaves open.
    ASSERT_GE(fd, 3);
    ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 5), 0);
    for (const Runner &r : kRunners) {
        SCOPED_TRACE(r.name);
        std::string out = "/tmp/probe.0";
        ASSERT_EQ(r.run(0, out, "0"), 0);
        auto m = ParseProbe(out);
        EXPECT_NE(One(m, "sid"), One(m, "pid"));
        EXPECT_EQ(One(m, "fd" + std::to_string(fd)), "/dev/zero");
        // Holds only while the test program's own output does not go to /dev/null, since the child
        // inherits it.
        EXPECT_NE(One(m, "fd1"), "/dev/null");
        EXPECT_EQ(One(m, "nice"), "5");

        ASSERT_EQ(r.run(PROC_CLOSE_FDS, out, "0"), 0);
        m = ParseProbe(out);
        EXPECT_EQ(One(m, "fd" + std::to_string(fd)), "<none>");
        for (const auto &[key, target] : m) {
            // rfind() from position 0 is a prefix test. For "fd12" the number after the prefix is
            // 12, which would fail the limit of 2.
            if (key.rfind("fd", 0) == 0) {
                EXPECT_LE(atoi(key.c_str() + 2), 2) << key << " -> " << target;
            }
        }
    }
    setpriority(PRIO_PROCESS, 0, 0);
    close(fd);
}

TEST(ProcExec, ExitStatuses) {
    EXPECT_EQ(VXLIBExec("/bin/sh", "-c", "exit 3", nullptr, nullptr), 3);
    EXPECT_EQ(VXLIBExec("/bin/true", nullptr, nullptr, nullptr, nullptr), 0);
    // A null argument ends the list: "x" is never passed on.
    EXPECT_EQ(VXLIBExec("/bin/sh", "-c", "[ \"$0\" = /bin/sh ]", nullptr, "x"), 0);
    // sh -c takes the first argument after the script as $0, so "a" is not counted and $# is 1.
    EXPECT_EQ(VXLIBExec("/bin/sh", "-c", "exit $#", "a", "b"), 1);
    // An exec failure looks like a program that exits with 255.
    EXPECT_EQ(VXLIBExec("/nonexistent/program", nullptr, nullptr, nullptr, nullptr), 255);
    // An empty path and a directory get as far as the exec and fail there, unlike the null path
    // below, which is refused with -1.
    EXPECT_EQ(VXLIBExec("", nullptr, nullptr, nullptr, nullptr), 255);
    EXPECT_EQ(VXLIBExec("/tmp", nullptr, nullptr, nullptr, nullptr), 255);

    // The error is cleared first so that a value left by an earlier call cannot satisfy the check.
    VXLIBErrSet(0, nullptr, 0);
    // A program killed by a signal has no exit status to return, so the result is -1 with an error
    // set.
    EXPECT_EQ(VXLIBExec("/bin/sh", "-c", "kill -9 $$", nullptr, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_EXEC_FAILED);

    VXLIBErrSet(0, nullptr, 0);
    EXPECT_EQ(VXLIBExec(nullptr, "x", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
}

// Arguments reach the program as they are: no shell re-parses them.
TEST(ProcExecl, ArgumentsAreNotReparsed) {
    // The "sh" after the script becomes $0, leaving four arguments in "$@". The empty one shows as
    // the second '|' at the end of the output.
    ASSERT_EQ(
        VXLIBExecl("/bin/sh", PROC_FLAGS_DETACHED, "-c", "printf '%s|' \"$@\" > /tmp/args.out",
                   "sh", "a b", "$(touch /tmp/x)", ";", "", nullptr),
        0);
    EXPECT_EQ(ReadFile("/tmp/args.out"), "a b|$(touch /tmp/x)|;||");
    EXPECT_FALSE(FileExists("/tmp/x"));
}

// A SIGCHLD disposition that reaps children by itself would hide the exit status; it is lifted
// for the call and restored exactly.
TEST(ProcExecl, ChildReapingDispositionIsLiftedAndRestored) {
    struct Case {
        const char *name;
        void (*handler)(int);
        int flags;
    } cases[] = {
        {"SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
        {"SA_NOCLDWAIT|SA_RESTART", SIG_DFL, SA_NOCLDWAIT | SA_RESTART},
        {"SIG_IGN", SIG_IGN, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct sigaction sa {};
        sa.sa_handler = c.handler;
        sa.sa_flags = c.flags;
        ASSERT_EQ(sigaction(SIGCHLD, &sa, nullptr), 0);

        // Had the kernel reaped the child by itself, waiting would find no child and the 7 would
        // be lost.
        EXPECT_EQ(VXLIBExecl("/bin/sh", 0xbb, "-c", "exit 7", nullptr), 7);
        char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                        const_cast<char *>("exit 6"), nullptr};
        EXPECT_EQ(VXLIBExecv("/bin/sh", argv, 1), 6);

        struct sigaction now {};
        ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, c.handler);
        // Compares just the flags the cases use, as the system may report others of its own.
        EXPECT_EQ(now.sa_flags & (SA_NOCLDWAIT | SA_RESTART), c.flags);
    }
    // A disposition left behind would take the exit statuses away from later tests.
    signal(SIGCHLD, SIG_DFL);
}

TEST(ProcExecv, WaitsOrStartsDetached) {
    std::string self = SelfPath();
    MakeDirs("/tmp/work");
    ASSERT_EQ(chdir("/tmp/work"), 0);
    std::string out = "/tmp/probe.v";
    // The array only points into self and out, so both strings have to live until the last call
    // that uses it.
    char *argv[] = {const_cast<char *>(self.c_str()), const_cast<char *>(kProbeFlag),
                    const_cast<char *>(out.c_str()), const_cast<char *>("5"), nullptr};
    EXPECT_EQ(VXLIBExecv(self.c_str(), argv, 1), 5);
    auto m = ParseProbe(out);
    for (const char *fd : {"fd0", "fd1", "fd2"}) {
        EXPECT_EQ(One(m, fd), "/dev/null") << fd;
    }
    EXPECT_EQ(One(m, "cwd"), "/tmp/work");
    EXPECT_EQ(One(m, "ppid"), std::to_string(getpid()));

    std::string detached = "/tmp/probe.detached";
    argv[2] = const_cast<char *>(detached.c_str());
    // With 0 as the last argument the call answers for the start alone: it returns 0 although the
    // probe still exits with 5.
    EXPECT_EQ(VXLIBExecv(self.c_str(), argv, 0), 0);
    ASSERT_TRUE(WaitForFile(detached));
    m = ParseProbe(detached);
    EXPECT_NE(One(m, "ppid"), std::to_string(getpid()));
    ASSERT_EQ(chdir("/"), 0);

    EXPECT_EQ(VXLIBExecv("/nonexistent", argv, 1), 255);
}

TEST(ProcExecv, BadArgumentsAreRefused) {
    char *empty[] = {nullptr};
    char *argv[] = {const_cast<char *>("true"), nullptr};
    struct Case {
        const char *path;
        char **argv;
    } cases[] = {{nullptr, argv}, {"/bin/true", nullptr}, {"/bin/true", empty}};
    // The three ways to have no program: a null path, a null list, and a list whose first entry is
    // already null.
    for (const Case &c : cases) {
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(VXLIBExecv(c.path, c.argv, 1), -1);
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
        EXPECT_EQ(VXLIBExecv(c.path, c.argv, 0), -1);
    }
}

// The grandchild of the double fork is no child of ours and leads its own session; the parent
// learns only that the intermediate child went away cleanly.
TEST(ProcFork, DaemonDetachesTheGrandchild) {
    // Taken before the fork, as the grandchild compares it with its own parent.
    pid_t parent = getpid();
    int r = VXLIBProcFork(PROC_DAEMON | PROC_SETSID | PROC_CHDIR_ROOT);
    if (r == 0) {
        // Three yes/no answers as digits: child of the test process, leader of its session,
        // working in "/". The wanted "0 1 1" means no, yes, yes.
        std::string s = std::to_string(getppid() == parent) + " " +
                        std::to_string(getsid(0) == getpid()) + " " +
                        std::to_string(Link("/proc/self/cwd") == "/");
        int fd = open("/tmp/daemon.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write(fd, s.data(), s.size()) < 0) {
            _exit(1);
        }
        _exit(0);
    }
    // 0 is returned in the grandchild and 1 in the caller, which never learns the grandchild's
    // process id.
    EXPECT_EQ(r, 1);
    ASSERT_TRUE(WaitForFile("/tmp/daemon.out"));
    EXPECT_EQ(ReadFile("/tmp/daemon.out"), "0 1 1");
    // Nothing is left for us to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    // Run-and-wait with PROC_DAEMON only starts the program.
    EXPECT_EQ(VXLIBExecl("/bin/sh", PROC_DAEMON | PROC_STDIO_NULL, "-c",
                         "sleep 0.2; echo done > /tmp/daemon.execl", nullptr),
              0);
    // The program sleeps 0.2 s before it writes, so a missing file here shows that the call did
    // not wait for it.
    EXPECT_FALSE(FileExists("/tmp/daemon.execl"));
    ASSERT_TRUE(WaitForFile("/tmp/daemon.execl"));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ProcFork, PlainForkReturnsTheChild) {
    int pid = VXLIBProcFork(0);
    if (pid == 0) {
        _exit(4);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 4);
}

// Buffered output of the parent is written once, not once more by the child.
TEST(ProcFork, BufferedOutputIsNotDuplicated) {
    // A stream on a regular file is fully buffered, so despite its newline the text could still be
    // in memory at the fork. The child has to leave by exit(), as _exit() would flush nothing and
    // the test would prove nothing.
    FILE *fp = fopen("/tmp/buffered.out", "w");
    ASSERT_NE(fp, nullptr);
    fputs("once\n", fp);
    int pid = VXLIBProcFork(0);
    if (pid == 0) {
        exit(0);  // flushes the child's copy of the stream
    }
    WaitExit(pid);
    fclose(fp);
    EXPECT_EQ(ReadFile("/tmp/buffered.out"), "once\n");
}

TEST(ProcFork, ChildReleasesTheNamedLocks) {
    MakeDirs(VXLIB_LOCK_DIR);
    ASSERT_EQ(VXLIBFileLock(VXLIB_LOCK_HOST | LOCK_EX, 0), 0);
    // With 0 in the list, the locks have to be gone from the child even when no flag asks for it.
    for (int flags : {int{PROC_RELEASE_LOCKS}, int{PROC_CLOSE_FDS}, 0}) {
        SCOPED_TRACE(flags);
        int pid = VXLIBProcFork(flags);
        if (pid == 0) {
            // Counts what is left of the locks in two places, the table, which ends at an entry
            // with bit 0, and the open descriptors. The count is the exit status, so 0 means
            // nothing was inherited.
            int held = 0;
            for (VXLIBFileLockEntry *e = VXLIBFileLockTableGet(); e->bit != 0; ++e) {
                held += e->stream != nullptr || e->count != 0;
            }
            DIR *d = opendir("/proc/self/fd");
            while (dirent *ent = d != nullptr ? readdir(d) : nullptr) {
                held += Link(std::string("/proc/self/fd/") + ent->d_name).find("lock_host") !=
                        std::string::npos;
            }
            _exit(held);
        }
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitExit(pid), 0);
    }
    // The parent still holds its lock.
    bool parentHolds = false;
    // Looks at the table in the parent after three children have dropped their copies; their
    // release must not have reached this process.
    for (VXLIBFileLockEntry *e = VXLIBFileLockTableGet(); e->bit != 0; ++e) {
        parentHolds |= e->bit == VXLIB_LOCK_HOST && e->stream != nullptr;
    }
    EXPECT_TRUE(parentHolds);
    EXPECT_EQ(VXLIBFileUnlock(VXLIB_LOCK_HOST), 0);
}

TEST(ProcForkCloseIO, ChildHasNullStreams) {
    int pid = VXLIBProcForkCloseIO();
    if (pid == 0) {
        // The exit status is the number of standard streams that lead elsewhere, 0 to 3.
        int bad = 0;
        for (int fd = 0; fd <= 2; ++fd) {
            bad += Link("/proc/self/fd/" + std::to_string(fd)) != "/dev/null";
        }
        _exit(bad);
    }
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 0);
}

// Threads running programs at the same time each get their own program's status.
TEST(ProcExec, ConcurrentRunsKeepTheirStatuses) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 20; ++i) {
                // Thread t uses t * 20 to t * 20 + 19, so the 80 runs have the distinct statuses 0
                // to 79. A status handed to the wrong thread is therefore noticed, and each fits
                // an exit status.
                std::string code = "exit " + std::to_string(t * 20 + i);
                if (VXLIBExec("/bin/sh", "-c", code.c_str(), nullptr, nullptr) != t * 20 + i) {
                    ++wrong;
                }
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// When no process can be created every operation says so: run as a user whose process limit is
// already reached.
TEST(ProcFork, FailuresAreReported) {
    // Done in a child because the dropped user id and the lowered limit could not be taken back in
    // the test process.
    int failures = InChild([] {
        struct rlimit none = {0, 0};
        // The user is changed first, since the process limit does not bind a privileged process.
        // Lowering the limit afterwards needs no privilege.
        if (setresuid(65534, 65534, 65534) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0) {
            return 100;
        }
        int failed = 0;
        VXLIBErrSet(0, nullptr, 0);
        // Each check owns one bit, so the result names the failed ones: 5 would be 1 + 4, this
        // check and the VXLIBExec one. Bit 7 is the highest an exit status can carry.
        failed |= (VXLIBProcFork(0) != -1 || VXLIBErrGet() != ERR_FORK_FAILED) << 0;
        VXLIBErrSet(0, nullptr, 0);
        failed |= (VXLIBProcFork(PROC_DAEMON) != -1 || VXLIBErrGet() != ERR_FORK_FAILED) << 1;
        VXLIBErrSet(0, nullptr, 0);
        // The run-and-wait calls report ERR_EXEC_FAILED for the same cause that the plain fork
        // reports as ERR_FORK_FAILED.
        failed |= (VXLIBExec("/bin/true", nullptr, nullptr, nullptr, nullptr) != -1 ||
                   VXLIBErrGet() != ERR_EXEC_FAILED)
                  << 2;
        VXLIBErrSet(0, nullptr, 0);
        failed |= (VXLIBExecl("/bin/true", PROC_DAEMON, nullptr) != -1 ||
                   VXLIBErrGet() != ERR_EXEC_FAILED)
                  << 3;
        char *argv[] = {const_cast<char *>("/bin/true"), nullptr};
        failed |= (VXLIBExecv("/bin/true", argv, 1) != -1) << 4;
        failed |= (VXLIBExecv("/bin/true", argv, 0) != -1) << 5;
        failed |= (VXLIBProcForkCloseIO() != -1) << 6;
        int fds = 0;
        // Open descriptors are added up before the failing VXLIBPopenl and subtracted after it, so
        // anything but 0 means the count changed. That shares bit 7 with the call's own check.
        for (int fd = 0; fd < 256; ++fd) {
            fds += fcntl(fd, F_GETFD) >= 0;
        }
        VXLIBErrSet(0, nullptr, 0);
        failed |=
            (VXLIBPopenl("/bin/true", "r", nullptr) != nullptr || VXLIBErrGet() != ERR_FORK_FAILED)
            << 7;
        for (int fd = 0; fd < 256; ++fd) {
            fds -= fcntl(fd, F_GETFD) >= 0;
        }
        failed |= (fds != 0) << 7;  // no pipe end left behind
        return failed;
    });
    EXPECT_EQ(failures, 0) << "bit mask of the failed checks";
    std::string m = WaitForSyslog("fork error, errno=").message;
    EXPECT_TRUE(StartsWithSourceLine(m)) << m;
}
