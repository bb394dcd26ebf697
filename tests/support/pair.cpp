#include "tests/support/pair.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "tests/support/eventually.h"
#include "updater/updater_util.h"

namespace vexotest {

namespace {

constexpr const char *kPassword = "--password-file=/usr/vexo/vexoha/etc/confsync/rsync.pw";
constexpr const char *kPort = "--port=874";
// how often the waits look (a look at the passive server is a run of rsync)
constexpr auto kPoll = std::chrono::milliseconds(20);

std::string Module(const std::string &module, const std::string &path) {
    return "root@" + PeerAddress() + "::" + module + path;
}

// The buffer allows four output bytes for each input byte plus three, so 10 bytes of text get 43.
// A negative return from the quoting call becomes an empty string.
std::string ShellQuote(std::string_view text) {
    std::string in(text);
    std::string quoted(in.size() * 4 + 3, '\0');
    int n = UPDTShellQuote(in.c_str(), quoted.data(), quoted.size());
    quoted.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return quoted;
}

}  // namespace

std::string PeerAddress() {
    std::string a = ReadFile("/sandbox/peer");
    while (!a.empty() && (a.back() == '\n' || a.back() == ' ')) {
        a.pop_back();
    }
    return a;
}

RunResult PeerRun(std::string_view script, int timeoutMs) {
    static std::atomic<int> serial{0};
    std::string id = "t";  // appended piece by piece: GCC 12 at -O3 misreads "t" + string
    id += std::to_string(getpid());
    id += '-';
    id += std::to_string(++serial);
    MakeDirs("/tmp/peer-control");
    std::string local = "/tmp/peer-control/" + id;
    // 30000 ms gives 31 seconds and 500 ms gives 1. The added second keeps short limits from
    // becoming "timeout 0", which means no limit at all.
    WriteFile(local + ".sh", std::string("exec timeout ") + std::to_string(timeoutMs / 1000 + 1) +
                                 " /bin/sh -c " + ShellQuote(script) + "\n");
    RunResult r;
    // The daemon runs the script before it hands out its result, so the fetch waits for it.
    if (RunProgram({"/usr/bin/rsync", kPort, kPassword, local + ".sh",
                    Module("vexoha_control", "/" + id + ".sh")})
                .status != 0 ||
        RunProgram({"/usr/bin/rsync", kPort, kPassword,
                    Module("vexoha_control", "/" + id + ".result"), local + ".result"})
                .status != 0) {
        return r;
    }
    std::string result = ReadFile(local + ".result");
    // The first line holds the exit status and the rest is the output. Without a newline the
    // status stays -1.
    size_t eol = result.find('\n');
    if (eol == std::string::npos) {
        return r;
    }
    r.status = std::stoi(result.substr(0, eol));
    r.out = result.substr(eol + 1);
    // 124 is how timeout reports an expired limit, so a script that itself exits with 124 looks
    // the same.
    if (r.status == 124) {
        r.status = -1;  // timed out
    }
    return r;
}

std::string PeerReadFile(const std::string &path) {
    RunResult r = PeerRun("cat '" + path + "'");
    return r.status == 0 ? r.out : std::string();
}

void PeerWriteFile(const std::string &path, std::string_view content) {
    MakeDirs("/tmp/peer-control");
    std::string local = "/tmp/peer-control/upload";
    WriteFile(local, content);
    // --ignore-times: rsync's quick check would take a file of the same size written within the
    // same second for the one already there, and leave the old content
    RunProgram({"/usr/bin/rsync", kPort, kPassword, "--mkpath", "--ignore-times", local,
                Module("vexoha_root", path)});
}

void PeerStandInAnswer(const std::string &tool, const char *option, int status,
                       std::string_view out) {
    for (const StandInFile &f : StandInAnswerFiles(tool, option, status, out)) {
        PeerWriteFile(f.path, f.content);
    }
}

bool PeerWaitForCall(std::string_view needle, int timeoutMs) {
    return Eventually(
        [&] { return PeerReadFile("/tmp/standin/calls").find(needle) != std::string::npos; },
        std::chrono::milliseconds(timeoutMs), kPoll);
}

bool WaitForCall(std::string_view needle, int timeoutMs) {
    return Eventually(
        [&] { return ReadFile("/tmp/standin/calls").find(needle) != std::string::npos; },
        std::chrono::milliseconds(timeoutMs), kPoll);
}

bool WaitForFile(const std::string &path, int timeoutMs) {
    return Eventually([&] { return FileExists(path); }, std::chrono::milliseconds(timeoutMs),
                      kPoll);
}

}  // namespace vexotest
