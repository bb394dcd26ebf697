// BLAKE2b-256 of a package's files: the signature check's parallel hashing on one thread, two
// and all processors (argument 0) against coreutils' b2sum over the same files. The CPU column
// of the hashing counts every thread of the process. The files are those of the folder
// VEXO_BENCH_DIR (bench/sign_bench.sh makes them and warms them into the page cache).
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/proc.h"
#include "lib/sign/sign.h"

namespace {

struct Files {
    std::string dir;
    std::vector<std::string> names;
    int fd = -1;
};

const Files &BenchFiles() {
    static Files f = [] {
        Files out;
        const char *dir = std::getenv("VEXO_BENCH_DIR");
        out.dir = dir != nullptr ? dir : "";
        if (DIR *d = opendir(out.dir.c_str())) {
            while (dirent *e = readdir(d)) {
                if (e->d_name[0] != '.') {
                    out.names.emplace_back(e->d_name);
                }
            }
            closedir(d);
        }
        std::sort(out.names.begin(), out.names.end());
        out.fd = open(out.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return out;
    }();
    return f;
}

// The names of the bench's files, as SignHashFiles takes them.
std::vector<const char *> Names(const Files &f) {
    std::vector<const char *> names;
    for (const auto &n : f.names) {
        names.push_back(n.c_str());
    }
    return names;
}

bool HashAll(const Files &f, unsigned threads) {
    std::vector<const char *> names = Names(f);
    auto digests = std::make_unique<unsigned char[][SIGN_DIGEST_BYTES]>(names.size());
    std::vector<int> errors(names.size());
    return SignHashFiles(f.fd, names.data(), names.size(), threads, digests.get(), errors.data()) ==
           0;
}

double ChildrenCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void BM_SignHashFiles(benchmark::State &state) {
    const Files &f = BenchFiles();
    if (f.fd < 0 || f.names.empty()) {
        state.SkipWithError("set VEXO_BENCH_DIR to a folder of files");
        return;
    }
    for (auto _ : state) {
        if (!HashAll(f, static_cast<unsigned>(state.range(0)))) {
            state.SkipWithError("a file could not be hashed");
            return;
        }
    }
}
BENCHMARK(BM_SignHashFiles)
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The same, once in a fresh process as the updater hashes a package: what the first call costs
// (its buffers, libsodium's set-up), which repeated calls in one process hide. Timed by the wall
// time from fork to exit; the counter cpu_ms is the child's CPU time (all its threads).
void BM_SignHashFilesFresh(benchmark::State &state) {
    const Files &f = BenchFiles();
    if (f.fd < 0 || f.names.empty()) {
        state.SkipWithError("set VEXO_BENCH_DIR to a folder of files");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        double before = ChildrenCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            _exit(HashAll(f, static_cast<unsigned>(state.range(0))) ? 0 : 1);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("the hashing child failed");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu += ChildrenCpuSeconds() - before;
    }
    state.counters["cpu_ms"] = benchmark::Counter(1000 * cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SignHashFilesFresh)
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// b2sum -l 256 over the same files, as one process (how release engineers check a manifest).
void BM_B2sum(benchmark::State &state) {
    const Files &f = BenchFiles();
    if (f.names.empty()) {
        state.SkipWithError("set VEXO_BENCH_DIR to a folder of files");
        return;
    }
    std::string cmd = "cd '" + f.dir + "' && exec /usr/bin/b2sum -l 256";
    for (const auto &n : f.names) {
        cmd += " '" + n + "'";
    }
    cmd += " > /dev/null";
    for (auto _ : state) {
        if (VXLIBExecl("/bin/sh", 0, "-c", cmd.c_str(), nullptr) != 0) {
            state.SkipWithError("b2sum failed");
            return;
        }
    }
}
BENCHMARK(BM_B2sum)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, timed by the CPU time b2sum used (user and system): on a machine shared with other
// work the wall time above drifts, and this compares with the CPU column of BM_SignHashFiles/1.
void BM_B2sumCpu(benchmark::State &state) {
    const Files &f = BenchFiles();
    if (f.names.empty()) {
        state.SkipWithError("set VEXO_BENCH_DIR to a folder of files");
        return;
    }
    std::string cmd = "cd '" + f.dir + "' && exec /usr/bin/b2sum -l 256";
    for (const auto &n : f.names) {
        cmd += " '" + n + "'";
    }
    cmd += " > /dev/null";
    for (auto _ : state) {
        double before = ChildrenCpuSeconds();
        if (VXLIBExecl("/bin/sh", 0, "-c", cmd.c_str(), nullptr) != 0) {
            state.SkipWithError("b2sum failed");
            return;
        }
        state.SetIterationTime(ChildrenCpuSeconds() - before);
    }
}
BENCHMARK(BM_B2sumCpu)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
