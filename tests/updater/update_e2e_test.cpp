// Whole updates of the default appliance with a package made by the package builder, judged
// as the installer and a person would: exit status, progress record, update log, the boot
// partition's files and manifest, and what is staged on the volume.
#include <sys/mount.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/cksum/cksum.h"
#include "tests/support/sandbox.h"
#include "tests/support/updater.h"

using namespace vexotest;

namespace {

constexpr const char *kPackage = "/volume1/upd@te";
// the installer runs the package's own program
const UpdaterProgram kPackaged{.file = std::string(kPackage) + "/updater"};
constexpr const char *kLook = "/tmp/look";

class UpdateE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        // the updater's fixed sleeps (5 s before each verification, 1 s polls) pass quickly
        WriteFile("/sandbox/timewarp", "100");
        RunResult r = MakePackage(kPackage);
        // A failed ASSERT in SetUp makes googletest skip the test body, so no update runs on an
        // incomplete package.
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // A failed mount gives false without a failure of its own, so the caller's EXPECT_TRUE reports
    // it.
    static bool BootPartition2Verifies() {
        MakeDirs(kLook);
        if (mount("/dev/vexoboot2", kLook, "ext2", MS_RDONLY, nullptr) != 0) {
            return false;
        }
        // The result is stored first because the check reads the mounted files and the unmount
        // must follow it.
        bool ok = VEXOBootVerifyPatch(kLook) == 0;
        umount(kLook);
        return ok;
    }
};

}  // namespace

TEST_F(UpdateE2E, SuccessInstallsBootFilesAndStagesTheRelease) {
    RunResult r = Updater({}, kPackaged);
    ASSERT_EQ(r.status, 0) << SyslogDump();
    EXPECT_EQ(ReadFile("/tmp/update.progress").substr(0, 10), "R:0:      ");
    std::string log = ReadFile("/var/log/vexoupdate.log");
    EXPECT_NE(log.find("\tUpgrade from version 7.1.0.42218 to version 7.2.0.42962\n"),
              std::string::npos);
    EXPECT_NE(log.find("\tCongratulations!! The update has been completed!! Do configupdate "
                       "when next bootup.\n"),
              std::string::npos);

    auto boot = BootPartition2Files();
    EXPECT_EQ(boot["zImage"], ReadFile(std::string(kPackage) + "/zImage"));
    EXPECT_EQ(boot["rd.gz"], ReadFile(std::string(kPackage) + "/rd.gz"));
    EXPECT_EQ(boot["grub_cksum.vexo"], ReadFile(std::string(kPackage) + "/grub_cksum.vexo"));
    EXPECT_TRUE(BootPartition2Verifies());

    // with room on the volume the root archive is extracted, with its manifest line
    EXPECT_TRUE(FileExists("/volume1/VexoUpgrade.tar"));
    EXPECT_NE(ReadFile("/volume1/checksum.vexo").find(" VexoUpgrade.tar "), std::string::npos);
    EXPECT_TRUE(FileExists("/volume1/VexoUpgradePackages/TextEditor/INFO"));
    EXPECT_FALSE(FileExists("/volume1/vexob@ckup"));
    EXPECT_FALSE(RunProgram({"/bin/mountpoint", "-q", "/tmp/bootmnt"}).status == 0);
}

TEST_F(UpdateE2E, FailedVerificationRollsBootFilesBack) {
    auto before = BootPartition2Files();
    // a kernel that does not match the package's manifest never verifies
    WriteFile(std::string(kPackage) + "/zImage", "damaged kernel image, not the one listed\n");
    RunResult r = Updater({}, kPackaged);
    EXPECT_EQ(r.status, 21);
    EXPECT_EQ(ReadFile("/tmp/update.progress").substr(0, 12), "P:-21:      ");
    EXPECT_NE(WaitForSyslog("failed to verify images, retry 4").priority, -1);
    EXPECT_EQ(BootPartition2Files(), before) << "boot partition 2 must be restored byte for byte";
    EXPECT_TRUE(BootPartition2Verifies());
    EXPECT_FALSE(FileExists("/volume1/VexoUpgrade.tar"));
    EXPECT_FALSE(FileExists("/volume1/vexob@ckup"));
    EXPECT_NE(
        ReadFile("/var/log/vexoupdate.log").find("Failed to accomplish the update! (errno = 21)"),
        std::string::npos);
}

