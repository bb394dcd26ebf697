// The pre-update hooks of a high-availability pair, run directly in the order of the hook table
// on the active server of the simulated pair (profile ha_pair; ha_pre_hooks_bench.sh runs it
// there): SyncHAUpdtPreHandler, SyncHALegacyHandlers (one of the two acts, by layout),
// CopyHARemoteDiskInfo, SyncKPTISetting. The argument is the layout: 0 system, 1 package.
//
// BM_PreHooks times the sequence as it is, with each hook's mean in the counters.
// BM_PreHooksWaiting runs it with the programs that talk to the passive server (rsync and
// crm_node) behind a timing wrapper and reports the share of the sequence spent waiting for the
// peer: those programs' run times plus the mitigation hook's wait for the passive server's answer
// (from the end of its request to the end of the hook). Each wrapper is a shell of its own, so
// that run is a little slower than BM_PreHooks; its start-up counts on neither side.
#include <sys/mount.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ha/ha.h"
#include "updater/hook/pre_lib_ha.h"

namespace {

constexpr const char *kWork = "/tmp/bench";
constexpr const char *kTrace = "/tmp/bench/trace";

struct Hook {
    const char *name;
    int (*run)();
};
constexpr Hook kHooks[] = {
    {"UpdtPre_ms", SyncHAUpdtPreHandler},
    {"Legacy_ms", SyncHALegacyHandlers},
    {"DiskInfo_ms", CopyHARemoteDiskInfo},
    {"KPTI_ms", SyncKPTISetting},
};
constexpr int kHookCount = sizeof kHooks / sizeof kHooks[0];
constexpr int kKptiHook = 3;

// The programs that talk to the passive server, as the hooks run them.
constexpr const char *kPeerPrograms[] = {"/usr/bin/rsync", "/usr/bin/crm_node",
                                         "/usr/local/bin/crm_node"};

bool Shell(const std::string &command) {
    return std::system(command.c_str()) == 0;
}

int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);  // the clock `date +%s%N` reads in the wrappers
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Runs `script` on the passive server and waits for it (through its rsync daemon's control
// module, as the tests do).
bool OnPeer(const std::string &script) {
    static int serial = 0;
    std::string id = "bench" + std::to_string(++serial);
    std::ofstream(std::string(kWork) + "/" + id + ".sh") << script << "\n";
    std::string rsync = "rsync --port=874 --password-file=/usr/vexo/vexoha/etc/confsync/rsync.pw ";
    std::string peer = "root@$(cat /sandbox/peer)::vexoha_control/";
    return Shell(rsync + kWork + "/" + id + ".sh " + peer + id + ".sh") &&
           Shell(rsync + peer + id + ".result " + kWork + "/" + id + ".result >/dev/null");
}

// The pair as an update finds it: the passive server has its package and is in standby, so the
// update-wait case that every round starts there ends after its tenth pass (a hundredth of a
// second each here) instead of piling up.
bool PreparePair() {
    static bool ready = false;
    if (!ready) {
        ready = Shell(std::string("mkdir -p ") + kWork) &&
                Shell("echo 'disk info of the peer' >/tmp/ha/info_hd.remote") &&
                OnPeer(
                    "echo 100 >/sandbox/timewarp; echo package >/upd@te.pat; "
                    "mkdir -p /tmp/standin; printf 'Node vexo-b: standby\\nOnline: [ vexo-a "
                    "vexo-b ]\\n' >/tmp/standin/crm_mon_-1.out");
    }
    return ready;
}

void SetLayout(int package) {
    Shell(package ? "mkdir -p /var/packages/HighAvailability && echo 'version=\"2.0.0-0550\"' "
                    ">/var/packages/HighAvailability/INFO"
                  : "rm -f /var/packages/HighAvailability/INFO");
}

// Puts a timing wrapper over each program that talks to the peer: it runs a copy of the program
// and appends "<program> <parent id> <start ns> <end ns>" to the trace.
bool WrapPeerPrograms() {
    for (const char *path : kPeerPrograms) {
        std::string name = std::string(path).substr(std::string(path).rfind('/') + 1);
        std::string base = std::string(kWork) + "/" + (path[5] == 'l' ? "local-" : "") + name;
        std::ofstream(base + ".wrap")
            << "#!/bin/sh\nstart=$(date +%s%N)\n"
            << base << ".real \"$@\"\nrc=$?\necho \"" << name << " $PPID $start $(date +%s%N)\" >>"
            << kTrace << "\nexit $rc\n";
        if (!Shell("cp " + std::string(path) + " " + base + ".real && chmod 755 " + base +
                   ".wrap " + base + ".real") ||
            mount((base + ".wrap").c_str(), path, nullptr, MS_BIND, nullptr) != 0) {
            return false;
        }
    }
    return true;
}

void UnwrapPeerPrograms() {
    for (const char *path : kPeerPrograms) {
        umount2(path, MNT_DETACH);
    }
}

struct Round {
    int64_t start[kHookCount];
    int64_t end[kHookCount];
};

bool RunHooks(Round *round) {
    for (int i = 0; i < kHookCount; ++i) {
        round->start[i] = NowNs();
        int result = kHooks[i].run();
        round->end[i] = NowNs();
        if (result != 0) {
            return false;
        }
    }
    return true;
}

void BM_PreHooks(benchmark::State &state) {
    if (!PreparePair()) {
        state.SkipWithError("not the active server of a simulated pair");
        return;
    }
    SetLayout(static_cast<int>(state.range(0)));
    double hookNs[kHookCount] = {};
    for (auto _ : state) {
        Round round;
        if (!RunHooks(&round)) {
            state.SkipWithError("a hook failed");
            break;
        }
        state.SetIterationTime(static_cast<double>(round.end[kHookCount - 1] - round.start[0]) /
                               1e9);
        for (int i = 0; i < kHookCount; ++i) {
            hookNs[i] += static_cast<double>(round.end[i] - round.start[i]);
        }
    }
    for (int i = 0; i < kHookCount; ++i) {
        state.counters[kHooks[i].name] =
            benchmark::Counter(hookNs[i] / 1e6, benchmark::Counter::kAvgIterations);
    }
}
BENCHMARK(BM_PreHooks)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

void BM_PreHooksWaiting(benchmark::State &state) {
    if (!PreparePair() || !WrapPeerPrograms()) {
        UnwrapPeerPrograms();
        state.SkipWithError("cannot prepare the pair or wrap the peer's programs");
        return;
    }
    SetLayout(static_cast<int>(state.range(0)));
    const std::string self = std::to_string(getpid());
    double totalNs = 0, rsyncNs = 0, messageNs = 0, answerNs = 0;
    for (auto _ : state) {
        Shell(std::string(": >") + kTrace);
        Round round;
        if (!RunHooks(&round)) {
            state.SkipWithError("a hook failed");
            break;
        }
        int64_t total = round.end[kHookCount - 1] - round.start[0];
        state.SetIterationTime(static_cast<double>(total) / 1e9);
        totalNs += static_cast<double>(total);
        // only what the hooks ran themselves: crm_node's own rsync is part of crm_node's time
        std::ifstream trace(kTrace);
        std::string program, parent;
        int64_t start = 0, end = 0, requestEnd = 0;
        while (trace >> program >> parent >> start >> end) {
            if (parent != self) {
                continue;
            }
            (program == "rsync" ? rsyncNs : messageNs) += static_cast<double>(end - start);
            if (start >= round.start[kKptiHook] && end > requestEnd) {
                requestEnd = end;
            }
        }
        if (requestEnd > 0) {
            answerNs += static_cast<double>(round.end[kKptiHook] - requestEnd);
        }
    }
    UnwrapPeerPrograms();
    double waitNs = rsyncNs + messageNs + answerNs;
    state.counters["wait_share"] = totalNs > 0 ? waitNs / totalNs : 0;
    state.counters["rsync_ms"] =
        benchmark::Counter(rsyncNs / 1e6, benchmark::Counter::kAvgIterations);
    state.counters["crm_node_ms"] =
        benchmark::Counter(messageNs / 1e6, benchmark::Counter::kAvgIterations);
    state.counters["answer_wait_ms"] =
        benchmark::Counter(answerNs / 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PreHooksWaiting)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

}  // namespace
