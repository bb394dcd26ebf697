// The version check and the automatic update over simulated expansion units: which units are
// listed, what each expander receives (exact bytes, buffer IDs, mode), the update record, the
// fail list, and units that cannot be updated (failed download, unit gone, missing image, no
// serial number, a secondary expander, a product string that names no folder).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enclosure/enclosure.h"
#include "enclosure/enclosure_fw.h"
#include "tests/enclosure/config_golden.h"
#include "tests/enclosure/sas_fixture.h"
#include "tests/support/sandbox.h"
#include "tests/support/sas_sim.h"

using namespace vexotest;

namespace {

const std::string kFwDir = "/tmp/vexo_sas_exp_fw";

FwList NeedUpdate(int expectRc = 0) {
    FwList l;
    EXPECT_EQ(VEXOEnclosureFirmwareNeedUpdateListGet(&l.head), expectRc) << SyslogDump();
    return l;
}

std::string Sample(const std::string &model, const std::string &file) {
    return ReadFile(SourcePath("sim/packages/sample/files/vexo_sas_exp_fw/" + model + "/" + file));
}

class FwUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteCapabilities();
        SetHardware("HU09");
        unlink(ENC_FW_UPDATE_RECORD);
        unlink(ENC_FW_FAIL_LIST);
        RemoveTree(VEXO_SAS_RUN_DIR);
        RemoveTree(kFwDir);
        for (const char *model : {"EU04", "EU05"}) {
            MakeDirs(kFwDir + "/" + model);
            for (const char *file : {"sas3xfw.fw", "unit.bin"}) {
                WriteFile(kFwDir + "/" + model + "/" + file, Sample(model, file));
            }
        }
        MakeDirs("/usr/vexo/sbin");
        WriteFile(ENC_SG_VPD_PATH, ReadFile("/usr/bin/sg_vpd"), 0755);
        ClearSyslog();
    }
};

TEST_F(FwUpdate, VersionCheck) {
    // the head unit's own bays only: nothing to update
    LayOut(ChainConf(0));
    EXPECT_EQ(NeedUpdate().head, nullptr);

    // equal is up to date; any difference, newer firmware included, is listed; a model
    // without a package image never is
    LayOut(ChainConf(4, {"0209", "020A", "0300", "0100"}) +
           "expander eu5 address=0x5001c45000fe003f vendor=Vexotron product=EU06 rev=0100 "
           "serial=P7N0000000555 slots=12\n"
           "link eu4:20-23 eu5:16-19\n");
    FwList l = NeedUpdate();
    EXPECT_EQ(l.Uniques(),
              (std::vector<unsigned long long>{UnitAddress(2), UnitAddress(3), UnitAddress(4)}));
    ASSERT_NE(l.head, nullptr);
    EXPECT_EQ(l.head->encID, 2);
    EXPECT_STREQ(l.head->modelName, "EU04");
    EXPECT_EQ(l.head->fwTarVer, 0x209u);
    EXPECT_EQ(l.head->recordState, ENC_FW_RECORD_NONE);

    // an earlier attempt at the same target, and one at another target
    ENC_FW_UPDATE_INFO *second = l.head->next;
    ASSERT_EQ(VEXOEnclosureFwRecordUpdate(l.head), 0);
    second->fwTarVer = 0x208;
    ASSERT_EQ(VEXOEnclosureFwRecordUpdate(second), 0);
    FwList again = NeedUpdate();
    ASSERT_EQ(again.Uniques().size(), 3u);
    EXPECT_EQ(again.head->recordState, ENC_FW_RECORD_SAME);
    EXPECT_EQ(again.head->next->recordState, ENC_FW_RECORD_NONE);

    // the snapshot holds the same list
    ASSERT_EQ(VEXOEnclosureFwNeedUpdateListWrite(), 0);
    FwList snap;
    ASSERT_EQ(VEXOEnclosureFwNeedUpdateListRead(&snap.head), 0);
    EXPECT_EQ(snap.Uniques(), again.Uniques());
    EXPECT_EQ(snap.head->recordState, ENC_FW_RECORD_SAME);
}

