// Simulated SAS hardware for the expansion-unit tests: a topology written in the sandbox's
// sas.conf form and laid out with the sandbox's sas-topology tool, the capability file and the
// head unit's hardware string, and a chain of expansion units of any length.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace vexotest {

// The capability file with the SAS settings the cases need.
inline void WriteCapabilities(const std::map<std::string, std::string> &extra = {}) {
    std::map<std::string, std::string> kv = {
        {"unique", "vexo_x86_64_vs3600"}, {"supportsas", "yes"},       {"sas_enclosure_max", "4"},
        {"supportraid", "yes"},           {"support_dual_head", "no"}, {"support_multipath", "no"},
    };
    for (const auto &[k, v] : extra) {
        kv[k] = v;
    }
    std::string text;
    for (const auto &[k, v] : kv) {
        if (!v.empty()) {
            text += k + "=\"" + v + "\"\n";
        }
    }
    WriteFile("/etc.defaults/vexoinfo.conf", text);
}

inline void SetHardware(const std::string &hw) {
    WriteFile("/proc/sys/kernel/vexo_hw_version", hw + "\n");
}

// Replaces the appliance's SAS hardware with `conf` (sas.conf lines).
inline void LayOut(const std::string &conf) {
    WriteFile("/tmp/sas.conf", conf);
    RunResult r = RunProgram({BinaryPath("sim/sas-topology"), "/tmp/sas.conf"});
    ASSERT_EQ(r.status, 0) << r.err;
}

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

// A head unit HU10 whose two adapters reach two units on two paths: the first adapter to the
// first unit's in port, the second unit's out port back to the second adapter.
constexpr const char *kDualPathConf =
    "host host0 board=VEXOHBA-A_1 address=0x500605b000b10000\n"
    "host host1 board=VEXOHBA-A_2 address=0x500605b000b20000\n"
    "expander eu1 address=0x5001c45000b1003f vendor=Vexotron product=EU04 rev=0209 "
    "serial=P7N0000000033 slots=12\n"
    "expander eu2 address=0x5001c45000b2003f vendor=Vexotron product=EU04 rev=0209 "
    "serial=P7N0000000044 slots=12\n"
    "link host0:4-7 eu1:16-19\n"
    "link eu1:20-23 eu2:16-19\n"
    "link eu2:20-23 host1:4-7\n"
    "disk sas31 at=eu1:27 address=0x5000c50000b10001 slot=0\n";

}  // namespace vexotest
