// The staging steps of the update job through the program: which of the recovery copy, the
// package staging and the tool folder copy each kind of update runs, and how their failures
// end it. The packages carry "noflashupdate", so the boot image step stays out of the way.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/updater/stage_test_util.h"

using namespace stagetest;
using vexotest::MakeDirs;

namespace {

// The package folder also serves as the program's location: Update() passes P("updater") as the
// name the program is started under, while the binary that runs is the one built for the tests.
constexpr const char *kPackage = "/volume1/upd@te";
constexpr const char *kProgress = "/tmp/update.progress";
constexpr const char *kDisk = "/mnt/disk";

std::string P(const std::string &name) {
    return std::string(kPackage) + "/" + name;
}

// the update job run as the installer starts it from the package directory
const vexotest::UpdaterProgram kFromPackage{.argv0 = P("updater")};

class UpdateJobStaging : public ::testing::Test {
  protected:
    void SetUp() override { Package({}); }

    // A failed assertion can leave the disk mounted, so it is unmounted here as well. The result
    // is ignored because normally nothing is mounted any more.
    void TearDown() override { RunProgram({"/bin/umount", kDisk}); }

    void Package(const PackageSpec &spec) {
        // Starting from an empty folder keeps files from an earlier package, or from one an update
        // has already used, out of the new one.
        vexotest::RemoveTree(kPackage);
        MakeDirs("/tmp/tree/etc");
        WriteFile("/tmp/tree/etc/VERSION", "buildnumber=\"42962\"\n");
        WriteFile("/tmp/tree/data.bin", Data(200 << 10, 5));
        MakeDirs(kPackage);
        // The uncompressed archive stays at /tmp/root.tar, where FullUpdate compares it with the
        // extracted VexoUpgrade.tar.
        MakeRootArchive("/tmp/tree", "/tmp/root.tar", P("hda1.tgz"));
        WriteFile(P("noflashupdate"), "");
        WriteFile(P("extra.bin"), "extra file");
        MakeDirs(P("packages"));
        WriteFile(P("packages/app.vpk"), "add-on");
        MakeDirs(P("sas_fw_upgrade_tool"));
        WriteFile(P("sas_fw_upgrade_tool/tool.bin"), "tool");
        // This comes last so that the extra files, the add-on and the tool folder are already in
        // place.
        MakePackage(kPackage, spec);
    }

    // What the update left in "/.vexo/patch" on the installed system ("" when nothing).
    static std::string RecoveryManifest() {
        MakeDirs(kDisk);
        // A failed mount is reported as a test failure here, and the function still goes on and
        // returns what it finds under the mount point.
        EXPECT_EQ(RunProgram({"/bin/mount", "/dev/md0", kDisk}).status, 0);
        std::string path = std::string(kDisk) + "/.vexo/patch/checksum.vexo";
        // The manifest has to be read before the unmount below. A missing file and an empty one
        // both give "".
        std::string manifest = FileExists(path) ? ReadFile(path) : "";
        RunProgram({"/bin/umount", kDisk});
        return manifest;
    }
};

}  // namespace

TEST_F(UpdateJobStaging, FullUpdate) {
    RunResult r = Updater({"-x"}, kFromPackage);
    EXPECT_EQ(r.status, 0) << vexotest::SyslogDump();
    EXPECT_EQ(ReadFile(kProgress).rfind("R:0:      ", 0), 0u) << ReadFile(kProgress);
    EXPECT_TRUE(ReadFile("/volume1/VexoUpgrade.tar") == ReadFile("/tmp/root.tar"));
    EXPECT_EQ(CksumCheckDir("/volume1", 0), 0);
    EXPECT_EQ(ReadFile("/volume1/VexoUpgradePackages/app.vpk"), "add-on");
    EXPECT_EQ(ReadFile("/volume1/sas_fw_upgrade_tool/tool.bin"), "tool");
    EXPECT_NE(RecoveryManifest().find(" extra.bin "), std::string::npos);

    // Without "-x" and without room on the volume for what the package unpacks to, the
    // archive is moved; "-s" ends with 'S'.
    vexotest::RemoveTree("/volume1/VexoUpgradePackages");
    vexotest::RemoveTree("/volume1/sas_fw_upgrade_tool");
    unlink("/volume1/VexoUpgrade.tar");
    PackageSpec large;
    large.packageSize = 1 << 20;  // 1 GiB of add-on packages
    Package(large);
    r = Updater({"-s"}, kFromPackage);
    EXPECT_EQ(r.status, 0) << vexotest::SyslogDump();
    EXPECT_EQ(ReadFile(kProgress).rfind("S:0:      ", 0), 0u) << ReadFile(kProgress);
    EXPECT_FALSE(FileExists("/volume1/VexoUpgrade.tar"));
    EXPECT_TRUE(FileExists("/volume1/VexoUpgrade.tar.gz"));
    EXPECT_EQ(CksumCheckDir("/volume1", 0), 0);
}

