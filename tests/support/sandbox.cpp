#include "tests/support/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/support/eventually.h"

namespace vexotest {

namespace {

constexpr const char *kSyslogCapture = "/sandbox/syslog";

SyslogLine ParseSyslog(const std::string &raw) {
    SyslogLine l;
    l.raw = raw;
    // "<PRI>Mmm dd hh:mm:ss TAG[PID]: MESSAGE" as the C library sends it
    if (raw.size() < 3 || raw[0] != '<') {
        l.message = raw;
        return l;
    }
    size_t close = raw.find('>');
    if (close == std::string::npos) {
        l.message = raw;
        return l;
    }
    // The low three bits are the severity, the rest the facility: 14 is 1 * 8 + 6 and gives 6.
    l.priority = std::atoi(raw.substr(1, close - 1).c_str()) & 7;
    // The stamp takes 15 characters and its blank one more: after "<14>" close is 3, so the tag
    // starts at 20.
    size_t rest = close + 1 + 16;  // the time stamp and its blank
    if (rest > raw.size()) {
        l.message = raw.substr(close + 1);
        return l;
    }
    size_t colon = raw.find(": ", rest);
    if (colon == std::string::npos) {
        l.message = raw.substr(rest);
        return l;
    }
    l.tag = raw.substr(rest, colon - rest);
    // A tag such as "app[12]" is cut to "app"; one without a process id stays whole.
    if (size_t bracket = l.tag.find('['); bracket != std::string::npos) {
        l.tag.resize(bracket);
    }
    l.message = raw.substr(colon + 2);
    return l;
}

}  // namespace

std::vector<SyslogLine> SyslogLines() {
    std::vector<SyslogLine> lines;
    std::ifstream in(kSyslogCapture);
    std::string raw;
    while (std::getline(in, raw)) {
        lines.push_back(ParseSyslog(raw));
    }
    return lines;
}

// Looks from the top of the capture, so a matching line from before the call is found at once.
// When time runs out the result is a default SyslogLine.
SyslogLine WaitForSyslog(std::string_view needle, int timeoutMs) {
    SyslogLine found;
    Eventually(
        [&] {
            for (auto &l : SyslogLines()) {
                if (l.message.find(needle) != std::string::npos) {
                    found = l;
                    return true;
                }
            }
            return false;
        },
        std::chrono::milliseconds(timeoutMs));
    return found;
}

std::vector<SyslogLine> SyslogLinesSoFar() {
    // A forked child starts with a copy of this count; the process id in the marker keeps its
    // markers apart from the parent's.
    static int count = 0;
    // the whole message, so that marker 1 is not taken for marker 10
    std::string marker = "syslog-sync-" + std::to_string(getpid()) + "-" + std::to_string(++count);
    syslog(LOG_INFO, "%s", marker.c_str());
    // It always comes: a long wait costs only when the machine is very busy.
    std::vector<SyslogLine> lines;
    bool arrived = Eventually(
        [&] {
            lines = SyslogLines();
            // Searched from the end, because the marker is among the newest lines.
            for (auto l = lines.rbegin(); l != lines.rend(); ++l) {
                if (l->message == marker) {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(2));
    if (!arrived) {
        ADD_FAILURE() << "the log daemon lost " << marker;
    }
    // The marker's own line is part of the result, and a lost marker still returns the lines of
    // the last look.
    return lines;
}

bool Logged(std::string_view text) {
    return SyslogCountSoFar(text) > 0;
}

namespace {
const std::regex &SourceLinePrefix() {
    static const std::regex prefix(std::string("^") + kSourceLine + " ");
    return prefix;
}
}  // namespace

bool StartsWithSourceLine(const std::string &message) {
    return std::regex_search(message, SourceLinePrefix());
}

bool LoggedAtSourceLine(std::string_view text) {
    for (const auto &l : SyslogLinesSoFar()) {
        std::smatch m;
        // The text has to equal everything after the source-line prefix; a message that merely
        // contains it does not count.
        if (std::regex_search(l.message, m, SourceLinePrefix()) &&
            std::string_view(l.message).substr(static_cast<size_t>(m.length(0))) == text) {
            return true;
        }
    }
    return false;
}

int SyslogCountSoFar(std::string_view needle) {
    int n = 0;
    for (const auto &l : SyslogLinesSoFar()) {
        // Adds one for a matching line, however often the needle occurs in it.
        n += l.message.find(needle) != std::string::npos;
    }
    return n;
}

void ClearSyslog() {
    // Every message sent before the call is in the file first: one still on its way would be
    // taken for a message of what the test does next.
    SyslogLinesSoFar();
    // truncated in place: the log daemon keeps appending to the same file
    ASSERT_EQ(truncate(kSyslogCapture, 0), 0);
}

std::string SyslogDump() {
    std::string all;
    for (auto &l : SyslogLines()) {
        all += l.raw + "\n";
    }
    return all;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool FileExists(const std::string &path) {
    struct stat st;
    // lstat does not follow links, so a link whose target is gone still exists here.
    return lstat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string &path, std::string_view content, unsigned mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    // The mode given to open is cut by the umask and ignored for a file already there; fchmod sets
    // the exact mode in both cases.
    ASSERT_EQ(fchmod(fd, mode), 0);
    close(fd);
}

void MakeDirs(const std::string &path) {
    // Makes each parent in turn: "/a/b" gives "/a", then the whole path once no slash is left. A
    // mkdir that fails because the folder exists is passed over.
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        mkdir(path.substr(0, pos).c_str(), 0755);
        if (pos == std::string::npos) {
            break;
        }
    }
}

void RemoveTree(const std::string &path) {
    RunProgram({"/bin/rm", "-rf", path});
}

// Returns once both outputs are closed and the program has ended, so a background process that
// inherited an output keeps the call waiting.
RunResult RunProgram(const std::vector<std::string> &argv, const char *argv0) {
    RunResult r;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return r;
    }
    Child child([&] {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        // The copies made by dup2 lose the close-on-exec flag, while the pipe ends themselves keep
        // it and vanish at the exec.
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char *> args;
        for (const auto &a : argv) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        const char *path = args[0];
        if (argv0 != nullptr) {
            args[0] = const_cast<char *>(argv0);
        }
        execv(path, args.data());
        // Reached only when execv fails; 127 is also what a shell reports for a command it cannot
        // find.
        return 127;
    });
    // A pipe reports its end only when no write end is open, so the parent's own copies must go
    // before the loop reads.
    close(out[1]);
    close(err[1]);
    if (child.pid() < 0) {
        close(out[0]);
        close(err[0]);
        return r;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buf[4096];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Tests for any event, not just POLLIN: a hang-up without data also has to reach read,
            // whose 0 closes that side.
            if (fds[i].fd >= 0 && fds[i].revents != 0) {
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    close(fds[i].fd);
                    // poll skips negative descriptors, so the other pipe can still be drained.
                    fds[i].fd = -1;
                    --open;
                } else {
                    (i == 0 ? r.out : r.err).append(buf, n);
                }
            }
        }
    }
    // Waited for only after draining: a child blocked on a full pipe could not end.
    r.status = child.Wait();
    return r;
}

namespace {
constexpr const char *kStandInDir = "/tmp/standin";
}

void InstallStandIn(const std::string &path) {
    MakeDirs(path.substr(0, path.rfind('/')));
    // in place of what is there, never through it: a host tool may be a link to another one
    unlink(path.c_str());
    WriteFile(path, ReadFile(SourcePath("sim/standins/scripted_tool.sh")), 0755);
}

std::vector<StandInFile> StandInAnswerFiles(const std::string &tool, const char *option, int status,
                                            std::string_view out) {
    // named as sim/standins/standin_answer.sh looks them up: a "/" in an argument becomes "%"
    std::string key = tool.substr(tool.rfind('/') + 1);
    if (option != nullptr) {
        key += '_';
        for (const char *c = option; *c != '\0'; ++c) {
            key += *c == '/' ? '%' : *c;
        }
    }
    const std::string base = std::string(kStandInDir) + "/" + key;
    return {{base + ".out", std::string(out)},
            {base + ".status", status == kStandInKill ? "kill" : std::to_string(status)}};
}

void StandInAnswer(const std::string &tool, const char *option, int status, std::string_view out) {
    MakeDirs(kStandInDir);
    // each file whole at any time: a program may call the stand-in while the answer changes
    for (const StandInFile &f : StandInAnswerFiles(tool, option, status, out)) {
        WriteFile(f.path + ".new", f.content);
        ASSERT_EQ(rename((f.path + ".new").c_str(), f.path.c_str()), 0) << f.path;
    }
}

std::vector<std::string> StandInCalls() {
    std::vector<std::string> calls;
    std::string path = std::string(kStandInDir) + "/calls";
    if (!FileExists(path)) {
        return calls;
    }
    std::string all = ReadFile(path);
    for (size_t start = 0, end; start < all.size(); start = end + 1) {
        end = all.find('\n', start);
        calls.push_back(all.substr(start, end - start));
    }
    return calls;
}

void StandInReset() {
    // Takes the answers away together with the recorded calls, so a test sets its answers after
    // this.
    RemoveTree(kStandInDir);
}

std::string BinaryPath(std::string_view relative) {
    return std::string(VEXO_BINARY_DIR) + "/" + std::string(relative);
}

std::string SourcePath(std::string_view relative) {
    return std::string(VEXO_SOURCE_DIR) + "/" + std::string(relative);
}

RunResult MakePackage(std::string_view dir, std::string_view sample) {
    return RunProgram({SourcePath("sim/packages/make-package.sh"),
                       sample.empty() ? SourcePath("sim/packages/sample") : std::string(sample),
                       std::string(dir), BinaryPath("tools"), BinaryPath("updater")});
}

std::map<std::string, std::string> BootPartition2Files() {
    constexpr const char *kLook = "/tmp/look";
    std::map<std::string, std::string> files;
    MakeDirs(kLook);
    if (mount("/dev/vexoboot2", kLook, "ext2", MS_RDONLY, nullptr) != 0) {
        ADD_FAILURE() << "cannot mount boot partition 2";
        return files;
    }
    RunResult ls = RunProgram({"/usr/bin/find", kLook, "-type", "f"});
    size_t pos = 0;
    while (pos < ls.out.size()) {
        size_t end = ls.out.find('\n', pos);
        std::string path = ls.out.substr(pos, end - pos);
        // Keys are relative to the partition's root: the 9 characters of the mount point and a
        // slash are dropped, so "/tmp/look/a/b" becomes "a/b". The contents are read here, while
        // the partition is still mounted.
        files[path.substr(std::string(kLook).size() + 1)] = ReadFile(path);
        pos = end + 1;
    }
    umount(kLook);
    return files;
}

}  // namespace vexotest
