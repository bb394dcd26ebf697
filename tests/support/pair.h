// Helpers for tests that run on the active server of a simulated high-availability pair (the
// pair profile "ha_pair"): commands run on the passive server through its rsync daemon.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/sandbox.h"

namespace vexotest {

// The passive server's address on the replication link.
std::string PeerAddress();

// Runs the shell script `script` on the passive server as root and waits for it: its exit
// status and its output (standard output and error together). Status -1 when it could not be
// run or did not end within `timeoutMs`.
RunResult PeerRun(std::string_view script, int timeoutMs = 30000);

// The content of `path` on the passive server, empty when it cannot be read.
std::string PeerReadFile(const std::string &path);

// Writes `content` to `path` on the passive server (its folder made as needed).
void PeerWriteFile(const std::string &path, std::string_view content);

// Makes a stand-in of the passive server answer as StandInAnswer does on this one.
void PeerStandInAnswer(const std::string &tool, const char *option, int status,
                       std::string_view out = {});

// Waits until the passive server's `/tmp/standin/calls` holds a line containing `needle`.
bool PeerWaitForCall(std::string_view needle, int timeoutMs = 30000);

// The same waits on this server's calls and files.
bool WaitForCall(std::string_view needle, int timeoutMs = 30000);
bool WaitForFile(const std::string &path, int timeoutMs = 30000);

}  // namespace vexotest
