// The expansion-unit step of whole updates over a table of topologies and faults, through the
// real updater and the SAS simulation: what each unit received, the exit status, the fail list,
// the update record and the tag; then a second run without the fault finishes every unit.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enclosure/enclosure_fw.h"
#include "tests/enclosure/sas_fixture.h"
#include "tests/support/child.h"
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
using FailList = std::map<unsigned long long, int>;  // unique -> recordState

// A unit the step does not update while its topology stands: listed in the fail list with
// `state` and a reason holding `reason`. `label` names its expander ("" for an expander that
// cannot be named by its address: listed under 0).
struct Standing {
    std::string label;
    int state;
    const char *reason;
    unsigned long long Address() const { return label.empty() ? 0 : SasAddress(label); }
};

// Topologies: the hardware, the head unit, the multipath setting, the units the step must
// update in the order it updates them (all of them run 0208 against the release's 0209) and the
// unit the faults hit. A topology may hold units the step cannot update: the expanders it sends
// nothing to (`idle`) and their fail-list entries (`standing`); `mend` before the second run
// makes some of them updatable (`mended`), the rest stay listed (`left`, warnings only).
struct Topology {
    const char *name;
    std::string conf = "";
    const char *hw = "HU09";
    bool multipath = false;
    std::vector<std::string> units = {};
    std::string faulted = "";
    std::vector<std::string> idle = {};
    std::vector<Standing> standing = {};
    std::function<void()> prepare = nullptr;  // after the hardware is laid out
    std::function<void()> mend = nullptr;
    std::vector<std::string> mended = {};
    std::vector<Standing> left = {};

    bool Fails() const {
        return std::any_of(standing.begin(), standing.end(),
                           [](const Standing &s) { return s.state == ENC_FW_RECORD_FAILED; });
    }
};

std::string Unit(const std::string &label, unsigned long long address, const std::string &product,
                 const std::string &rev, int n, const std::string &extra = "") {
    char serial[32];
    std::snprintf(serial, sizeof serial, "P7N%010d", 700 + n);
    return "expander " + label + extra + " address=" + Hex(address) +
           " vendor=Vexotron product=" + product + " rev=" + rev + " serial=" + serial +
           " slots=12\n";
}

const char *kHu10Hosts =
    "host host0 board=VEXOHBA-A_1 address=0x500605b000b10000\n"
    "host host1 board=VEXOHBA-A_2 address=0x500605b000b20000\n";

// A head unit of model 5 (its own expander heads the first chain) with eu1 on the first chain
// and eu2, eu3 on the second; `eu2` is how eu2's address is described.
std::string DualChain(const std::string &eu2 = "") {
    return "host host0 board=\"Eval Board\" address=0x500605b000c10000\n"
           "host host1 board=\"Eval Board\" address=0x500605b000c20000\n"
           "expander hd address=0x5001c45000c0003f vendor=Vexotron product=HU03 rev=0100 "
           "serial=P7N0000000500 phys=28 slots=12\n" +
           Unit("eu1", 0x5001c45000c1003f, "EU04", "0208", 1) +
           (eu2.empty() ? Unit("eu2", 0x5001c45000c2003f, "EU04", "0208", 2) : eu2) +
           Unit("eu3", 0x5001c45000c3003f, "EU04", "0208", 3) +
           "link host0:0-3 hd:0-3\nlink hd:4-7 eu1:16-19\nlink host1:0-3 eu2:16-19\n"
           "link eu2:20-23 eu3:16-19\n";
}

// A chain of eu1 (0208) and the unit `eu2` (sas.conf lines, cabled behind eu1).
std::string ChainWith(const std::string &eu2) {
    return ChainConf(1, {"0208"}) + eu2 + "link eu1:20-23 eu2:16-19\n";
}

// The dual chain with eu2 reporting eu1's address: neither can be told from the other, so
// neither gets images and the update fails naming the address (and, with the module serial
// numbers, both units); the rest is updated. Once eu2 reports an address of its own, the next
// run finishes every unit.
Topology DuplicateAddress(bool multipath) {
    return {.name = multipath ? "duplicate address, multipath set" : "duplicate address",
            .conf = DualChain(Unit("eu2", 0x5001c45000c1003f, "EU04", "0208", 2, " duplicate=yes")),
            .hw = "HU03",
            .multipath = multipath,
            .units = {"eu3"},
            .faulted = "eu3",
            .idle = {"eu1", "eu2"},
            .standing = {{"eu1", ENC_FW_RECORD_FAILED,
                          "2 units report the SAS address 5001c45000c1003f (module serial "
                          "numbers P7N0000000701, P7N0000000702)"}},
            .mend = [] { LayOut(DualChain()); },
            .mended = {"eu1", "eu2"}};
}

