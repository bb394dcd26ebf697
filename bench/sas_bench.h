// Simulated SAS hardware for the benchmarks: a chain of units laid out with the sandbox's
// topology tool, which lies beside the build's benchmarks.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/enclosure/sas_chain.h"

namespace vexobench {

// `rel` relative to the folder of this benchmark program.
inline std::string BesideBenchmarks(const char *rel) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return {};
    }
    self[n] = '\0';
    std::string dir(self);
    dir.resize(dir.rfind('/'));
    return dir + "/" + rel;
}

// A head unit HU09 and `units` EU04 units running `rev`, with the capability file of a unit
// that supports `max` of them. False outside the sandbox.
inline bool LayOutChain(int units, const std::string &rev, int max) {
    std::ofstream("/etc.defaults/vexoinfo.conf")
        << "supportsas=\"yes\"\nsas_enclosure_max=\"" << max << "\"\nsupport_multipath=\"no\"\n";
    std::ofstream("/proc/sys/kernel/vexo_hw_version") << "HU09\n";
    std::ofstream("/tmp/sas.conf")
        << vexotest::ChainConf(units, std::vector<std::string>(units, rev));
    std::string cmd = BesideBenchmarks("../sim/sas-topology") + " /tmp/sas.conf";
    return std::system(cmd.c_str()) == 0;
}

// A head unit HU10 whose two adapters reach `units` EU04 units from both ends of their chain
// (every unit on two paths), with multipath support. False outside the sandbox.
inline bool LayOutDualPathChain(int units, int max) {
    std::ofstream("/etc.defaults/vexoinfo.conf")
        << "supportsas=\"yes\"\nsas_enclosure_max=\"" << max << "\"\nsupport_multipath=\"yes\"\n";
    std::ofstream("/proc/sys/kernel/vexo_hw_version") << "HU10\n";
    std::string conf =
        "host host0 board=VEXOHBA-A_1 address=0x500605b000b10000\n"
        "host host1 board=VEXOHBA-A_2 address=0x500605b000b20000\n";
    for (int i = 1; i <= units; ++i) {
        char serial[32];
        std::snprintf(serial, sizeof serial, "P7N%010d", i);
        conf += "expander eu" + std::to_string(i) +
                " address=" + vexotest::Hex(vexotest::UnitAddress(i)) +
                " vendor=Vexotron product=EU04 rev=0209 serial=" + serial + " phys=36 slots=12\n";
        conf += i == 1 ? "link host0:4-7 eu1:16-19\n"
                       : "link eu" + std::to_string(i - 1) + ":20-23 eu" + std::to_string(i) +
                             ":16-19\n";
    }
    conf += "link eu" + std::to_string(units) + ":20-23 host1:4-7\n";
    std::ofstream("/tmp/sas.conf") << conf;
    std::string cmd = BesideBenchmarks("../sim/sas-topology") + " /tmp/sas.conf";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace vexobench
