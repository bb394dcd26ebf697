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

#include "enclosure/enclosure.h"
#include "enclosure/enclosure_fw.h"
#include "tests/enclosure/sas_chain.h"
#include "tests/support/sandbox.h"
#include "tests/support/sas_sim.h"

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
    SasLoadTopology(conf);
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

// The unique addresses of a list's enclosures, in list order.
inline std::vector<unsigned long long> ListUniques(const ENC_LIST *list) {
    std::vector<unsigned long long> v;
    for (; list != nullptr && v.size() < 64; list = list->next) {
        v.push_back(list->info->unique);
    }
    return v;
}

// One enumeration and its list, freed at the end of the scope.
struct Enum {
    ENC_LIST *head = nullptr;
    int rc = VEXOEnclosureListEnum(&head);
    ~Enum() { VEXOEnclosureListFree(head); }
    std::vector<ENC_INFO *> Infos() const {
        std::vector<ENC_INFO *> v;
        for (ENC_LIST *n = head; n != nullptr; n = n->next) {
            v.push_back(n->info);
        }
        return v;
    }
    // The enclosures along the cabling chain, by unique address.
    std::vector<unsigned long long> Chain() const {
        std::vector<unsigned long long> v;
        ENC_LIST *h = EncHeadGet(head);
        for (ENC_LIST *n = h; n != nullptr && v.size() < 64; n = EncListNextGet(head, n, h)) {
            v.push_back(n->info->unique);
        }
        return v;
    }
};

// A list of units to update, freed at the end of the scope.
struct FwList {
    ENC_FW_UPDATE_INFO *head = nullptr;
    FwList() = default;
    FwList(FwList &&o) noexcept : head(o.head) { o.head = nullptr; }
    FwList(const FwList &) = delete;
    FwList &operator=(const FwList &) = delete;
    ~FwList() { VEXOEnclosureFwInfoListFree(head); }
    std::vector<unsigned long long> Uniques() const {
        std::vector<unsigned long long> v;
        for (auto *i = head; i != nullptr; i = i->next) {
            v.push_back(i->unique);
        }
        return v;
    }
};

}  // namespace vexotest
