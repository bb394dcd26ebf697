// Waiting for something that will happen: a program still running writes a file, a child
// reaches a lock, a server answers. Never for something that must not happen: a check that a
// message was not logged uses the log's marker (Logged, SyslogCountSoFar in sandbox.h), and a
// check that a file or process stays as it is looks once after the event that could change it.
#pragma once

#include <chrono>
#include <functional>

namespace vexotest {

// Polls `holds` (first at once, then every `every`) until it returns true or `bound` has passed:
// whether it held. The bound is a guard against a hang, never a speed goal: it costs nothing
// when all goes well, so it is generous.
bool Eventually(const std::function<bool()> &holds,
                std::chrono::milliseconds bound = std::chrono::seconds(30),
                std::chrono::milliseconds every = std::chrono::milliseconds(5));

}  // namespace vexotest
