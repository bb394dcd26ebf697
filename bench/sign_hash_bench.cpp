// BLAKE2b-256 of a package's files: the signature check's parallel hashing on one and on two
// threads against coreutils' b2sum over the same files. The files are those of the folder
// VEXO_BENCH_DIR (bench/sign_bench.sh makes them and warms them into the page cache).
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cstdlib>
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

void BM_SignHashFiles(benchmark::State &state) {
    const Files &f = BenchFiles();
    if (f.fd < 0 || f.names.empty()) {
        state.SkipWithError("set VEXO_BENCH_DIR to a folder of files");
        return;
    }
    std::vector<const char *> names;
    for (const auto &n : f.names) {
        names.push_back(n.c_str());
    }
    auto digests = std::make_unique<unsigned char[][SIGN_DIGEST_BYTES]>(names.size());
    std::vector<int> errors(names.size());
    for (auto _ : state) {
        if (SignHashFiles(f.fd, names.data(), names.size(), static_cast<unsigned>(state.range(0)),
                          digests.get(), errors.data()) != 0) {
            state.SkipWithError("a file could not be hashed");
            return;
        }
    }
}
BENCHMARK(BM_SignHashFiles)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    auto cpu = [] {
        rusage ru{};
        getrusage(RUSAGE_CHILDREN, &ru);
        return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    };
    for (auto _ : state) {
        double before = cpu();
        if (VXLIBExecl("/bin/sh", 0, "-c", cmd.c_str(), nullptr) != 0) {
            state.SkipWithError("b2sum failed");
            return;
        }
        state.SetIterationTime(cpu() - before);
    }
}
BENCHMARK(BM_B2sumCpu)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
