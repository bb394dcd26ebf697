// The expansion-unit step of whole updates over a table of topologies and faults, through the
// real updater and the SAS simulation: what each unit received, the exit status, the fail list,
// the update record and the tag; then a second run without the fault finishes every unit.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enclosure/enclosure_fw.h"
#include "tests/enclosure/sas_fixture.h"
#include "tests/support/sandbox.h"
#include "tests/support/updater.h"
#include "tests/support/sas_sim.h"

using namespace vexotest;

namespace {

constexpr const char *kPackage = "/volume1/upd@te";
// the installer runs the package's own program
const UpdaterProgram kPackaged{.file = std::string(kPackage) + "/updater"};
constexpr const char *kTag = "/volume1/vexo_exp_fw_updated";
using Images = std::vector<int>;
const Images kBoth = {0, 1};

// Topologies: the hardware, the head unit, the multipath setting and the units the step must
// update (all of them run 0208 against the release's 0209 unless the text says otherwise).
struct Topology {
    const char *name;
    std::string conf;
    const char *hw;
    bool multipath;
    std::vector<std::string> units;
};

std::string Unit(const std::string &label, unsigned long long address, const std::string &product,
                 const std::string &rev, int n) {
    char serial[32];
    std::snprintf(serial, sizeof serial, "P7N%010d", 700 + n);
    return "expander " + label + " address=" + Hex(address) +
           " vendor=Vexotron product=" + product + " rev=" + rev + " serial=" + serial +
           " slots=12\n";
}

const char *kHu10Hosts =
    "host host0 board=VEXOHBA-A_1 address=0x500605b000b10000\n"
    "host host1 board=VEXOHBA-A_2 address=0x500605b000b20000\n";

std::vector<Topology> Topologies() {
    std::vector<Topology> t;
    t.push_back({"chain", ChainConf(2, {"0208", "0208"}), "HU09", false, {"eu1", "eu2"}});
    std::string mp = std::string(kHu10Hosts) + Unit("eu1", 0x5001c45000b1003f, "EU04", "0208", 1) +
                     Unit("eu2", 0x5001c45000b2003f, "EU04", "0208", 2);
    t.push_back({"multipath, both paths",
                 mp + "link host0:4-7 eu1:16-19\nlink eu1:20-23 eu2:16-19\n"
                      "link eu2:20-23 host1:4-7\n",
                 "HU10",
                 true,
                 {"eu1", "eu2"}});
    t.push_back({"multipath, second path only",
                 mp + "link eu1:20-23 eu2:16-19\nlink eu2:20-23 host1:4-7\n",
                 "HU10",
                 true,
                 {"eu1", "eu2"}});
    std::string dual =
        "host host0 board=\"Eval Board\" address=0x500605b000c10000\n"
        "host host1 board=\"Eval Board\" address=0x500605b000c20000\n"
        "expander hd address=0x5001c45000c0003f vendor=Vexotron product=HU03 rev=0100 "
        "serial=P7N0000000500 phys=28 slots=12\n" +
        Unit("eu1", 0x5001c45000c1003f, "EU04", "0208", 1) +
        Unit("eu2", 0x5001c45000c2003f, "EU04", "0208", 2) +
        Unit("eu3", 0x5001c45000c3003f, "EU04", "0208", 3) +
        "link host0:0-3 hd:0-3\nlink hd:4-7 eu1:16-19\nlink host1:0-3 eu2:16-19\n"
        "link eu2:20-23 eu3:16-19\n";
    t.push_back({"dual chain", dual, "HU03", false, {"eu1", "eu2", "eu3"}});
    t.push_back({"dual chain, multipath set", dual, "HU03", true, {"eu1", "eu2", "eu3"}});
    return t;
}

// A fault of one unit of a topology (its first unit; the first of the second chain on a dual
// chain), what the first run gives, and what undoes it before the second run.
struct Fault {
    const char *name;
    std::function<void(const std::string &unit)> apply;
    std::function<void(const std::string &unit)> undo;
    int status;                    // of the first run
    Images faultedImages;          // what the faulted unit receives in the first run
    const char *logged = nullptr;  // a message of the first run
};

std::vector<Fault> Faults() {
    auto none = [](const std::string &) {};
    auto clearSmp = [](const std::string &u) { SasFault(u, "smp", ""); };
    const char *retried = "Enclosure list not ready yet. Retry after 500ms. Count:1";
    return {
        {"no fault", none, none, 0, kBoth},
        {"one SMP error", [](const std::string &u) { SasFault(u, "smp", "errno 5 count=1"); },
         clearSmp, 0, kBoth, retried},
        {"one SMP function result error",
         [](const std::string &u) { SasFault(u, "smp", "result 2 count=1"); }, clearSmp, 0, kBoth,
         retried},
        {"lasting SMP error",
         [](const std::string &u) { SasFault(u, "smp", "errno 5"); },
         clearSmp,
         66,
         {},
         "failed (SMP)"},
        {"configuration refused after the firmware",
         [](const std::string &u) { SasFault(u, "ses", "sense 2 4 1 op=0x3b buffer=1"); },
         // the unit is reset on the new firmware: it reports the release's revision now
         [](const std::string &u) {
             SasFault(u, "ses", "");
             SasReset(u);
         },
         66,
         {0},
         "failed after its firmware"},
        {"unit gone before its update",
         [](const std::string &u) {
             // the serial number tool finds the unit gone when it asks for it
             std::string nodes;
             for (const SasPath &p : SasPaths(u)) {
                 nodes += (nodes.empty() ? "*" : "|*") + p.node + "*";
             }
             WriteFile(ENC_SG_VPD_PATH,
                       "#!/bin/sh\ncase \"$*\" in " + nodes + ") touch " + SasDir(u) +
                           "/gone;; esac\nexec /usr/bin/sg_vpd \"$@\"\n",
                       0755);
         },
         [](const std::string &u) {
             unlink((SasDir(u) + "/gone").c_str());
             unlink(ENC_SG_VPD_PATH);
         },
         66,
         {},
         "not prepared"},
    };
}

class ExpansionMatrix : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile("/sandbox/timewarp", "100");
        RunResult r = MakePackage(kPackage);
        ASSERT_EQ(r.status, 0) << r.err;
        MakeDirs("/usr/vexo/sbin");
    }

    void Prepare(const Topology &t) {
        WriteCapabilities({{"support_multipath", t.multipath ? "yes" : "no"}});
        SetHardware(t.hw);
        LayOut(t.conf);
        for (const char *f : {kTag, ENC_FW_FAIL_LIST, ENC_FW_UPDATE_RECORD, ENC_SG_VPD_PATH}) {
            unlink(f);
        }
        ClearSyslog();
    }

    // An update that cannot take the tag of an earlier run for its own.
    static RunResult Update() {
        unlink(kTag);
        return Updater({}, kPackaged);
    }

    // The buffer IDs of the images the unit received since its log was last cleared.
    static Images Received(const std::string &unit) {
        Images ids;
        for (const std::string &c : SasCommands(unit)) {
            size_t at = c.find("WRITE_BUFFER ");
            if (at != std::string::npos && c.find("-> good") != std::string::npos) {
                ids.push_back(std::stoi(c.substr(c.find(" id=", at) + 4)));
            }
        }
        return ids;
    }

    static std::map<unsigned long long, int> FailList() {
        std::map<unsigned long long, int> m;
        FwList l;
        EXPECT_EQ(VEXOEnclosureFwFailListGet(&l.head), 0);
        for (auto *i = l.head; i != nullptr; i = i->next) {
            m[i->unique] = i->recordState;
            EXPECT_NE(i->reason[0], '\0') << std::hex << i->unique;
        }
        return m;
    }

    static ENC_FW_IMAGE_PROGRESS Progress(const std::string &unit) {
        ENC_FW_IMAGE_PROGRESS p{};
        EXPECT_EQ(VEXOEnclosureFwImageProgressGet(SasAddress(unit), &p), 1) << unit;
        return p;
    }

    void FaultsOn(const Topology &t);
};

