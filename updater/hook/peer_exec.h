// Programs that wait on the passive server of a high-availability pair (rsync to its daemon,
// the cluster tools, the web-API tool), run with a bound (C++ only). A peer that accepts
// connections but never answers would otherwise hold the hook, and the update, for good.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

namespace vexoha {

// The bounds, from what a slow but healthy pair needs: on the simulated pair of a machine
// under heavy load (load average 12 on two cores), the whole pre-update sequence takes some
// 4.3 s, of which rsync's transfers some 0.2 s, crm_node's deliveries up to 1.6 s and the wait
// for the passive server's web-API answer some 1.5 s; no single program there takes more than
// about a second. Each bound is thirty times that at least, and still ends a hook that waits
// on a peer which never answers within a minute or two.
// The cluster tool's queries and requests (--status, --remote-name, --remote-drbdip,
// --send-webapi-to-remote) and crm_node's deliveries.
constexpr int kClusterToolTimeoutMs = 30 * 1000;
// A transfer of the handler copy (some 20 KB) to the passive server's rsync daemon.
constexpr int kRsyncTimeoutMs = 60 * 1000;
// The local web-API tool.
constexpr int kWebApiTimeoutMs = 30 * 1000;
// Programs that work on local files only (cp, sed): they wait on no one, but no child is left
// without a bound.
constexpr int kLocalToolTimeoutMs = 60 * 1000;

// RunBounded's result when the bound passed.
constexpr int kTimedOut = -2;

// Runs `path` with `args` (the program name not repeated) as the run-and-wait operation runs a
// detached program (standard streams on /dev/null, a session of its own, working directory "/",
// PATH alone in the environment, descriptors above 2 closed, priority 0), and waits at most
// `timeoutMs`. The child dies with this process (it is killed when this process ends), and
// when it ends, or the bound passes, whatever is left of its process group is killed too: no
// child outlives the call. With `out`, the child's standard output replaces `*out` (at most
// `outMax` bytes of it). The exit status (0..255; 255 also when the program could not be
// started), -1 when no child could be made, kTimedOut when the bound passed (logged with the
// program's path).
int RunBounded(const char *path, std::initializer_list<const char *> args, int timeoutMs,
               std::string *out = nullptr, size_t outMax = 64 * 1024);

}  // namespace vexoha
