// Simulated SAS hardware for the benchmarks: a chain of units laid out with the sandbox's
// topology tool, which lies beside the build's benchmarks.
#pragma once

#include <unistd.h>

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

}  // namespace vexobench