TEST_F(UpdateE2E, SkippedFlashThenExpansionUnitFailureKeepsBootFiles) {
    auto before = BootPartition2Files();
    WriteFile(std::string(kPackage) + "/noflashupdate", "");
    ASSERT_EQ(RunProgram({"/bin/sed", "-i", "s/^supportsas=.*/supportsas=\"yes\"/",
                          "/etc.defaults/vexoinfo.conf"})
                  .status,
              0);
    MakeDirs("/volume1/vexob@ckup");
    RunResult r = Updater({}, kPackaged);
    EXPECT_EQ(r.status, 66);
    EXPECT_EQ(ReadFile("/tmp/update.progress").substr(0, 12), "A:-66:      ");
    EXPECT_NE(WaitForSyslog("==== Skip flash update ====").priority, -1);
    EXPECT_EQ(BootPartition2Files(), before);
    EXPECT_FALSE(FileExists("/volume1/vexob@ckup")) << "the backup folder is removed";
}

TEST_F(UpdateE2E, GroupUpdateInstallsWithoutStaging) {
    RunResult r = Updater({"-g"}, kPackaged);
    ASSERT_EQ(r.status, 0) << SyslogDump();
    EXPECT_EQ(BootPartition2Files()["zImage"], ReadFile(std::string(kPackage) + "/zImage"));
    EXPECT_FALSE(FileExists("/volume1/VexoUpgrade.tar"));
    EXPECT_FALSE(FileExists("/volume1/VexoUpgradePackages"));
}

TEST_F(UpdateE2E, SmallUpdateCopiesOnlyTheToolFolder) {
    MakeDirs(std::string(kPackage) + "/sas_fw_upgrade_tool");
    WriteFile(std::string(kPackage) + "/sas_fw_upgrade_tool/tool", "expansion tool");
    RunResult r = Updater({"-r", "/volume1"}, kPackaged);
    ASSERT_EQ(r.status, 0) << SyslogDump();
    EXPECT_EQ(ReadFile("/volume1/sas_fw_upgrade_tool/tool"), "expansion tool");
    EXPECT_FALSE(FileExists("/volume1/VexoUpgrade.tar"));
    EXPECT_EQ(BootPartition2Files()["zImage"], ReadFile(std::string(kPackage) + "/zImage"));
}

// Every record written to the progress file, in order, as the installer polling it could see
// them; the extraction's polls depend on timing, so only their shape is fixed.
TEST_F(UpdateE2E, SuccessWritesTheProgressRecordsInOrder) {
    WriteFile("/sandbox/progress.trace", "");
    RunResult r = Updater({}, kPackaged);
    ASSERT_EQ(r.status, 0) << SyslogDump();

    std::vector<std::string> records;
    std::string trace = ReadFile("/sandbox/progress.trace");
    for (size_t pos = 0; pos < trace.size();) {
        size_t end = trace.find('\n', pos);
        ASSERT_NE(end, std::string::npos) << trace;
        records.push_back(trace.substr(pos, end - pos));
        pos = end + 1;
    }
    const std::vector<std::string> head = {
        "A:10:      ", "P:0:      ",  "P:10:      ", "P:30:      ",  "P:40:      ",
        "P:60:      ", "P:70:      ", "P:80:      ", "P:100:      ", "C:0:      "};
    const std::vector<std::string> tail = {
        "C:70:      ", "C:100:      ", "R:0:      ", "R:0:      "};
    ASSERT_GE(records.size(), head.size() + tail.size()) << trace;
    EXPECT_EQ(std::vector<std::string>(records.begin(), records.begin() + head.size()), head)
        << trace;
    EXPECT_EQ(std::vector<std::string>(records.end() - tail.size(), records.end()), tail) << trace;
    // the extraction's polls: 'C' with a share of the archive written, never going back
    int last = 0;
    for (size_t i = head.size(); i < records.size() - tail.size(); ++i) {
        int value = -1;
        char blanks[8] = "";
        ASSERT_EQ(std::sscanf(records[i].c_str(), "C:%d:%7[ ]", &value, blanks), 2) << trace;
        EXPECT_EQ(std::string(blanks), "      ") << records[i];
        EXPECT_GE(value, last) << trace;
        EXPECT_LE(value, 70) << trace;
        last = value;
    }
}