std::vector<Topology> Topologies() {
    std::vector<Topology> t;
    t.push_back({.name = "chain",
                 .conf = ChainConf(2, {"0208", "0208"}),
                 .units = {"eu1", "eu2"},
                 .faulted = "eu1"});
    std::string mp = std::string(kHu10Hosts) + Unit("eu1", 0x5001c45000b1003f, "EU04", "0208", 1) +
                     Unit("eu2", 0x5001c45000b2003f, "EU04", "0208", 2);
    t.push_back({.name = "multipath, both paths",
                 .conf = mp + "link host0:4-7 eu1:16-19\nlink eu1:20-23 eu2:16-19\n"
                              "link eu2:20-23 host1:4-7\n",
                 .hw = "HU10",
                 .multipath = true,
                 .units = {"eu1", "eu2"},
                 .faulted = "eu1"});
    t.push_back({.name = "multipath, first path only",
                 .conf = mp + "link host0:4-7 eu1:16-19\nlink eu1:20-23 eu2:16-19\n",
                 .hw = "HU10",
                 .multipath = true,
                 .units = {"eu1", "eu2"},
                 .faulted = "eu1"});
    t.push_back({.name = "multipath, second path only",
                 .conf = mp + "link eu1:20-23 eu2:16-19\nlink eu2:20-23 host1:4-7\n",
                 .hw = "HU10",
                 .multipath = true,
                 .units = {"eu2", "eu1"},
                 .faulted = "eu1"});
    t.push_back({.name = "dual chain",
                 .conf = DualChain(),
                 .hw = "HU03",
                 .units = {"eu1", "eu2", "eu3"},
                 .faulted = "eu2"});
    t.push_back({.name = "dual chain, multipath set",
                 .conf = DualChain(),
                 .hw = "HU03",
                 .multipath = true,
                 .units = {"eu1", "eu2", "eu3"},
                 .faulted = "eu2"});
    t.push_back({.name = "unreadable revision",
                 .conf = ChainConf(2, {"0208", "ZZZZ"}),
                 .units = {"eu1"},
                 .faulted = "eu1",
                 .idle = {"eu2"},
                 .standing = {{"eu2", ENC_FW_RECORD_FAILED, "firmware revision cannot be read"}},
                 .mend = [] { SasSetRevision("eu2", "0208"); },
                 .mended = {"eu2"}});
    const Standing unknown = {"eu2", ENC_FW_RECORD_WARNING, "is not updatable by this release"};
    t.push_back({.name = "unknown model",
                 .conf = ChainWith(Unit("eu2", UnitAddress(2), "EU99", "0208", 2)),
                 .units = {"eu1"},
                 .faulted = "eu1",
                 .idle = {"eu2"},
                 .standing = {unknown},
                 .left = {unknown}});
    t.push_back(DuplicateAddress(false));
    t.push_back(DuplicateAddress(true));
    const Standing secondary = {"eu2", ENC_FW_RECORD_WARNING,
                                "model 18) is not updatable by this release"};
    t.push_back({.name = "unit with a secondary expander of a model without a table entry",
                 .conf = ChainWith(Unit("eu2", UnitAddress(2), "EU04", "0208", 2) +
                                   Unit("eu2s", UnitAddress(2) + 0x100, "EU09_S1", "0208", 3) +
                                   "link eu2:0-3 eu2s:0-3\n"),
                 .units = {"eu1"},
                 .faulted = "eu1",
                 .idle = {"eu2", "eu2s"},
                 .standing = {secondary},
                 .left = {secondary}});
    return t;
}

const Topology &Named(const std::vector<Topology> &all, const std::string &name) {
    for (const Topology &t : all) {
        if (name == t.name) {
            return t;
        }
    }
    ADD_FAILURE() << "no topology " << name;
    return all.front();
}

constexpr int kCrashed = 128 + 9;  // the updater killed with SIGKILL