TEST_F(FwUpdate, ChainLimit) {
    // a limit of 2 visits the head unit and two units; the others are not examined
    WriteCapabilities({{"sas_enclosure_max", "2"}});
    LayOut(ChainConf(4, {"0208", "0208", "0208", "0208"}));
    SasClearCommands("eu3");
    FwList l = NeedUpdate();
    EXPECT_EQ(l.Uniques(), (std::vector<unsigned long long>{UnitAddress(1), UnitAddress(2)}));
    // without a limit there is no check, and nothing of it is logged
    for (const char *limit : {"", "0", "-1", "four"}) {
        WriteCapabilities({{"sas_enclosure_max", limit}});
        ClearSyslog();
        EXPECT_EQ(NeedUpdate(-1).head, nullptr) << limit;
        EXPECT_EQ(SyslogLines().size(), 0u) << SyslogDump();
    }
}

TEST_F(FwUpdate, OneOfTwoUnitsNeedsFirmware) {
    LayOut(ChainConf(2, {"0209", "0208"}));
    WriteFile(kFwDir + "/EU04/unit.bin", configgolden::kImage);
    ASSERT_EQ(VEXOEnclosureFirmwareAutoUpdateAll(kFwDir.c_str()), 0) << SyslogDump();

    // the unit that was up to date received nothing
    EXPECT_EQ(SasCount("eu1", "WRITE_BUFFER"), 0);
    // the other one: the firmware image as it is (ID 0), then its own configuration (ID 1),
    // both with deferred activation
    std::vector<std::string> writes;
    for (const std::string &c : SasCommands("eu2")) {
        if (c.find("WRITE_BUFFER") != std::string::npos) {
            writes.push_back(c.substr(c.find(' ') + 1, c.find(" length=") - c.find(' ') - 1));
        }
    }
    EXPECT_EQ(writes, (std::vector<std::string>{"WRITE_BUFFER mode=0x0e id=0 offset=0",
                                                "WRITE_BUFFER mode=0x0e id=1 offset=0"}));
    std::string dir = SasDir("eu2");
    EXPECT_EQ(ReadFile(dir + "/buffer.0"), Sample("EU04", "sas3xfw.fw"));
    // patched with its address and the serial number its unit reports ("P7N0000000002")
    EXPECT_EQ(ReadFile(dir + "/buffer.1"), configgolden::kUnit2);
    // the per-expander copy is gone, the attempt counted, no failure
    char copy[64];
    std::snprintf(copy, sizeof copy, "/run/vexosas/%llx_unit.bin", UnitAddress(2));
    EXPECT_FALSE(FileExists(copy));
    ENC_FW_RECORD_ENTRY e;
    char section[32];
    std::snprintf(section, sizeof section, "%llx", UnitAddress(2));
    ASSERT_EQ(VEXOEnclosureFwRecordGet(section, &e), 1);
    EXPECT_EQ(e.times, 1);
    EXPECT_EQ(e.total, 1);
    EXPECT_EQ(e.target, 0x209u);
    EXPECT_FALSE(FileExists(ENC_FW_FAIL_LIST));
    EXPECT_NE(WaitForSyslog(std::string("Updating config of ") + section).priority, -1);

    // the new firmware runs only after a reset: until then the unit is still listed, now with
    // its attempt on record
    FwList pending = NeedUpdate();
    EXPECT_EQ(pending.Uniques(), std::vector<unsigned long long>{UnitAddress(2)});
    EXPECT_EQ(pending.head->recordState, ENC_FW_RECORD_SAME);
    SasReset("eu2");
    EXPECT_EQ(NeedUpdate().head, nullptr);
}

