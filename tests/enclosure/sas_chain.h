// Chains of simulated expansion units in the sandbox's sas.conf form (sim/sas_topology.h), for
// the tests and the benchmarks.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vexotest {

// Addresses of the generated chains.
inline unsigned long long UnitAddress(int i) {
    return 0x5001c45000000000ULL + (static_cast<unsigned long long>(i) << 16) + 0x3f;
}
constexpr unsigned long long kHeadHostAddress = 0x500605b000a40000ULL;
constexpr unsigned long long kFirstHostAddress = 0x500605b000a10000ULL;

inline std::string Hex(unsigned long long v) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%llx", v);
    return b;
}

// A head unit HU09 (three adapters for its bays, one cabled out) and `units` EU04 units in one
// chain, unit i running firmware `revs[i]` ("0209" when not given), with one disk in bay 0.
inline std::string ChainConf(int units, const std::vector<std::string> &revs = {},
                             const std::string &product = "EU04") {
    std::string c =
        "host host0 board=SAS9300-8i_1 address=0x500605b000a10000\n"
        "host host1 board=SAS9300-8i_2 address=0x500605b000a20000\n"
        "host host2 board=SAS9300-8i_3 address=0x500605b000a30000\n"
        "host host3 board=SAS9300-8e_0 address=0x500605b000a40000\n"
        "disk sas1 at=host0:0 address=0x5000c50000010001\n";
    for (int i = 1; i <= units; ++i) {
        std::string n = "eu" + std::to_string(i);
        std::string rev = static_cast<size_t>(i - 1) < revs.size() ? revs[i - 1] : "0209";
        char serial[32];
        std::snprintf(serial, sizeof serial, "P7N%010d", i);
        c += "expander " + n + " address=" + Hex(UnitAddress(i)) +
             " vendor=Vexotron product=" + product + " rev=" + rev + " serial=" + serial +
             " phys=36 slots=12\n";
        c += i == 1 ? "link host3:0-3 eu1:16-19\n"
                    : "link eu" + std::to_string(i - 1) + ":20-23 " + n + ":16-19\n";
        c += "disk sas" + std::to_string(100 + i) + " at=" + n +
             ":27 address=" + Hex(UnitAddress(i) + 0x100) + " slot=0\n";
    }
    return c;
}

}  // namespace vexotest