// A fault of the unit `t.faulted` of a topology, what the first run gives, and what undoes it
// before the second run.
struct Fault {
    const char *name;
    std::function<void(const Topology &t)> apply;
    std::function<void(const Topology &t)> undo;
    int status;                    // of the first run, on a topology without a standing failure
    Images faultedImages;          // what the faulted unit receives in the first run
    bool counted;                  // whether the first run counts an attempt of the faulted unit
    const char *logged = nullptr;  // a message of the first run
    // The updater is killed: units after the faulted one get nothing.
    bool Crash() const { return status == kCrashed; }
};

// How many DISCOVER LISTs the version check sends to the faulted unit, counted by a check in a
// child process: the capability flags, read once per process, are read there for this topology
// (this test process itself never reads them).
int DiscoveriesOfACheck(const Topology &t) {
    SasClearCommands(t.faulted);
    EXPECT_EQ(InChild([] {
                  FwList l;
                  return VEXOEnclosureFirmwareCheckListGet(&l.head) == 0 ? 0 : 1;
              }),
              0);
    int n = SasCount(t.faulted, "DISCOVER_LIST");
    SasClearCommands(t.faulted);
    return n;
}

std::vector<Fault> Faults() {
    auto none = [](const Topology &) {};
    auto clearSmp = [](const Topology &t) { SasFault(t.faulted, "smp", ""); };
    auto smp = [](const char *fault) {
        return [fault](const Topology &t) { SasFault(t.faulted, "smp", fault); };
    };
    auto ses = [](const char *fault) {
        return [fault](const Topology &t) { SasFault(t.faulted, "ses", fault); };
    };
    // the unit is reset on the new firmware: it reports the release's revision now
    auto resetOnTheNewFirmware = [](const Topology &t) {
        SasFault(t.faulted, "ses", "");
        SasReset(t.faulted);
        EXPECT_EQ(ReadFile(SasDir(t.faulted) + "/product_rev"), "0209\n");
    };
    const char *retried = "Enclosure list not ready yet. Retry after 500ms. Count:1";
    return {
        {"no fault", none, none, 0, kBoth, true},
        {"one SMP error", smp("errno 5 count=1"), clearSmp, 0, kBoth, true, retried},
        {"one SMP function result error", smp("result 2 count=1"), clearSmp, 0, kBoth, true,
         retried},
        {"lasting SMP error", smp("errno 5"), clearSmp, 66, {}, false, "failed (SMP)"},
        {"configuration refused after the firmware",
         ses("sense 2 4 1 op=0x3b buffer=1"),
         resetOnTheNewFirmware,
         66,
         {0},
         true,
         "failed after its firmware"},
        {"crash between the two downloads",
         ses("crash op=0x3b buffer=1 count=1"),
         resetOnTheNewFirmware,
         kCrashed,
         {0},
         true},
        {"unit gone between the check and the update",
         [](const Topology &t) {
             // unplugged by its first DISCOVER LIST after the check's
             SasFault(t.faulted, "smp",
                      "unplug after=" + std::to_string(DiscoveriesOfACheck(t)) + " op=0x20");
         },
         // plugged in again (the whole hardware laid out afresh)
         [](const Topology &t) { LayOut(t.conf); },
         66,
         {},
         false,
         "unit gone before its update"},
        {"unit gone during its update",
         [](const Topology &t) {
             // the serial number tool finds the unit gone when it asks for it
             std::string nodes;
             for (const SasPath &p : SasPaths(t.faulted)) {
                 nodes += (nodes.empty() ? "*" : "|*") + p.node + "*";
             }
             WriteFile(ENC_SG_VPD_PATH,
                       "#!/bin/sh\ncase \"$*\" in " + nodes + ") touch " + SasDir(t.faulted) +
                           "/gone;; esac\nexec /usr/bin/sg_vpd \"$@\"\n",
                       0755);
         },
         [](const Topology &t) {
             unlink((SasDir(t.faulted) + "/gone").c_str());
             unlink(ENC_SG_VPD_PATH);
         },
         66,
         {},
         true,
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

    static void Prepare(const Topology &t) {
        WriteCapabilities({{"support_multipath", t.multipath ? "yes" : "no"}});
        SetHardware(t.hw);
        LayOut(t.conf);
        if (t.prepare) {
            t.prepare();
        }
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

    // The buffer IDs of the images the unit received (accepted or not) since its log was last
    // cleared; with `good`, only the accepted ones.
    static Images Received(const std::string &unit, bool good = true) {
        Images ids;
        for (const std::string &c : SasCommands(unit)) {
            size_t at = c.find("WRITE_BUFFER ");
            if (at != std::string::npos && (!good || c.find("-> good") != std::string::npos)) {
                ids.push_back(std::stoi(c.substr(c.find(" id=", at) + 4)));
            }
        }
        return ids;
    }

    static FailList Listed() {
        FailList m;
        FwList l;
        EXPECT_EQ(VEXOEnclosureFwFailListGet(&l.head), 0);
        for (auto *i = l.head; i != nullptr; i = i->next) {
            m[i->unique] = i->recordState;
            EXPECT_NE(i->reason[0], '\0') << std::hex << i->unique;
        }
        return m;
    }

    // The fail-list entries of `units` (a topology's standing or left ones).
    static FailList Entries(const std::vector<Standing> &units) {
        FailList m;
        for (const Standing &s : units) {
            m[s.Address()] = s.state;
        }
        return m;
    }

    static void ExpectStandingListed(const Topology &t) {
        std::string text = ReadFile(ENC_FW_FAIL_LIST);
        for (const Standing &s : t.standing) {
            EXPECT_NE(text.find(s.reason), std::string::npos) << s.reason << "\n" << text;
            EXPECT_TRUE(Logged(s.reason)) << s.reason;
        }
    }

    static ENC_FW_IMAGE_PROGRESS Progress(const std::string &unit) {
        ENC_FW_IMAGE_PROGRESS p{};
        EXPECT_EQ(VEXOEnclosureFwImageProgressGet(SasAddress(unit), &p), 1) << unit;
        return p;
    }

    // The unit's attempts on record (0 when none).
    static int Attempts(const std::string &unit) {
        ENC_FW_RECORD_ENTRY e{};
        EXPECT_GE(VEXOEnclosureFwRecordGet(Hex(SasAddress(unit)).substr(2).c_str(), &e), 0);
        return e.total;
    }

    static void SecondRunFinishes(const Topology &t);
    static void FaultsOn(const Topology &t, const std::vector<Fault> &faults = Faults());
};

// The second run after the fault is gone (and the topology mended) updates every unit once,
// completely; once the units are reset nothing is left to update, and the record notes the
// resets of the units that ran other firmware when the images went out (a unit that ran the new
// one already shows none). Units the release cannot update stay listed as warnings.
void ExpansionMatrix::SecondRunFinishes(const Topology &t) {
    if (t.mend) {
        t.mend();
    }
    std::vector<std::string> units = t.units;
    units.insert(units.end(), t.mended.begin(), t.mended.end());
    std::vector<std::string> idle;
    for (const std::string &u : t.idle) {
        if (std::find(t.mended.begin(), t.mended.end(), u) == t.mended.end()) {
            idle.push_back(u);
        }
    }
    std::map<std::string, std::string> before;
    for (const std::string &u : units) {
        before[u] = ReadFile(SasDir(u) + "/product_rev");
    }
    for (const std::string &u : t.idle) {
        SasClearCommands(u);
    }
    const FailList left = Entries(t.left);
    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        for (const std::string &u : units) {
            SasClearCommands(u);
        }
        RunResult r = Update();
        ASSERT_EQ(r.status, 0) << SyslogDump();
        EXPECT_TRUE(FileExists(kTag));
        EXPECT_EQ(Listed(), left) << ReadFile(ENC_FW_FAIL_LIST);
        for (const std::string &u : units) {
            SCOPED_TRACE(u);
            // the second run sends both images, each once; the third (the units reset) none
            EXPECT_EQ(Received(u, false), run == 2 ? kBoth : Images{});
            ENC_FW_IMAGE_PROGRESS p = Progress(u);
            EXPECT_EQ(p.complete, 1);
            EXPECT_EQ(p.target, 0x209u);
            if (run == 3) {
                EXPECT_EQ(p.reset, before[u] == "0209\n" ? 0 : 1);
            }
            SasReset(u);
        }
        for (const std::string &u : idle) {
            EXPECT_TRUE(Received(u, false).empty()) << u;
        }
    }
}

// Every fault of `faults` on topology `t`: the first run, then the runs that finish.
void ExpansionMatrix::FaultsOn(const Topology &t, const std::vector<Fault> &faults) {
    for (const Fault &f : faults) {
        SCOPED_TRACE(f.name);
        Prepare(t);
        f.apply(t);
        RunResult r = Update();
        const int status = f.Crash() ? kCrashed : f.status != 0 || t.Fails() ? 66 : 0;
        EXPECT_EQ(r.status, status) << SyslogDump();
        EXPECT_EQ(FileExists(kTag), status == 0);

        // the fail list: the units the topology cannot update (reported before any update, so
        // also by a run that crashes later), and the faulted unit when its fault fails it
        FailList expected = Entries(t.standing);
        if (f.status == 66) {
            expected[SasAddress(t.faulted)] = ENC_FW_RECORD_FAILED;
        }
        EXPECT_EQ(Listed(), expected) << ReadFile(ENC_FW_FAIL_LIST);
        ExpectStandingListed(t);

        bool afterTheCrash = false;
        for (const std::string &u : t.units) {
            SCOPED_TRACE(u);
            bool hit = u == t.faulted;
            // the other units are updated all the same, unless the updater died before them
            Images images = hit ? f.faultedImages : afterTheCrash ? Images{} : kBoth;
            afterTheCrash = afterTheCrash || (hit && f.Crash());
            EXPECT_EQ(Received(u), images);
            if (images == kBoth) {
                EXPECT_EQ(Progress(u).complete, 1);
                // one attempt counted, however many paths reach the unit
                EXPECT_EQ(Attempts(u), 1);
            } else if (hit && f.counted) {
                ENC_FW_IMAGE_PROGRESS p = Progress(u);
                EXPECT_EQ(p.complete, 0);
                EXPECT_EQ(std::string(p.sent),
                          images.empty() ? "" : Hex(SasAddress(u)).substr(2) + ":0");
                EXPECT_EQ(Attempts(u), 1);
            } else {
                EXPECT_EQ(Attempts(u), 0);
            }
            if (hit && f.status == 66) {
                EXPECT_TRUE(Logged(Hex(SasAddress(u)).substr(2)));
            }
        }
        for (const std::string &u : t.idle) {
            EXPECT_TRUE(Received(u, false).empty()) << u;
            EXPECT_EQ(Attempts(u), 0) << u;
        }
        if (status == 66) {
            EXPECT_TRUE(Logged("List of update failed expansions is found"));
        }
        if (f.logged != nullptr) {
            EXPECT_TRUE(Logged(f.logged)) << f.logged;
        }
        f.undo(t);
        SecondRunFinishes(t);
        if (HasFailure()) {
            return;
        }
    }
}

// One test per topology: each runs the whole table of faults.
TEST_F(ExpansionMatrix, Chain) {
    FaultsOn(Named(Topologies(), "chain"));
}
TEST_F(ExpansionMatrix, MultipathBothPaths) {
    FaultsOn(Named(Topologies(), "multipath, both paths"));
}
TEST_F(ExpansionMatrix, MultipathReachedThroughTheFirstPathOnly) {
    FaultsOn(Named(Topologies(), "multipath, first path only"));
}
TEST_F(ExpansionMatrix, MultipathReachedThroughTheSecondPathOnly) {
    FaultsOn(Named(Topologies(), "multipath, second path only"));
}
TEST_F(ExpansionMatrix, DualChain) {
    FaultsOn(Named(Topologies(), "dual chain"));
}
TEST_F(ExpansionMatrix, DualChainWithMultipathSet) {
    FaultsOn(Named(Topologies(), "dual chain, multipath set"));
}
TEST_F(ExpansionMatrix, UnreadableRevision) {
    FaultsOn(Named(Topologies(), "unreadable revision"));
}
TEST_F(ExpansionMatrix, UnknownModel) {
    FaultsOn(Named(Topologies(), "unknown model"));
}
TEST_F(ExpansionMatrix, DuplicateAddress) {
    FaultsOn(Named(Topologies(), "duplicate address"));
}
// Two units of one address on the two chains are not one unit on two paths: their module
// serial numbers differ.
TEST_F(ExpansionMatrix, DuplicateAddressWithMultipathSet) {
    FaultsOn(Named(Topologies(), "duplicate address, multipath set"));
}
TEST_F(ExpansionMatrix, UnitWithASecondaryExpander) {
    FaultsOn(
        Named(Topologies(), "unit with a secondary expander of a model without a table entry"));
}

// Expanders the enumeration makes no unit of, each without a fault: a unit of a model without a
// table entry, or a secondary expander that hangs on no expander, is a warning; an expander that
// cannot be identified (its product or its SAS address cannot be read) fails the update, named in
// the log and the fail list (an expander without an address under 0, by its name); a unit of a
// known model whose SAS address cannot be read fails the enumeration itself.
TEST_F(ExpansionMatrix, ExpandersOfNoEnumeratedUnit) {
    // eu2's file `name` in the sysfs class folder `dir`: emptied or removed, and given back
    static std::string saved;
    auto file = [](const std::string &dir, const std::string &name) {
        return dir + SasPaths("eu2")[0].expander + "/" + name;
    };
    auto empty = [file](const char *dir, const char *name) {
        return [=] {
            saved = ReadFile(file(dir, name));
            WriteFile(file(dir, name), "");
        };
    };
    auto restore = [file](const char *dir, const char *name) {
        return [=] { WriteFile(file(dir, name), saved); };
    };
    auto remove = [file](const char *dir, const char *name) {
        return [=] {
            saved = ReadFile(file(dir, name));
            unlink(file(dir, name).c_str());
        };
    };
    const char *kExpanders = "/sys/class/sas_expander/";
    const char *kDevices = "/sys/class/sas_device/";
    const std::string eu04 = ChainWith(Unit("eu2", UnitAddress(2), "EU04", "0208", 2));
    const std::string eu99 = ChainWith(Unit("eu2", UnitAddress(2), "EU99", "0208", 2));
    const Standing eu09 = {"eu2", ENC_FW_RECORD_WARNING,
                           "unit of model Vexotron-EU09 is not updatable by this release"};
    const Standing orphan = {"eu2s", ENC_FW_RECORD_WARNING,
                             "secondary expander Vexotron-EU09_S1 is in no unit this release can "
                             "examine"};
    const Topology cases[] = {
        {.name = "unit with secondary expanders of a model without a table entry",
         .conf = ChainWith(Unit("eu2", UnitAddress(2), "EU09", "0208", 2) +
                           Unit("eu2s", UnitAddress(2) + 0x100, "EU09_S1", "0208", 3) +
                           "link eu2:24-27 eu2s:0-3\n"),
         .units = {"eu1"},
         .faulted = "eu1",
         .idle = {"eu2", "eu2s"},
         .standing = {eu09},
         .left = {eu09}},
        {.name = "secondary expander on a host adapter of no model the head unit knows",
         .conf = ChainConf(1, {"0208"}) +
                 "host host4 board=\"Eval Board\" address=0x500605b000a50000\n" +
                 Unit("eu2s", UnitAddress(2) + 0x100, "EU09_S1", "0208", 3) +
                 "link host4:0-3 eu2s:0-3\n",
         .units = {"eu1"},
         .faulted = "eu1",
         .idle = {"eu2s"},
         .standing = {orphan},
         .left = {orphan}},
        {.name = "unit that reports an empty product",
         .conf = eu04,
         .units = {"eu1"},
         .faulted = "eu1",
         .idle = {"eu2"},
         .standing = {{"eu2", ENC_FW_RECORD_FAILED, "cannot be identified"}},
         .prepare = empty(kExpanders, "product_id"),
         .mend = restore(kExpanders, "product_id"),
         .mended = {"eu2"}},
        {.name = "unit whose product cannot be read",
         .conf = eu04,
         .units = {"eu1"},
         .faulted = "eu1",
         .idle = {"eu2"},
         .standing = {{"eu2", ENC_FW_RECORD_FAILED, "cannot be identified"}},
         .prepare = remove(kExpanders, "product_id"),
         .mend = restore(kExpanders, "product_id"),
         .mended = {"eu2"}},
        // the enumeration fails: no unit is examined
        {.name = "unit of a known model whose SAS address cannot be read",
         .conf = eu04,
         .faulted = "eu1",
         .idle = {"eu1", "eu2"},
         .standing = {{"", ENC_FW_RECORD_FAILED, "the expansion units cannot be examined"}},
         .prepare = empty(kDevices, "sas_address"),
         .mend = restore(kDevices, "sas_address"),
         .mended = {"eu1", "eu2"}},
        {.name = "unit of an unknown model whose SAS address cannot be read",
         .conf = eu99,
         .units = {"eu1"},
         .faulted = "eu1",
         .idle = {"eu2"},
         .standing = {{"", ENC_FW_RECORD_FAILED, "SAS address of expander expander-"}},
         .prepare = empty(kDevices, "sas_address"),
         .mend = restore(kDevices, "sas_address"),
         .left = {{"eu2", ENC_FW_RECORD_WARNING, "is not updatable by this release"}}},
    };
    for (const Topology &t : cases) {
        SCOPED_TRACE(t.name);
        FaultsOn(t, {Faults()[0]});
    }
}

}  // namespace
