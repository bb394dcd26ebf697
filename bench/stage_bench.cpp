// Staging the root archive: MoveOrExtractPackage with extraction (a child decompresses with xz,
// on every core, while this process polls it and writes the progress record once a second, then
// the one-line manifest of the staged archive) against xz alone, single-threaded, decompressing
// the same archive onto the same file system. Runs inside the appliance (bench/stage_bench.sh): the
// archive is "hda1.tgz" in $VEXO_STAGE_DIR, the volume a tmpfs mounted at "/volume1" for the run.
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "lib/cksum/cksum.h"
#include "updater/updater_settings.h"
#include "updater/stage/stage.h"
#include "updater/updater_util.h"

namespace {

constexpr const char *kVolume = "/volume1";

const char *PackageDir() {
    const char *dir = std::getenv("VEXO_STAGE_DIR");
    return dir != nullptr ? dir : "";
}

std::string Archive() {
    return std::string(PackageDir()) + "/hda1.tgz";
}

// A volume large enough for the extracted archive, once per run.
bool PrepareVolume(benchmark::State &state) {
    static int ready = -1;
    if (ready < 0) {
        ready = 0;
        if (access("/sandbox/profile", F_OK) != 0 || access(Archive().c_str(), R_OK) != 0) {
            std::fprintf(stderr, "stage_bench: run it with bench/stage_bench.sh\n");
        } else {
            umount2(kVolume, MNT_DETACH);
            ready = mount("tmpfs", kVolume, "tmpfs", 0, "size=4g") == 0 ? 1 : 0;
        }
    }
    if (ready != 1) {
        state.SkipWithError("no archive or volume");
    }
    return ready == 1;
}

// The uncompressed size of the archive in KiB, as the package record would give it.
long long ExtractSizeKiB() {
    std::string command = "/usr/bin/xz --robot --list ";
    char quoted[1024];
    UPDTShellQuote(Archive().c_str(), quoted, sizeof quoted);
    command += quoted;
    FILE *fp = popen(command.c_str(), "r");
    long long bytes = 0;
    char line[1024];
    while (fp != nullptr && std::fgets(line, sizeof line, fp) != nullptr) {
        // "totals <streams> <blocks> <compressed> <uncompressed> ..."
        if (std::strncmp(line, "totals\t", 7) == 0) {
            std::sscanf(line, "totals\t%*s\t%*s\t%*s\t%lld", &bytes);
        }
    }
    if (fp != nullptr) {
        pclose(fp);
    }
    return bytes / 1024;
}

void Clean() {
    RemoveStagedFiles();
    unlink("/volume1/checksum.vexo");
    unlink("/volume1/baseline.tar");
}

// CPU seconds used so far by this process's waited-for children (xz and the shells).
double ChildCpuSeconds() {
    struct rusage ru {};
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The machine's speed drifts by more than the difference between the benchmarks: the
// children's CPU time shows whether the extraction itself cost the same. The peak memory is
// the largest of every child so far (the decompressor's, in a run of one benchmark).
void SetChildCpu(benchmark::State &state, double start) {
    state.counters["child_cpu_s"] = ChildCpuSeconds() - start;
    struct rusage ru {};
    getrusage(RUSAGE_CHILDREN, &ru);
    state.counters["child_peak_MB"] = static_cast<double>(ru.ru_maxrss) / 1024;
}

void SetCounters(benchmark::State &state, const char *output) {
    struct stat st {};
    stat(output, &st);
    state.counters["MB"] = static_cast<double>(st.st_size) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * st.st_size);
}

void BM_XzToVolume(benchmark::State &state) {
    if (!PrepareVolume(state)) {
        return;
    }
    char quoted[1024];
    UPDTShellQuote(Archive().c_str(), quoted, sizeof quoted);
    std::string command = std::string("/usr/bin/xz -T1 -dc ") + quoted + " > /volume1/baseline.tar";
    Clean();
    double cpu = ChildCpuSeconds();
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("xz failed");
            break;
        }
    }
    SetChildCpu(state, cpu);
    SetCounters(state, "/volume1/baseline.tar");
    Clean();
}
BENCHMARK(BM_XzToVolume)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The whole staging of the root archive: extraction with progress polling, then the manifest.
void BM_StageExtract(benchmark::State &state) {
    if (!PrepareVolume(state)) {
        return;
    }
    std::snprintf(gUpdater.updateDir, sizeof gUpdater.updateDir, "%s", PackageDir());
    std::snprintf(gUpdater.volumePath, sizeof gUpdater.volumePath, "%s", kVolume);
    PatchVersionInfo patch{};
    patch.extractSize = ExtractSizeKiB();
    Clean();
    double cpu = ChildCpuSeconds();
    for (auto _ : state) {
        if (MoveOrExtractPackage(&patch, 1) != 0) {
            state.SkipWithError("staging failed");
            break;
        }
    }
    SetChildCpu(state, cpu);
    SetCounters(state, "/volume1/VexoUpgrade.tar");
    Clean();
}
BENCHMARK(BM_StageExtract)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Where the difference goes: the manifest line of the staged archive (a CRC-32 of all of it
// by the checksum tool, and the sample).
void BM_ManifestOfStaged(benchmark::State &state) {
    if (!PrepareVolume(state)) {
        return;
    }
    char quoted[1024];
    UPDTShellQuote(Archive().c_str(), quoted, sizeof quoted);
    std::string command = std::string("/usr/bin/xz -dc ") + quoted + " > /volume1/VexoUpgrade.tar";
    Clean();
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("xz failed");
        return;
    }
    for (auto _ : state) {
        if (WriteSingleChecksum("/volume1/VexoUpgrade.tar") != 0) {
            state.SkipWithError("manifest failed");
            break;
        }
    }
    SetCounters(state, "/volume1/VexoUpgrade.tar");
    Clean();
}
BENCHMARK(BM_ManifestOfStaged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
