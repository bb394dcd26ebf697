// Checksum throughput and cost, side by side in one run (bench/cksum_bench.sh prepares the
// files, the comparison programs and the appliance in which the manifest check finds the tool at
// "/usr/bin/cksum"):
//   - a 1 GiB file in the page cache: the checksum tool against `cat`, GNU cksum, and the
//     CRC-32 of zlib and libdeflate (loaded at run time if present, for comparison only), plus
//     this project's CRC in-process through read() and through a mapping;
//   - start to exit on a 4 KiB file against a static program that does nothing;
//   - CksumCheckDir over 300 files of 1 MB against a shell loop running the tool on them.
//   - the same files as the recovery copy that "updater -a" checks, the whole program.
// Settings come from the environment: VEXO_BENCH_DIR (the prepared files), VEXO_CKSUM_TOOL,
// VEXO_GNU_CKSUM, VEXO_NOOP and VEXO_UPDATER (programs).
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/cksum/cksum.h"
#include "lib/cksum/crc32.h"

extern char **environ;

namespace {

std::string Env(const char *name, const char *fallback = "") {
    const char *v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

std::string Dir() {
    return Env("VEXO_BENCH_DIR", "/tmp/cksum-bench");
}
std::string BigFile() {
    return Dir() + "/big";
}
std::string SmallFile() {
    return Dir() + "/f4k";
}
// The recovery copy of a system whose root is mounted at "/tmpRoot".
std::string ManyDir() {
    return Dir() + "/root300/.vexo/patch";
}

int64_t FileSize(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool Runnable(const std::string &path) {
    return !path.empty() && access(path.c_str(), X_OK) == 0;
}

// Runs `argv` with its output on /dev/null and waits; the exit status, or -1.
int Spawn(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const auto &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        return -1;
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Processor time of this process and its waited-for children, in seconds: a figure that other
// load on the machine disturbs much less than the elapsed time.
double CpuSeconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage ru{};
        getrusage(who, &ru);
        total += static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    }
    return total;
}

// Reports the processor time per iteration (self and children) as the counter "cpu_us".
class CpuCounter {
  public:
    explicit CpuCounter(benchmark::State &state) : state_(state), start_(CpuSeconds()) {}
    ~CpuCounter() {
        if (state_.iterations() > 0) {
            state_.counters["cpu_us"] =
                (CpuSeconds() - start_) / static_cast<double>(state_.iterations()) * 1e6;
        }
    }

  private:
    benchmark::State &state_;
    double start_;
};

// A whole program per iteration, timed from start to exit.
void RunProcess(benchmark::State &state, const std::vector<std::string> &argv, int64_t bytes) {
    if (!Runnable(argv[0])) {
        state.SkipWithError((argv[0] + " is not there").c_str());
        return;
    }
    if (bytes < 0) {
        state.SkipWithError("the prepared files are missing: run bench/cksum_bench.sh");
        return;
    }
    CpuCounter cpu(state);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int rc = Spawn(argv);
        auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError((argv[0] + " failed").c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

using CrcFn = uint32_t (*)(uint32_t, const unsigned char *, size_t);

// The CRC-32 function of a library loaded by name, or null.
CrcFn LoadCrc(const char *library, const char *symbol) {
    void *h = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    return h != nullptr ? reinterpret_cast<CrcFn>(dlsym(h, symbol)) : nullptr;
}

// Reads the big file through a 128 KiB buffer into `update`, as the tool does.
template <typename Update>
void ReadAndSum(benchmark::State &state, Update update) {
    std::vector<unsigned char> buf(128 << 10);
    int64_t size = FileSize(BigFile());
    if (size < 0) {
        state.SkipWithError("the prepared files are missing: run bench/cksum_bench.sh");
        return;
    }
    for (auto _ : state) {
        int fd = open(BigFile().c_str(), O_RDONLY);
        uint32_t crc = 0;
        ssize_t n;
        while ((n = read(fd, buf.data(), buf.size())) > 0) {
            crc = update(crc, buf.data(), static_cast<size_t>(n));
        }
        close(fd);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * size);
}

template <typename Update>
void MapAndSum(benchmark::State &state, Update update) {
    int64_t size = FileSize(BigFile());
    if (size < 0) {
        state.SkipWithError("the prepared files are missing: run bench/cksum_bench.sh");
        return;
    }
    for (auto _ : state) {
        int fd = open(BigFile().c_str(), O_RDONLY);
        void *p =
            mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        uint32_t crc = update(0, static_cast<const unsigned char *>(p), static_cast<size_t>(size));
        munmap(p, static_cast<size_t>(size));
        close(fd);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * size);
}

uint32_t Ours(uint32_t crc, const unsigned char *p, size_t n) {
    return ~vexocrc::Update(~crc, p, n);
}

// ---- 1 GiB in the page cache -------------------------------------------------------------

void BM_BigCat(benchmark::State &state) {
    RunProcess(state, {"/bin/cat", BigFile()}, FileSize(BigFile()));
}
BENCHMARK(BM_BigCat)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_BigTool(benchmark::State &state) {
    RunProcess(state, {Env("VEXO_CKSUM_TOOL", "/usr/bin/cksum"), "-o", "3", BigFile()},
               FileSize(BigFile()));
}
BENCHMARK(BM_BigTool)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_BigGnuCksum(benchmark::State &state) {
    RunProcess(state, {Env("VEXO_GNU_CKSUM"), BigFile()}, FileSize(BigFile()));
}
BENCHMARK(BM_BigGnuCksum)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_BigOursRead(benchmark::State &state) {
    ReadAndSum(state, Ours);
}
BENCHMARK(BM_BigOursRead)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_BigOursMmap(benchmark::State &state) {
    MapAndSum(state, Ours);
}
BENCHMARK(BM_BigOursMmap)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_BigZlibRead(benchmark::State &state) {
    CrcFn f = LoadCrc("libz.so.1", "crc32");
    if (f == nullptr) {
        state.SkipWithError("libz.so.1 is not installed");
        return;
    }
    ReadAndSum(state, f);
}
BENCHMARK(BM_BigZlibRead)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_BigLibdeflateRead(benchmark::State &state) {
    CrcFn f = LoadCrc("libdeflate.so.0", "libdeflate_crc32");
    if (f == nullptr) {
        state.SkipWithError("libdeflate.so.0 is not installed");
        return;
    }
    ReadAndSum(state, f);
}
BENCHMARK(BM_BigLibdeflateRead)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_BigLibdeflateMmap(benchmark::State &state) {
    CrcFn f = LoadCrc("libdeflate.so.0", "libdeflate_crc32");
    if (f == nullptr) {
        state.SkipWithError("libdeflate.so.0 is not installed");
        return;
    }
    MapAndSum(state, f);
}
BENCHMARK(BM_BigLibdeflateMmap)->Unit(benchmark::kMillisecond)->MinTime(2);

// ---- start to exit -------------------------------------------------------------------------

void BM_StartStaticNoop(benchmark::State &state) {
    RunProcess(state, {Env("VEXO_NOOP")}, 0);
}
BENCHMARK(BM_StartStaticNoop)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_StartTool4KiB(benchmark::State &state) {
    RunProcess(state, {Env("VEXO_CKSUM_TOOL", "/usr/bin/cksum"), "-o", "3", SmallFile()},
               FileSize(SmallFile()));
}
BENCHMARK(BM_StartTool4KiB)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_StartGnuCksum4KiB(benchmark::State &state) {
    RunProcess(state, {Env("VEXO_GNU_CKSUM"), SmallFile()}, FileSize(SmallFile()));
}
BENCHMARK(BM_StartGnuCksum4KiB)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(2);

// ---- a manifest of 300 files, 300 MB -------------------------------------------------------

// 300 files of 1 MB and the package record the builder adds
constexpr int kManyFiles = 301;
constexpr int64_t kManyBytes = int64_t{300} * 1000000;

// Cost per file in microseconds, from the mean time of an iteration.
void PerFile(benchmark::State &state, double seconds) {
    if (state.iterations() > 0) {
        state.counters["us_per_file"] =
            seconds / static_cast<double>(state.iterations()) / kManyFiles * 1e6;
    }
    state.SetBytesProcessed(state.iterations() * kManyBytes);
}

void BM_CheckDir300(benchmark::State &state) {
    if (FileSize(ManyDir() + "/checksum.vexo") < 0) {
        state.SkipWithError("the prepared files are missing: run bench/cksum_bench.sh");
        return;
    }
    double total = 0;
    CpuCounter cpu(state);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int rc = CksumCheckDir(ManyDir().c_str(), 1);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (rc != 0) {
            state.SkipWithError("the manifest does not verify: is the tool at /usr/bin/cksum?");
            return;
        }
    }
    PerFile(state, total);
}
BENCHMARK(BM_CheckDir300)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_ShellLoop300(benchmark::State &state) {
    const std::vector<std::string> argv = {
        "/bin/sh", "-c",
        "cd \"$0\" && for f in VERSION f*.bin; do /usr/bin/cksum -o 3 \"$f\"; done", ManyDir()};
    double total = 0;
    CpuCounter cpu(state);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int rc = Spawn(argv);
        auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError("the loop failed: is the tool at /usr/bin/cksum?");
            return;
        }
        total += std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    PerFile(state, total);
}
BENCHMARK(BM_ShellLoop300)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_UpdaterRecoveryCheck300(benchmark::State &state) {
    const std::vector<std::string> argv = {Env("VEXO_UPDATER"), "-a", "/tmpRoot"};
    if (!Runnable(argv[0])) {
        state.SkipWithError("VEXO_UPDATER is not set");
        return;
    }
    double total = 0;
    CpuCounter cpu(state);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int rc = Spawn(argv);
        auto t1 = std::chrono::steady_clock::now();
        if (rc != 0) {
            state.SkipWithError("updater -a failed: is /tmpRoot the prepared root?");
            return;
        }
        total += std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    PerFile(state, total);
}
BENCHMARK(BM_UpdaterRecoveryCheck300)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