// The second run after the fault is gone updates every unit once, completely; once the units
// are reset nothing is left to update, and the record notes the resets of the units that ran
// other firmware when the images went out (a unit that ran the new one already shows none).
void SecondRunFinishes(const Topology &t) {
    std::map<std::string, std::string> before;
    for (const std::string &u : t.units) {
        SasClearCommands(u);
        before[u] = ReadFile(SasDir(u) + "/product_rev");
    }
    unlink(kTag);
    RunResult r = Updater({}, kPackaged);
    ASSERT_EQ(r.status, 0) << SyslogDump();
    EXPECT_TRUE(FileExists(kTag));
    EXPECT_FALSE(FileExists(ENC_FW_FAIL_LIST)) << ReadFile(ENC_FW_FAIL_LIST);
    for (const std::string &u : t.units) {
        SCOPED_TRACE(u);
        Images ids;
        for (const std::string &c : SasCommands(u)) {
            if (c.find("WRITE_BUFFER ") != std::string::npos) {
                ids.push_back(std::stoi(c.substr(c.find(" id=") + 4)));
            }
        }
        EXPECT_EQ(ids, kBoth);
        ENC_FW_IMAGE_PROGRESS p{};
        ASSERT_EQ(VEXOEnclosureFwImageProgressGet(SasAddress(u), &p), 1);
        EXPECT_EQ(p.complete, 1);
        EXPECT_EQ(p.target, 0x209u);
        SasReset(u);
    }
    // a third run (a process of its own: the capability flags are read once per process)
    // finds nothing to send
    for (const std::string &u : t.units) {
        SasClearCommands(u);
    }
    r = Updater({}, kPackaged);
    ASSERT_EQ(r.status, 0) << SyslogDump();
    for (const std::string &u : t.units) {
        EXPECT_EQ(SasCount(u, "WRITE_BUFFER"), 0) << u;
    }
    for (const std::string &u : t.units) {
        ENC_FW_IMAGE_PROGRESS p{};
        ASSERT_EQ(VEXOEnclosureFwImageProgressGet(SasAddress(u), &p), 1);
        EXPECT_EQ(p.reset, before[u] == "0209\n" ? 0 : 1) << u;
    }
}

