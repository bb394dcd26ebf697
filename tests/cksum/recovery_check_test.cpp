// The updater's recovery-copy check ("-a"): the real program verifying "/.vexo/patch" below a
// root mount point against its manifest.
#include <string>

#include <gtest/gtest.h>

#include "tests/cksum/cksum_test_util.h"
#include "tests/support/sandbox.h"
#include "tests/support/updater.h"

using namespace vexotest;
using namespace cksumtest;

namespace {

// Runs the updater with "-a" on a root folder and judges it by exit status and syslog. SetUp fills
// the patch folder and has the package builder write its manifest, so the copy starts out
// matching; each failing test then changes the copy or the manifest before calling Check.
constexpr const char *kRoot = "/tmpRoot";
constexpr const char *kPatch = "/tmpRoot/.vexo/patch";

class RecoveryCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallTool();
        MakeDirs(std::string(kPatch) + "/sas_fw_upgrade_tool");
        WriteFile(std::string(kPatch) + "/updater", Bytes(50000, 1));
        WriteFile(std::string(kPatch) + "/VERSION", "buildnumber=\"42962\"\n");
        WriteFile(std::string(kPatch) + "/sas_fw_upgrade_tool/flash", Bytes(7000, 2));
        RunResult b = BuildPackage(kPatch);
        ASSERT_EQ(b.status, 0) << b.err;
    }
};

}  // namespace

TEST_F(RecoveryCheck, AnIntactCopyPasses) {
    RunResult r = Updater({"-a", kRoot});
    EXPECT_EQ(r.status, 0) << SyslogDump();
    EXPECT_FALSE(Logged("fail to verify recover patch"));
}

TEST_F(RecoveryCheck, ADamagedOrMissingCopyFails) {
    WriteFile(std::string(kPatch) + "/sas_fw_upgrade_tool/flash", Bytes(7000, 3));
    RunResult r = Updater({"-a", kRoot});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(WaitForSyslog("VEXOBootVerifyPatch(").message.find("fail to copy checksum file."),
              std::string::npos)
        << SyslogDump();
    EXPECT_NE(WaitForSyslog("fail to verify recover patch at /tmpRoot/.vexo/patch").priority, -1)
        << SyslogDump();

    ClearSyslog();
    RemoveTree(kPatch);
    EXPECT_EQ(Updater({"-a", kRoot}).status, 255);
    EXPECT_NE(WaitForSyslog("fail to verify recover patch at /tmpRoot/.vexo/patch").priority, -1);
}

TEST_F(RecoveryCheck, AnEntryLeadingOutOfTheCopyFails) {
    // a manifest line naming a file outside the copy, right for that file
    WriteFile("/tmpRoot/outside", "x");
    WriteFile(std::string(kPatch) + "/checksum.vexo",
              std::to_string(ReferenceCrc("x")) + " 1 ../../outside 1 120\n");
    EXPECT_EQ(Updater({"-a", kRoot}).status, 255);
    EXPECT_NE(WaitForSyslog("Realpath is not compatible with input path").priority, -1);
}
