// The compatibility precheck in-process, inside the appliance that bench/precheck_bench.sh
// builds (24 house-brand drives, a drive database of about 1 MB; the package directory in
// $VEXO_PRECHECK_PKG):
//   - PrecheckJob: the whole precheck with the package's database archive (tar and two moves
//     run); counters: CPU time of this process and of the external programs;
//   - PrecheckOwnWork: the precheck without the archive, so that no external program runs: the
//     checks, the dictionary, the reason file, one parse of the database and 24 lookups;
//   - Lookup24_OneRead: the 24 lookups of the drive check as the precheck does them (the
//     database read and walked once, the models' entries parsed as they are asked for);
//     Lookup24_ReadEachDrive: the same with the database read again for every drive; and
//     Lookup24_JsonCParseEachDrive: every drive with a whole parse of the database by json-c,
//     as a lookup that loads the database on every call would do.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <json-c/json.h>

#include "disk/disk.h"
#include "disk/disk_compatibility_internal.h"
#include "updater/precheck/precheck.h"
#include "updater/updater_settings.h"

namespace {

constexpr const char *kInstalledVersion = "/var/lib/disk-compatibility/vs3600_host_v7.version";

std::string Package() {
    const char *dir = std::getenv("VEXO_PRECHECK_PKG");
    return dir != nullptr ? dir : "";
}

bool Ready(benchmark::State &state) {
    if (access("/sandbox/profile", F_OK) != 0 || Package().empty()) {
        state.SkipWithError("run it with bench/precheck_bench.sh");
        return false;
    }
    std::snprintf(gUpdater.programPath, sizeof gUpdater.programPath, "%s/updater",
                  Package().c_str());
    std::snprintf(gUpdater.langCode, sizeof gUpdater.langCode, "%s", "enu");
    return true;
}

double CpuMs(int who) {
    rusage u{};
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

void OlderInstalledDatabase() {
    FILE *fp = std::fopen(kInstalledVersion, "w");
    if (fp != nullptr) {
        std::fputs("1\n", fp);
        std::fclose(fp);
    }
}

void Precheck(benchmark::State &state, bool archive) {
    if (!Ready(state)) {
        return;
    }
    const std::string tar = Package() + "/DiskCompatibilityDB.tar";
    const std::string off = tar + ".off";
    if (!archive) {
        rename(tar.c_str(), off.c_str());
    }
    double self = 0, children = 0;
    for (auto _ : state) {
        state.PauseTiming();
        OlderInstalledDatabase();
        vexodisk::DatabaseCacheClear();  // every run of the job is a new process
        double s0 = CpuMs(RUSAGE_SELF), c0 = CpuMs(RUSAGE_CHILDREN);
        state.ResumeTiming();
        benchmark::DoNotOptimize(UPDTPrecheck());
        state.PauseTiming();
        self += CpuMs(RUSAGE_SELF) - s0;
        children += CpuMs(RUSAGE_CHILDREN) - c0;
        state.ResumeTiming();
    }
    if (!archive) {
        rename(off.c_str(), tar.c_str());
    }
    state.counters["cpu_self_ms"] = benchmark::Counter(self / state.iterations());
    state.counters["cpu_programs_ms"] = benchmark::Counter(children / state.iterations());
}

void BM_PrecheckJob(benchmark::State &state) {
    Precheck(state, true);
}
BENCHMARK(BM_PrecheckJob)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrecheckOwnWork(benchmark::State &state) {
    Precheck(state, false);
}
BENCHMARK(BM_PrecheckOwnWork)->Unit(benchmark::kMillisecond)->UseRealTime();

enum class Reload { kNever, kEachDrive, kJsonCEachDrive };

void Lookup24(benchmark::State &state, Reload reload) {
    if (!Ready(state)) {
        return;
    }
    VEXODiskInfo *drives = nullptr;
    if (EnumMakerDrives(&drives) != 24) {
        state.SkipWithError("the appliance does not have 24 house-brand drives");
        VEXODiskInfoListFree(drives);
        return;
    }
    for (auto _ : state) {
        vexodisk::DatabaseCacheClear();
        for (const VEXODiskInfo *d = drives; d != nullptr; d = d->next) {
            if (reload == Reload::kEachDrive) {
                vexodisk::DatabaseCacheClear();
            } else if (reload == Reload::kJsonCEachDrive) {
                char path[VEXO_DISK_COMPAT_PATH_MAX + 1];
                if (DiskCompatibilityDBPath(d->name, path, sizeof path) == 0) {
                    json_object_put(json_object_from_file(path));
                }
            }
            int answer = DiskCompatibilityGet(d->name, 42962, 0, 1);
            if (answer != DISK_COMPAT_SUPPORT) {
                state.SkipWithError("a drive is not in the database");
                break;
            }
        }
    }
    VEXODiskInfoListFree(drives);
}

void BM_Lookup24_OneRead(benchmark::State &state) {
    Lookup24(state, Reload::kNever);
}
BENCHMARK(BM_Lookup24_OneRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lookup24_ReadEachDrive(benchmark::State &state) {
    Lookup24(state, Reload::kEachDrive);
}
BENCHMARK(BM_Lookup24_ReadEachDrive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Lookup24_JsonCParseEachDrive(benchmark::State &state) {
    Lookup24(state, Reload::kJsonCEachDrive);
}
BENCHMARK(BM_Lookup24_JsonCParseEachDrive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
