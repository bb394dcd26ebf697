// Small helpers of the rehearsal: running a program, files, text.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "core/file_io.h"
#include "core/owner.h"
#include "core/proc.h"
#include "tools/rehearse/rehearse.h"

namespace rehearse {

pid_t Spawn(const std::vector<std::string> &argv, const std::string &input, int out, int err,
            int deathSignal, const std::vector<int> &cores, bool yield) {
    std::vector<char *> args;
    for (const auto &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) {
        CPU_SET(c, &set);
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    if (deathSignal != 0) {
        prctl(PR_SET_PDEATHSIG, deathSignal);
        if (getppid() != parent) {
            _exit(125);
        }
    }
    // best effort: where they cannot be set, the run only shares the cores with the others
    if (!cores.empty()) {
        sched_setaffinity(0, sizeof set, &set);
    }
    // At any nice value a run still takes turns on a core with the member that shares it; at
    // idle priority it runs only on what the member leaves.
    if (yield) {
        sched_param idle{};
        if (sched_setscheduler(0, SCHED_IDLE, &idle) != 0) {
            setpriority(PRIO_PROCESS, 0, 19);
        }
    }
    int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(args[0], args.data());
    _exit(127);
}

ProcResult RunCapture(const std::vector<std::string> &argv, const std::string &input) {
    ProcResult r;
    vxlib::Pipe out, err;
    if (!out.Open() || !err.Open()) {
        return r;
    }
    pid_t pid = Spawn(argv, input, out.writeEnd.Get(), err.writeEnd.Get());
    if (pid < 0) {
        return r;
    }
    out.writeEnd.Reset();
    err.writeEnd.Reset();
    // Both pipes as they fill, not one read to its end after the other: a child that fills the
    // pipe not yet read would wait for us forever.
    pollfd fds[2] = {{out.readEnd.Get(), POLLIN, 0}, {err.readEnd.Get(), POLLIN, 0}};
    std::string *to[2] = {&r.out, &r.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buf[8192];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                to[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    r.status = VXLIBProcExitCode(st, VXLIB_EXIT_AS_SHELL);
    return r;
}

std::vector<std::string> Split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        parts.emplace_back(text.substr(start, at - start));
        if (at == std::string_view::npos) {
            return parts;
        }
        start = at + 1;
    }
}

bool IsDir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void MakeDirs(const std::string &path) {
    std::string sofar;
    for (const std::string &part : Split(path, '/')) {
        if (part.empty()) {
            sofar += sofar.empty() ? "/" : "";
            continue;
        }
        sofar += (sofar.empty() || sofar.back() == '/' ? "" : "/") + part;
        mkdir(sofar.c_str(), 0755);
    }
}

bool ReadFile(const std::string &path, std::string *out) {
    vxlib::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd && vxlib::ReadAll(fd.Get(), out, SIZE_MAX);
}

bool WriteFile(const std::string &path, std::string_view content) {
    vxlib::Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    return fd && vxlib::WriteAll(fd.Get(), content.data(), content.size()) && fd.Close() == 0;
}

std::string Utf8(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    std::u16string wide(text.size() + 1, u'\0');
    u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &len, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) {
        return std::string();
    }
    std::string back(static_cast<size_t>(len) * 3 + 1, '\0');
    int32_t outLen = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(back.data(), static_cast<int32_t>(back.size()), &outLen, wide.data(), len, &status);
    if (U_FAILURE(status)) {
        return std::string();
    }
    back.resize(static_cast<size_t>(outLen));
    return back;
}

std::string HtmlEscape(std::string_view text) {
    std::string out;
    for (char c : Utf8(text)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // control characters other than blanks never reach the page
                if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
                    out += "\xEF\xBF\xBD";
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string Trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) {
        return std::string();
    }
    size_t e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::string FormatSeconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fs", s);
    return buf;
}

std::string Pad(const std::string &s, size_t n) {
    return s.size() >= n ? s : s + std::string(n - s.size(), ' ');
}

std::vector<std::string> HooksSeen(const Step &s) {
    // a hook runs in a child of the dispatcher and says so only through what it does
    static const struct {
        const char *hook;
        bool call;  // found among the calls of tools, else among the log lines
        const char *text;
    } kEvidence[] = {
        {"AnalyzeVirtualizationCluster", true, "vexocccupgradeprepare"},
        {"SyncHAUpdtPreHandler", true, "/usr/vexo/vexoha/sbin/vexoha --status"},
        {"SyncHALegacyHandlers", true,
         "/var/packages/HighAvailability/target/sbin/vexoha --status"},
        {"CopyHARemoteDiskInfo", false, "/tmp/ha/info_hd.remote"},
        {"UpdateVexoPKIVaultKey", false, "execute hook action for version: 23722"},
        {"SyncKPTISetting", false, "Start synchronizing KPTI setting"},
        {"RollbackVirtualizationPrepare", false, "rollback upgrade prepare"},
    };
    std::vector<std::string> seen;
    for (const auto &e : kEvidence) {
        const auto &where = e.call ? s.calls : s.log;
        for (const auto &line : where) {
            if (line.find(e.text) != std::string::npos) {
                seen.push_back(e.hook);
                break;
            }
        }
    }
    return seen;
}

}  // namespace rehearse
