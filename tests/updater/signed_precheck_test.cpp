// Sandbox profile: precheck
// A signed package on a unit with release keys through the installer's order of jobs: the
// precheck refreshes the drive databases from the package's archive without leaving anything
// in the package folder, so the pre-update hooks and the update that follow still find exactly
// the signed files.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "updater/precheck/precheck.h"

using namespace vexotest;

namespace {

constexpr const char *kPkg = "/volume1/upd@te";
constexpr const char *kKeys = "/root/keys";

RunResult Precheck() {
    std::string self = std::string(kPkg) + "/updater";
    return RunProgram({BinaryPath("updater"), "-p"}, self.c_str());
}

std::string PackageFiles() {
    return RunProgram({"/bin/sh", "-c", std::string("cd ") + kPkg + " && find . | sort"}).out;
}

}  // namespace

TEST(SignedPrecheck, DriveDatabaseRefreshLeavesThePackageAsSigned) {
    MakeDirs(kKeys);
    RunResult r = RunProgram({"/usr/bin/minisign", "-G", "-W", "-f", "-p",
                              std::string(kKeys) + "/r.pub", "-s", std::string(kKeys) + "/r.key"});
    ASSERT_EQ(r.status, 0) << r.err;
    MakeDirs("/etc.defaults/update-keys");
    WriteFile("/etc.defaults/update-keys/r.pub", ReadFile(std::string(kKeys) + "/r.pub"));
    r = RunProgram({SourcePath("sim/packages/make-package.sh"), SourcePath("sim/packages/sample"),
                    kPkg, BinaryPath("tools"), BinaryPath("updater"), "--sign",
                    std::string(kKeys) + "/r.key"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string signedFiles = PackageFiles();
    // the operator's override, so that the soft checks (and the refresh) run
    WriteFile("/tmp/.skip_dr_upgrade_check", "");

    // The first precheck installs the package's newer database; the second finds it installed
    // already and so moves nothing out of what it unpacked.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        r = Precheck();
        EXPECT_EQ(r.status, 62) << SyslogDump();
        EXPECT_NE(ReadFile(UPDT_REASON_FILE).find("can_continue=yes\n"), std::string::npos)
            << ReadFile(UPDT_REASON_FILE);
        EXPECT_EQ(ReadFile("/var/lib/disk-compatibility/vs3600_host_v7.version"), "3\n");
        EXPECT_EQ(PackageFiles(), signedFiles);
        EXPECT_EQ(SyslogCountSoFar("Package signature check failed"), 0) << SyslogDump();
    }
    r = RunProgram(
        {BinaryPath("tools/vexo_package_build"), "--verify", std::string(kKeys) + "/r.pub", kPkg});
    EXPECT_EQ(r.status, 0) << r.err;
    // nothing of the unpacked archive is left behind in the shared /tmp either
    EXPECT_EQ(RunProgram({"/bin/sh", "-c", "ls -A /tmp | grep -c disk"}).out, "0\n");
}
