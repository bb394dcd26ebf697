// Helpers for tests that run inside the simulated appliance (appliance-run).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vexotest {

// One message captured from "/dev/log".
struct SyslogLine {
    int priority = -1;    // the syslog priority (facility bits removed), -1 when unparsable
    std::string tag;      // the program tag, e.g. "updater"
    std::string message;  // the text after "tag: " or "tag[pid]: "
    std::string raw;
};

std::vector<SyslogLine> SyslogLines();

// Messages reach the capture file through the sandbox's log daemon, a moment after syslog()
// returns, in the order they were sent. The checks below first log a marker and wait for it, so
// they see every message that this process, and every program it has waited for, sent before:
// a negative check never passes merely because a line is late. A message that a program still
// running may send later is an event to wait for with WaitForSyslog.

// Every message captured once all sent so far have arrived.
std::vector<SyslogLine> SyslogLinesSoFar();

// Whether a message sent so far contains `text`.
bool Logged(std::string_view text);

// How many messages sent so far contain `needle`.
int SyslogCountSoFar(std::string_view needle);

// The log-line convention's prefix, "<source file>:<line>", as a regular expression (ECMAScript)
// that matches any source file name: tests match the shape, not the name of a file.
inline constexpr const char *kSourceLine = R"([A-Za-z0-9_+-]+\.(c|cc|cpp):[0-9]+)";

// Whether `message` starts with "<source file>:<line> ".
bool StartsWithSourceLine(const std::string &message);

// Whether a message sent so far is exactly "<source file>:<line> " followed by `text`.
bool LoggedAtSourceLine(std::string_view text);

// Waits until a captured message contains `needle`. Returns the line, or an empty line with
// priority -1 after `timeoutMs`.
SyslogLine WaitForSyslog(std::string_view needle, int timeoutMs = 5000);

// Forgets the messages sent so far (it waits for them to be captured first).
void ClearSyslog();

// All captured messages, one a line, for failure output.
std::string SyslogDump();

std::string ReadFile(const std::string &path);
bool FileExists(const std::string &path);
// Writes `content` to `path` (created or truncated) and gives it `mode`; aborts the test on
// failure.
void WriteFile(const std::string &path, std::string_view content, unsigned mode = 0644);
void MakeDirs(const std::string &path);
void RemoveTree(const std::string &path);

struct RunResult {
    int status = -1;  // exit status, 128 + signal when killed, -1 when it could not start
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs the program `argv[0]` (by path) with standard input from /dev/null and both outputs
// captured; `argv0`, when given, is what the program sees as its own name instead.
RunResult RunProgram(const std::vector<std::string> &argv, const char *argv0 = nullptr);

// The scripted stand-in tool of sim/standins (a tool of another component): installed at
// `path` (in place of what is there), it records its calls and answers with what the test set.
void InstallStandIn(const std::string &path);
// Makes the stand-in at `tool` (its path or file name) answer the call with the arguments
// `option` (joined by "_" as the stand-in joins them, e.g. "version_Vastgrid"; null: any call
// without an answer of its own) with the output `out` on standard output and the exit status
// `status`, or die from SIGKILL when `status` is kStandInKill. It replaces whatever answer the
// call had.
constexpr int kStandInKill = -1;
void StandInAnswer(const std::string &tool, const char *option, int status,
                   std::string_view out = {});
// The files of that answer (path and content), for a server that is written to another way.
struct StandInFile {
    std::string path;
    std::string content;
};
std::vector<StandInFile> StandInAnswerFiles(const std::string &tool, const char *option, int status,
                                            std::string_view out = {});
// The calls recorded so far, one "<path> <arguments>" each.
std::vector<std::string> StandInCalls();
// Forgets the answers and calls.
void StandInReset();

// The build tree's programs (the updater, the stand-in tools).
std::string BinaryPath(std::string_view relative);
std::string SourcePath(std::string_view relative);

// Builds an update package from the folder `sample` (the sample package's by default) into
// `dir`, unpacked as the installer leaves it, with this build's updater and tools.
RunResult MakePackage(std::string_view dir, std::string_view sample = {});

// The files of boot partition 2 (/dev/vexoboot2, mounted read-only at /tmp/look while they are
// read), name -> content; a failure of the test when it cannot be mounted.
std::map<std::string, std::string> BootPartition2Files();

}  // namespace vexotest