// Every fault of the table on topology `t`: the first run, then the run that finishes.
void ExpansionMatrix::FaultsOn(const Topology &t) {
    for (const Fault &f : Faults()) {
        SCOPED_TRACE(f.name);
        Prepare(t);
        const std::string faulted = t.units.size() == 3 ? "eu2" : t.units[0];
        f.apply(faulted);
        RunResult r = Update();
        f.undo(faulted);
        EXPECT_EQ(r.status, f.status) << SyslogDump();
        EXPECT_EQ(FileExists(kTag), f.status == 0);
        std::map<unsigned long long, int> fails = FailList();
        for (const std::string &u : t.units) {
            SCOPED_TRACE(u);
            bool hit = u == faulted;
            // the other units are updated all the same
            EXPECT_EQ(Received(u), hit ? f.faultedImages : kBoth);
            if (hit && f.status != 0) {
                EXPECT_EQ(fails[SasAddress(u)], ENC_FW_RECORD_FAILED);
                EXPECT_TRUE(Logged(Hex(SasAddress(u)).substr(2)));
            } else {
                EXPECT_EQ(fails.count(SasAddress(u)), 0u);
            }
            if (!hit || f.status == 0) {
                EXPECT_EQ(Progress(u).complete, 1);
                // one attempt counted, however many paths reach the unit
                ENC_FW_RECORD_ENTRY e{};
                EXPECT_EQ(VEXOEnclosureFwRecordGet(Hex(SasAddress(u)).substr(2).c_str(), &e), 1);
                EXPECT_EQ(e.total, 1);
            } else if (!f.faultedImages.empty()) {
                ENC_FW_IMAGE_PROGRESS p = Progress(u);
                EXPECT_EQ(p.complete, 0);
                EXPECT_EQ(std::string(p.sent), Hex(SasAddress(u)).substr(2) + ":0");
            }
        }
        if (f.status != 0) {
            EXPECT_TRUE(Logged("List of update failed expansions is found"));
        }
        if (f.logged != nullptr) {
            EXPECT_TRUE(Logged(f.logged)) << f.logged;
        }
        SecondRunFinishes(t);
        if (HasFailure()) {
            return;
        }
    }
}

// One test per topology: each runs the whole table of faults.
TEST_F(ExpansionMatrix, Chain) {
    FaultsOn(Topologies()[0]);
}
TEST_F(ExpansionMatrix, MultipathBothPaths) {
    FaultsOn(Topologies()[1]);
}
TEST_F(ExpansionMatrix, MultipathReachedThroughTheSecondPathOnly) {
    FaultsOn(Topologies()[2]);
}
TEST_F(ExpansionMatrix, DualChain) {
    FaultsOn(Topologies()[3]);
}
TEST_F(ExpansionMatrix, DualChainWithMultipathSet) {
    FaultsOn(Topologies()[4]);
}

// The updater dies between a unit's firmware and its configuration download; the unit is then
// reset and reports the release's revision. The next run sends both images again.
TEST_F(ExpansionMatrix, CrashBetweenTheTwoDownloads) {
    const Topology t = Topologies()[0];
    Prepare(t);
    SasFault("eu1", "ses", "crash op=0x3b buffer=1 count=1");
    RunResult r = Update();
    EXPECT_EQ(r.status, 128 + 9);
    EXPECT_EQ(Received("eu1"), Images{0});
    EXPECT_TRUE(Received("eu2").empty());
    EXPECT_FALSE(FileExists(kTag));
    ENC_FW_IMAGE_PROGRESS p = Progress("eu1");
    EXPECT_EQ(p.complete, 0);
    EXPECT_EQ(std::string(p.sent), Hex(SasAddress("eu1")).substr(2) + ":0");
    SasReset("eu1");
    EXPECT_EQ(ReadFile(SasDir("eu1") + "/product_rev"), "0209\n");
    SecondRunFinishes(t);
}

