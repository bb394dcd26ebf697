// Whole updates of a head unit with simulated expansion units, through the real updater and a
// package made by the package builder: which expander receives what, the update record, the
// tag on the volume, and a failed unit ending the update with 66 and the boot files rolled
// back.
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <map>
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
const std::string kFw = std::string(kPackage) + "/vexo_sas_exp_fw";
constexpr const char *kTag = "/volume1/vexo_exp_fw_updated";

// The section name of a unit in the record and the fail list.
std::string Section(unsigned long long unique) {
    char b[32];
    std::snprintf(b, sizeof b, "[%llx]", unique);
    return b;
}

class ExpansionUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile("/sandbox/timewarp", "100");
        RunResult r = MakePackage(kPackage);
        ASSERT_EQ(r.status, 0) << r.err;
        WriteCapabilities();
        SetHardware("HU09");
        MakeDirs("/usr/vexo/sbin");
        for (const char *f : {kTag, ENC_FW_FAIL_LIST, ENC_FW_UPDATE_RECORD, ENC_SG_VPD_PATH}) {
            unlink(f);
        }
        ClearSyslog();
    }

    // The boot files on boot partition 2.
    static std::map<std::string, std::string> BootFiles() {
        std::map<std::string, std::string> files;
        MakeDirs("/tmp/look");
        if (mount("/dev/vexoboot2", "/tmp/look", "ext2", MS_RDONLY, nullptr) != 0) {
            ADD_FAILURE() << "cannot mount boot partition 2";
            return files;
        }
        for (const char *name : {"zImage", "rd.gz", "grub_cksum.vexo", "checksum.vexo"}) {
            files[name] = ReadFile(std::string("/tmp/look/") + name);
        }
        umount("/tmp/look");
        return files;
    }

    static std::vector<std::string> Downloads(const std::string &unit) {
        std::vector<std::string> v;
        for (const std::string &c : SasCommands(unit)) {
            if (c.find("WRITE_BUFFER") != std::string::npos) {
                v.push_back(c.substr(c.find(' ') + 1, c.find(" length=") - c.find(' ') - 1));
            }
        }
        return v;
    }
};

TEST_F(ExpansionUpdate, OneOfTwoUnitsGetsNewFirmware) {
    LayOut(ChainConf(2, {"0209", "0208"}));
    RunResult r = Updater({}, kPackaged);
    ASSERT_EQ(r.status, 0) << SyslogDump();
    EXPECT_EQ(ReadFile("/tmp/update.progress").substr(0, 10), "R:0:      ");

    EXPECT_TRUE(Downloads("eu1").empty());
    EXPECT_EQ(Downloads("eu2"), (std::vector<std::string>{"WRITE_BUFFER mode=0x0e id=0 offset=0",
                                                          "WRITE_BUFFER mode=0x0e id=1 offset=0"}));
    EXPECT_EQ(ReadFile(SasDir("eu2") + "/buffer.0"), ReadFile(kFw + "/EU04/sas3xfw.fw"));
    // the configuration went out made for this expander (the image's own bytes are checked
    // by the enclosure tests): not the package's, same size
    std::string config = ReadFile(SasDir("eu2") + "/buffer.1");
    std::string shipped = ReadFile(kFw + "/EU04/unit.bin");
    EXPECT_EQ(config.size(), shipped.size());
    EXPECT_NE(config, shipped);
    EXPECT_NE(config.find("P7N0000000002"), std::string::npos);

    // the serial-number tool was installed from the package, the attempt counted, the tag set
    EXPECT_EQ(ReadFile(ENC_SG_VPD_PATH), ReadFile(kFw + "/sg_vpd"));
    std::string record = ReadFile(ENC_FW_UPDATE_RECORD);
    EXPECT_NE(record.find(Section(UnitAddress(2)) + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("update_times_total=1\n"), std::string::npos) << record;
    EXPECT_EQ(record.find(Section(UnitAddress(1))), std::string::npos) << record;
    EXPECT_TRUE(FileExists(kTag));
    EXPECT_FALSE(FileExists(ENC_FW_FAIL_LIST));

    // the unit runs its old firmware until it is reset: a second update tries it again and
    // counts a second attempt at the same target
    ENC_FW_UPDATE_INFO *pending = nullptr;
    ASSERT_EQ(VEXOEnclosureFirmwareNeedUpdateListGet(&pending), 0);
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->unique, UnitAddress(2));
    EXPECT_EQ(pending->recordState, ENC_FW_RECORD_SAME);
    VEXOEnclosureFwInfoListFree(pending);
    SasReset("eu2");
    ASSERT_EQ(VEXOEnclosureFirmwareNeedUpdateListGet(&pending), 0);
    EXPECT_EQ(pending, nullptr);
}

