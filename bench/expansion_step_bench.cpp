// The expansion-unit step of an update with four units that all need new firmware (simulated
// SAS hardware), against the eight downloads it makes, sent alone to the same devices. The
// difference is the step's own work: version check, enumeration, update record, configuration
// copies and their patching, serial numbers. The step has no fixed waits. Runs inside the
// appliance sandbox:
//   build/release/sim/appliance-run --bind $PWD -- build/release/bench/expansion_step_bench
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "enclosure/enclosure.h"
#include "enclosure/enclosure_fw.h"
#include "enclosure/ses.h"
#include "bench/sas_bench.h"
#include "updater/updater_expansion.h"
#include "updater/updater_settings.h"

namespace {

constexpr int kUnits = 4;
constexpr const char *kFwDir = "/tmp/vexo_sas_exp_fw";

// Images like the package's: 256 KiB of firmware, a 2 KiB configuration with the placeholders.
void WriteImages() {
    std::string fw = "VEXOSIM-REV=0209\n";
    for (uint32_t x = 1; fw.size() < (256u << 10); x = x * 1103515245u + 12345u) {
        fw.push_back(static_cast<char>(x >> 16));
    }
    std::string cfg(2048, '\x5a');
    const unsigned char addr[8] = {0xde, 0xbc, 0x0a, 0x50, 0x56, 0x34, 0x12, 0xf0};
    cfg.replace(64, 8, reinterpret_cast<const char *>(addr), 8);
    cfg.replace(144, 13, ENC_CONFIG_SN_PLACEHOLDER);
    mkdir(kFwDir, 0755);
    mkdir((std::string(kFwDir) + "/EU04").c_str(), 0755);
    std::ofstream(std::string(kFwDir) + "/EU04/sas3xfw.fw", std::ios::binary) << fw;
    std::ofstream(std::string(kFwDir) + "/EU04/unit.bin", std::ios::binary) << cfg;
    std::ofstream(std::string(kFwDir) + "/EU04/unit.copy", std::ios::binary) << cfg;
}

bool Prepare() {
    if (!vexobench::LayOutChain(kUnits, "0208", kUnits) ||
        std::system("mkdir -p /usr/vexo/sbin && cp /usr/bin/sg_vpd /usr/vexo/sbin/sg_vpd") != 0) {
        return false;
    }
    WriteImages();
    std::snprintf(gUpdater.volumePath, sizeof gUpdater.volumePath, "/volume1");
    return true;
}

void BM_ExpansionStep4Units(benchmark::State &state) {
    if (!Prepare()) {
        state.SkipWithError("cannot lay out the units (run inside appliance-run)");
        return;
    }
    for (auto _ : state) {
        // every unit keeps its old firmware until it is reset, so each run updates all four
        if (UPDTExpansionUnitStep(kFwDir) != 0) {
            state.SkipWithError("the step failed");
            break;
        }
    }
}
BENCHMARK(BM_ExpansionStep4Units)->UseRealTime()->MinTime(5);

// The same eight WRITE BUFFER commands (firmware and configuration of each unit) alone.
void BM_Downloads4Units(benchmark::State &state) {
    if (!Prepare()) {
        state.SkipWithError("cannot lay out the units (run inside appliance-run)");
        return;
    }
    ENC_LIST *list = nullptr;
    if (VEXOEnclosureListEnum(&list) != 0) {
        state.SkipWithError("enumeration failed");
        return;
    }
    std::vector<std::string> devices;
    for (ENC_LIST *n = list; n != nullptr; n = n->next) {
        if (n->info->expanderInfoList != nullptr) {
            devices.push_back(std::string("/dev/") + n->info->expanderInfoList->devNode);
        }
    }
    VEXOEnclosureListFree(list);
    std::string fw = std::string(kFwDir) + "/EU04/sas3xfw.fw";
    std::string cfg = std::string(kFwDir) + "/EU04/unit.copy";
    for (auto _ : state) {
        for (const std::string &d : devices) {
            if (VEXOSESFirmwareUpdate(d.c_str(), fw.c_str(), SES_IMAGE_FIRMWARE) != 0 ||
                VEXOSESFirmwareUpdate(d.c_str(), cfg.c_str(), SES_IMAGE_CONFIG) != 0) {
                state.SkipWithError("download failed");
                return;
            }
        }
    }
    state.counters["devices"] = static_cast<double>(devices.size());
}
BENCHMARK(BM_Downloads4Units)->UseRealTime()->MinTime(5);

}  // namespace