TEST_F(UpdateJobStaging, SmallAndGroupUpdates) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool recovery;
        bool tools;
    } cases[] = {
        {"small update", {"-r", "/volume1"}, false, true},
        {"small update keeping the recovery copy", {"-r", "/volume1", "-i"}, true, true},
        {"group update", {"-g"}, false, false},
        {"small group update", {"-g", "-r", "/volume1"}, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vexotest::RemoveTree("/volume1/sas_fw_upgrade_tool");
        MakeDirs(kDisk);
        ASSERT_EQ(RunProgram({"/bin/mount", "/dev/md0", kDisk}).status, 0);
        vexotest::RemoveTree(std::string(kDisk) + "/.vexo");
        ASSERT_EQ(RunProgram({"/bin/umount", kDisk}).status, 0);

        RunResult r = Updater(c.args, kFromPackage);
        EXPECT_EQ(r.status, 0) << vexotest::SyslogDump();
        EXPECT_EQ(ReadFile(kProgress).rfind("R:0:      ", 0), 0u) << ReadFile(kProgress);
        EXPECT_EQ(RecoveryManifest().empty(), !c.recovery);
        EXPECT_EQ(FileExists("/volume1/sas_fw_upgrade_tool/tool.bin"), c.tools);
        EXPECT_TRUE(FileExists(P("sas_fw_upgrade_tool/tool.bin")));  // copied, not moved
        EXPECT_FALSE(FileExists("/volume1/VexoUpgrade.tar"));
        EXPECT_FALSE(FileExists("/volume1/VexoUpgrade.tar.gz"));
        EXPECT_FALSE(FileExists("/volume1/VexoUpgradePackages"));
    }
}

// A failed recovery copy ends the update only on dual-head units; USB stations make none.
TEST_F(UpdateJobStaging, RecoveryCopyFailure) {
    WriteFile(P("unlisted.bin"), "not in the manifest");
    RunResult r = Updater({"-x"}, kFromPackage);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Logged("failed to get checksum, file(unlisted.bin), Error[1]"));
    EXPECT_TRUE(FileExists("/volume1/VexoUpgrade.tar"));

    unlink("/volume1/VexoUpgrade.tar");
    SetCapability("usbstation", "yes");
    vexotest::ClearSyslog();
    r = Updater({"-x"}, kFromPackage);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(Logged("failed to get checksum"));
    EXPECT_TRUE(FileExists("/volume1/VexoUpgrade.tar"));

    unlink("/volume1/VexoUpgrade.tar");
    SetCapability("usbstation", "no");
    SetCapability("support_dual_head", "yes");
    unlink("/tmp/.not.dualhead");
    r = Updater({"-x"}, kFromPackage);
    EXPECT_EQ(r.status, 61);
    EXPECT_EQ(ReadFile(kProgress), "C:-61:      ");
    EXPECT_TRUE(Logged("Failed to backup image"));
    EXPECT_FALSE(FileExists("/volume1/VexoUpgrade.tar"));
}

TEST_F(UpdateJobStaging, StagingFailure) {
    WriteFile(P("hda1.tgz"), "not an xz archive");
    MakePackage(kPackage, {});
    RunResult r = Updater({"-x"}, kFromPackage);
    EXPECT_EQ(r.status, 26);
    EXPECT_EQ(ReadFile(kProgress), "C:-26:      ");
    EXPECT_TRUE(Logged("Fail to move/extract hda1 and packages!!"));
    EXPECT_FALSE(FileExists("/volume1/VexoUpgrade.tar"));
    EXPECT_FALSE(FileExists("/volume1/VexoUpgradePackages"));
}