TEST_F(FwUpdate, NothingToUpdateTouchesNothing) {
    LayOut(ChainConf(2));
    SasClearCommands("eu2");
    ASSERT_EQ(VEXOEnclosureFirmwareAutoUpdateAll(kFwDir.c_str()), 0);
    // one enumeration only (the version check's)
    EXPECT_EQ(SasCount("eu2", "DISCOVER_LIST"), 1);
    EXPECT_FALSE(FileExists(ENC_FW_UPDATE_RECORD));
    EXPECT_FALSE(FileExists(ENC_FW_FAIL_LIST));
    EXPECT_EQ(VEXOEnclosureFirmwareAutoUpdateAll(nullptr), -1);
}

// Units that fail: each one goes to the fail list with recordState 2, and the run goes on with
// the next unit.
TEST_F(FwUpdate, FailedUnits) {
    struct Case {
        const char *what;
        void (*spoil)();
        const char *message;
        bool both = false;  // the second unit (same model) fails too
    } cases[] = {
        {"download refused: not ready", [] { SasFault("eu1", "ses", "sense 2 4 1 op=0x3b"); },
         "Write buffer failed, device not ready"},
        {"download aborted", [] { SasFault("eu1", "ses", "sense 0xb 0x47 0 op=0x3b count=1"); },
         "Write buffer, aborted command"},
        // unplugged after the version check, while its update runs: the serial number tool is
        // the first to find it gone
        {"unit unplugged",
         [] {
             WriteFile(ENC_SG_VPD_PATH,
                       "#!/bin/sh\ntouch " + SasDir("eu1") + "/gone\nexec /usr/bin/sg_vpd \"$@\"\n",
                       0755);
         },
         "Failed to get module SN of"},
        {"no serial number", [] { unlink((SasDir("eu1") + "/serial").c_str()); },
         "Failed to get module SN of"},
        {"no image for the model", [] { RemoveTree(kFwDir + "/EU04"); },
         "Firmaware binary of EU04 doesn't exist", true},
        {"no configuration image", [] { unlink((kFwDir + "/EU04/unit.bin").c_str()); },
         "Configuration binary of EU04 doesn't exist", true},
        {"configuration image without the placeholder address",
         [] { WriteFile(kFwDir + "/EU04/unit.bin", std::string(2048, 'x')); },
         "Failed to Modify the SAS address", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        LayOut(ChainConf(2, {"0208", "0208"}));
        c.spoil();
        ASSERT_EQ(VEXOEnclosureFirmwareAutoUpdateAll(kFwDir.c_str()), 0) << SyslogDump();
        EXPECT_NE(WaitForSyslog(c.message).priority, -1) << SyslogDump();
        FwList failed;
        ASSERT_EQ(VEXOEnclosureFwFailedListGet(&failed.head), 0);
        std::vector<unsigned long long> expected{UnitAddress(1)};
        if (c.both) {
            expected.push_back(UnitAddress(2));
        }
        EXPECT_EQ(failed.Uniques(), expected);
        ASSERT_NE(failed.head, nullptr);
        EXPECT_EQ(failed.head->encID, 1);
        EXPECT_EQ(failed.head->fwTarVer, 0x209u);
        EXPECT_STREQ(failed.head->modelName, "EU04");
        // the other unit was updated all the same
        if (!c.both) {
            EXPECT_EQ(ReadFile(SasDir("eu2") + "/buffer.0"), Sample("EU04", "sas3xfw.fw"));
        }
    }
    // a second failure of the same unit replaces its section
    ASSERT_EQ(VEXOEnclosureFirmwareAutoUpdateAll(kFwDir.c_str()), 0);
    std::string list = ReadFile(ENC_FW_FAIL_LIST);
    char section[32];
    std::snprintf(section, sizeof section, "[%llx]", UnitAddress(1));
    EXPECT_EQ(list.find(section), list.rfind(section)) << list;
}

TEST_F(FwUpdate, SecondaryExpanderTakesTheConfigurationAsItIs) {
    LayOut(ChainConf(1, {"0208"}) +
           "expander s address=0x5001c45000f1003f vendor=Vexotron product=HU18_S1 rev=0100 "
           "serial=P7N0000000081 phys=36\n"
           "link eu1:20-23 s:0-3\n");
    MakeDirs(kFwDir + "/HU18_S1");
    WriteFile(kFwDir + "/HU18_S1/sas3xfw.fw", "secondary firmware VEXOSIM-REV=0101");
    WriteFile(kFwDir + "/EU04/unit.bin", configgolden::kImage);
    WriteFile(kFwDir + "/HU18_S1/unit.bin", configgolden::kImage);
    ENC_LIST *list = nullptr;
    ASSERT_EQ(VEXOEnclosureListEnum(&list), 0);
    ENC_INFO *unit = nullptr;
    ASSERT_EQ(VEXOEnclosureGet(list, &unit, UnitAddress(1)), 0);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(VEXOEnclosureFirmwareUpdateOne(unit, kFwDir.c_str()), 0) << SyslogDump();
    VEXOEnclosureListFree(list);
    EXPECT_EQ(ReadFile(SasDir("eu1") + "/buffer.1"), configgolden::kUnit1);
    EXPECT_EQ(ReadFile(SasDir("s") + "/buffer.0"), "secondary firmware VEXOSIM-REV=0101");
    EXPECT_EQ(ReadFile(SasDir("s") + "/buffer.1"), configgolden::kImage);
    EXPECT_NE(WaitForSyslog("Vexotron-HU18_S1 no need to modify binary").priority, -1);
}

TEST_F(FwUpdate, ProductStringNamesNoFolder) {
    // a product string from the device must not lead out of the firmware folder
    LayOut(ChainConf(1, {"0208"}));
    WriteFile("/sys/class/sas_expander/expander-3:0/product_id", "EU04/../../../etc\n");
    FwList l = NeedUpdate();
    ASSERT_EQ(l.Uniques(), std::vector<unsigned long long>{UnitAddress(1)});
    ASSERT_EQ(VEXOEnclosureFirmwareAutoUpdateAll(kFwDir.c_str()), 0);
    EXPECT_NE(WaitForSyslog("names no firmware folder").priority, -1);
    EXPECT_EQ(SasCount("eu1", "WRITE_BUFFER"), 0);
    FwList failed;
    ASSERT_EQ(VEXOEnclosureFwFailedListGet(&failed.head), 0);
    EXPECT_EQ(failed.Uniques(), std::vector<unsigned long long>{UnitAddress(1)});
}

TEST_F(FwUpdate, ModuleSerialNumber) {
    LayOut(ChainConf(1));
    std::string node = SasPaths("eu1")[0].node.substr(5);
    char sn[64];
    ASSERT_EQ(VEXOEnclosureModuleSNGet(node.c_str(), sn, sizeof sn), 0);
    EXPECT_STREQ(sn, "P7N0000000001");
    char small[32];
    EXPECT_EQ(VEXOEnclosureModuleSNGet(node.c_str(), small, sizeof small), -1);
    EXPECT_NE(WaitForSyslog("Serial number buffer is too small").priority, -1);
    EXPECT_EQ(VEXOEnclosureModuleSNGet(nullptr, sn, sizeof sn), -1);
    // a tool that prints no serial number line
    WriteFile(ENC_SG_VPD_PATH, "#!/bin/sh\necho 'Unit serial number: X'\n", 0755);
    EXPECT_EQ(VEXOEnclosureModuleSNGet(node.c_str(), sn, sizeof sn), -1);
    EXPECT_NE(WaitForSyslog("Can't find the module sn. Command = /usr/vexo/sbin/sg_vpd --page sn "
                            "/dev/" +
                            node)
                  .priority,
              -1);
}

}  // namespace