// Units the step cannot examine fail the update, named with their reason; units this release
// cannot update are warnings in the fail list and the update goes on.
TEST_F(ExpansionMatrix, UnitsThatCannotBeUpdated) {
    struct Case {
        const char *what;
        std::string conf;
        int status;
        std::map<std::string, int> listed;  // unit -> recordState on the fail list
        const char *reason;
        std::function<void()> mend;  // before the second run
    } cases[] = {
        {"unreadable revision",
         ChainConf(2, {"0208", "ZZZZ"}),
         66,
         {{"eu2", ENC_FW_RECORD_FAILED}},
         "firmware revision cannot be read",
         [] { SasSetRevision("eu2", "0208"); }},
        {"unknown model",
         ChainConf(1, {"0208"}) + Unit("eu2", UnitAddress(2), "EU99", "0208", 2) +
             "link eu1:20-23 eu2:16-19\n",
         0,
         {{"eu2", ENC_FW_RECORD_WARNING}},
         "is not updatable by this release",
         nullptr},
        {"known unit with a secondary expander of a model without a table entry",
         ChainConf(1, {"0208"}) + Unit("eu2", UnitAddress(2), "EU04", "0208", 2) +
             Unit("eu2s", UnitAddress(2) + 0x100, "EU09_S1", "0208", 3) +
             "link eu1:20-23 eu2:16-19\nlink eu2:0-3 eu2s:0-3\n",
         0,
         {{"eu2", ENC_FW_RECORD_WARNING}},
         "model 18) is not updatable by this release",
         nullptr},
        {"unit with secondary expanders of a model without a table entry",
         ChainConf(1, {"0208"}) + Unit("eu2", UnitAddress(2), "EU09", "0208", 2) +
             Unit("eu2s", UnitAddress(2) + 0x100, "EU09_S1", "0208", 3) +
             "link eu1:20-23 eu2:16-19\nlink eu2:24-27 eu2s:0-3\n",
         0,
         {{"eu2", ENC_FW_RECORD_WARNING}},
         "is not updatable by this release",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Topology t{c.what, c.conf, "HU09", false, {"eu1"}};
        Prepare(t);
        RunResult r = Update();
        EXPECT_EQ(r.status, c.status) << SyslogDump();
        EXPECT_EQ(FileExists(kTag), c.status == 0);
        EXPECT_EQ(Received("eu1"), kBoth);
        EXPECT_TRUE(Received("eu2").empty());
        std::map<unsigned long long, int> fails = FailList();
        std::map<unsigned long long, int> expected;
        for (const auto &[u, state] : c.listed) {
            expected[SasAddress(u)] = state;
        }
        EXPECT_EQ(fails, expected);
        EXPECT_NE(ReadFile(ENC_FW_FAIL_LIST).find(c.reason), std::string::npos)
            << ReadFile(ENC_FW_FAIL_LIST);
        EXPECT_TRUE(Logged(c.reason));
        if (c.mend) {
            c.mend();
            t.units.push_back("eu2");
            SecondRunFinishes(t);
        }
    }
}

}  // namespace

namespace {

// A unit that reports the address of another, on the second chain of a dual-chain head so that
// the cabling stays valid: neither can be told apart from the other, so neither gets images and
// the update fails naming the address; the rest is updated. Once the unit reports an address of
// its own, the next run finishes every unit.
TEST_F(ExpansionMatrix, DuplicateAddress) {
    Topology t = Topologies()[3];
    ASSERT_EQ(std::string(t.name), "dual chain");
    Topology dup = t;
    const std::string own = "expander eu2 address=0x5001c45000c2003f";
    dup.conf.replace(dup.conf.find(own), own.size(),
                     "expander eu2 duplicate=yes address=0x5001c45000c1003f");
    Prepare(dup);
    ASSERT_EQ(SasAddress("eu2"), SasAddress("eu1"));
    RunResult r = Update();
    EXPECT_EQ(r.status, 66) << SyslogDump();
    EXPECT_FALSE(FileExists(kTag));
    EXPECT_TRUE(Received("eu1").empty());
    EXPECT_TRUE(Received("eu2").empty());
    EXPECT_EQ(Received("eu3"), kBoth);
    std::map<unsigned long long, int> fails = FailList();
    EXPECT_EQ(fails,
              (std::map<unsigned long long, int>{{SasAddress("eu1"), ENC_FW_RECORD_FAILED}}));
    EXPECT_NE(ReadFile(ENC_FW_FAIL_LIST).find("units report the SAS address 5001c45000c1003f"),
              std::string::npos)
        << ReadFile(ENC_FW_FAIL_LIST);
    LayOut(t.conf);
    SecondRunFinishes(t);
}

}  // namespace