TEST_F(ExpansionUpdate, FailedUnitEndsWith66AndRollsBootFilesBack) {
    struct Case {
        const char *what;
        void (*spoil)();
        const char *message;
    } cases[] = {
        {"download refused", [] { SasFault("eu2", "ses", "sense 2 4 1 op=0x3b"); },
         "Write buffer failed, device not ready"},
        // unplugged after the version check: the serial number tool finds it gone
        {"unit unplugged",
         [] {
             WriteFile(ENC_SG_VPD_PATH,
                       "#!/bin/sh\ntouch " + SasDir("eu2") + "/gone\nexec /usr/bin/sg_vpd \"$@\"\n",
                       0755);
         },
         "Failed to get module SN of"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LayOut(ChainConf(2, {"0208", "0208"}));
        for (const char *f : {kTag, ENC_FW_FAIL_LIST, ENC_SG_VPD_PATH}) {
            unlink(f);
        }
        ClearSyslog();
        auto before = BootFiles();
        c.spoil();
        RunResult r = Updater({}, kPackaged);
        EXPECT_EQ(r.status, 66) << SyslogDump();
        EXPECT_EQ(ReadFile("/tmp/update.progress").substr(0, 12), "P:-66:      ");
        EXPECT_NE(WaitForSyslog(c.message).priority, -1);
        EXPECT_NE(WaitForSyslog("List of update failed expansions is found").priority, -1);
        EXPECT_EQ(BootFiles(), before) << "boot files restored byte for byte";
        EXPECT_FALSE(FileExists("/volume1/VexoUpgrade.tar"));
        EXPECT_FALSE(FileExists("/volume1/vexob@ckup"));
        EXPECT_FALSE(FileExists(kTag));
        EXPECT_NE(ReadFile("/var/log/vexoupdate.log")
                      .find("Failed to accomplish the update! (errno = 66)"),
                  std::string::npos);
        // the failed unit in the fail list; the other one was updated all the same
        std::string fail = ReadFile(ENC_FW_FAIL_LIST);
        for (const std::string &line :
             {Section(UnitAddress(2)), std::string("encID=2"), std::string("modelName=EU04"),
              std::string("fwTarVer=209"), std::string("recordState=2")}) {
            EXPECT_NE(fail.find(line + "\n"), std::string::npos) << line << "\n" << fail;
        }
        EXPECT_EQ(fail.find(Section(UnitAddress(1))), std::string::npos) << fail;
        EXPECT_EQ(ReadFile(SasDir("eu1") + "/buffer.0"), ReadFile(kFw + "/EU04/sas3xfw.fw"));
    }
}

// What the step keeps of a run must be written before it counts on it: a failed unit that
// cannot be put on the fail list (the folder is full) still fails the update, and a unit whose
// attempt cannot be recorded (its entry is damaged, so a later run could not tell an attempt
// cut short from a finished one) gets nothing.
TEST_F(ExpansionUpdate, BookkeepingThatCannotBeWritten) {
    LayOut(ChainConf(2, {"0208", "0208"}));

    // /var fills up while the units are updated, before the second unit's download is refused
    ASSERT_EQ(mount("var", "/var", "tmpfs", 0, "size=256k"), 0);
    MakeDirs("/var/log");
    ASSERT_EQ(symlink("/run", "/var/run"), 0);
    WriteFile(ENC_SG_VPD_PATH,
              "#!/bin/sh\ncat /dev/zero > /var/filled 2>/dev/null\nexec /usr/bin/sg_vpd \"$@\"\n",
              0755);
    SasFault("eu2", "ses", "sense 2 4 1 op=0x3b");
    RunResult r = Updater({}, kPackaged);
    EXPECT_EQ(r.status, 66) << SyslogDump();
    EXPECT_NE(
        WaitForSyslog("Failed to add update fail enclosure of " + Hex(UnitAddress(2)).substr(2))
            .priority,
        -1);
    EXPECT_TRUE(Logged("Failed units of this run are missing from /var/encFWUpdateFailList"));
    EXPECT_FALSE(FileExists(kTag));
    EXPECT_EQ(Downloads("eu1").size(), 2u);
    umount2("/var", MNT_DETACH);
    SasFault("eu2", "ses", "");
    unlink(ENC_SG_VPD_PATH);

    // the second unit's count is damaged beside a complete earlier attempt
    for (const char *u : {"eu1", "eu2"}) {
        SasClearCommands(u);
    }
    std::string section = Section(UnitAddress(2)).substr(1);
    section.pop_back();
    WriteFile(ENC_FW_UPDATE_RECORD,
              Section(UnitAddress(2)) +
                  "\nupdate_times=x\nupdate_times_total=1\nupdate_target_version=209\n"
                  "update_images_target=209\nupdate_images_sent=" +
                  section + ":0 " + section + ":1\nupdate_images_complete=1\nupdate_reset=1\n");
    ClearSyslog();
    r = Updater({}, kPackaged);
    EXPECT_EQ(r.status, 66) << SyslogDump();
    EXPECT_TRUE(Downloads("eu2").empty());
    EXPECT_EQ(Downloads("eu1").size(), 2u);
    std::string fail = ReadFile(ENC_FW_FAIL_LIST);
    EXPECT_NE(fail.find(Section(UnitAddress(2)) + "\n"), std::string::npos) << fail;
    EXPECT_NE(fail.find("reason=attempt cannot be recorded in the update record\n"),
              std::string::npos)
        << fail;
    EXPECT_TRUE(Logged("Failed to covert update_times to int"));
    EXPECT_FALSE(FileExists(kTag));
}

TEST_F(ExpansionUpdate, ChainLongerThanItsLimit) {
    // with a limit of 2 the third and fourth units are not examined, let alone updated
    WriteCapabilities({{"sas_enclosure_max", "2"}});
    LayOut(ChainConf(4, {"0209", "0208", "0208", "0208"}));
    RunResult r = Updater({}, kPackaged);
    ASSERT_EQ(r.status, 0) << SyslogDump();
    EXPECT_EQ(Downloads("eu2").size(), 2u);
    EXPECT_TRUE(Downloads("eu3").empty());
    EXPECT_TRUE(Downloads("eu4").empty());
    // they are named in the fail list as warnings, which let the update finish
    std::string fail = ReadFile(ENC_FW_FAIL_LIST);
    for (int unit : {3, 4}) {
        size_t at = fail.find(Section(UnitAddress(unit)) + "\n");
        ASSERT_NE(at, std::string::npos) << fail;
        EXPECT_EQ(fail.find("recordState=3\n", at), fail.find("recordState=", at)) << fail;
    }
    EXPECT_NE(fail.find("reason=beyond the 2 expansion units this model supports"),
              std::string::npos)
        << fail;
    EXPECT_TRUE(FileExists(kTag));
}

TEST_F(ExpansionUpdate, FailListOfAnEarlierRunDoesNotStopThisOne) {
    LayOut(ChainConf(2));
    WriteFile(ENC_FW_FAIL_LIST,
              Section(UnitAddress(2)) + "\nencID=2\nmodelName=EU04\nfwTarVer=209\nrecordState=2\n");
    RunResult r = Updater({}, kPackaged);
    EXPECT_EQ(r.status, 0) << SyslogDump();
    EXPECT_FALSE(FileExists(ENC_FW_FAIL_LIST));
    EXPECT_TRUE(FileExists(kTag));
}

TEST_F(ExpansionUpdate, SerialNumberTool) {
    LayOut(ChainConf(1, {"0208"}));
    // an installed tool stays as it is
    WriteFile(ENC_SG_VPD_PATH, ReadFile("/usr/bin/sg_vpd"), 0755);
    WriteFile(kFw + "/sg_vpd", "#!/bin/sh\nexit 1\n", 0755);
    ASSERT_EQ(Updater({}, kPackaged).status, 0) << SyslogDump();
    EXPECT_EQ(ReadFile(ENC_SG_VPD_PATH), ReadFile("/usr/bin/sg_vpd"));
    // none installed and none in the package
    unlink(ENC_SG_VPD_PATH);
    unlink((kFw + "/sg_vpd").c_str());
    ClearSyslog();
    EXPECT_EQ(Updater({}, kPackaged).status, 66);
    EXPECT_NE(WaitForSyslog("Failed to copy " + kFw + "/sg_vpd to " + ENC_SG_VPD_PATH).priority,
              -1);
}

}  // namespace
