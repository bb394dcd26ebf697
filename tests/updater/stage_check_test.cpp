// The space analysis before an update (package record, system partition, versions, model,
// volume space on old systems, the system on disk in the installer) and the mount of the
// installed system at "/tmpRoot".
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "tests/updater/stage_test_util.h"
#include "updater/updater_settings.h"
#include "updater/stage/stage.h"

using namespace stagetest;

namespace {

constexpr const char *kPackage = "/tmp/upd@te";
constexpr const char *kMessageFile = "/tmp/update.message";
// The RAID device of the default appliance holds 2490240 KiB.
constexpr long long kFitsSystemPartition = 2490240 - 10240;

void UsePackage(const PackageSpec &spec) {
    vexotest::RemoveTree(kPackage);
    vexotest::MakeDirs(kPackage);
    WriteFile(std::string(kPackage) + "/VERSION", VersionText(spec));
    std::snprintf(gUpdater.updateDir, sizeof gUpdater.updateDir, "%s", kPackage);
    std::snprintf(gUpdater.volumePath, sizeof gUpdater.volumePath, "%s", "/volume1");
}

// The installer's environment: the flag as the command line would have set it.
void InstallerEnvironment() {
    gUpdater.isNetworkInstall = 1;
}

// Replaces the volumes with tmpfs mounts of the given sizes, in this order.
void Volumes(const std::vector<std::pair<std::string, std::string>> &volumes) {
    umount2("/volume1", MNT_DETACH);
    for (const auto &[path, size] : volumes) {
        vexotest::MakeDirs(path);
        std::string data = "size=" + size;
        ASSERT_EQ(mount("tmpfs", path.c_str(), "tmpfs", 0, data.c_str()), 0) << path;
    }
}

std::string Message(const std::string &text) {
    return std::string("extramsg=\"") + text + "\"\n";
}

}  // namespace

TEST(CheckPackageSize, UnusablePackageRecordEndsFirst) {
    struct Case {
        const char *what;
        std::string version;
        int result;
    } cases[] = {
        {"empty VERSION", "", 7},
        {"no unique", "majorversion=\"7\"\nminorversion=\"2\"\nbuildphase=\"0\"\n", 9},
        {"no sizes",
         "unique=\"vexo_x86_64_vs3600\"\nmajorversion=\"7\"\nminorversion=\"2\"\n"
         "buildphase=\"0\"\nbuildnumber=\"42962\"\n",
         7},
    };
    unlink("/dev/md0");  // the space check would say so if it ran
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        UsePackage({});
        WriteFile(std::string(kPackage) + "/VERSION", c.version);
        PatchVersionInfo patch;
        std::memset(&patch, 0x5a, sizeof patch);
        vexotest::ClearSyslog();
        EXPECT_EQ(CheckPackageSize(0, &patch), c.result);
        EXPECT_FALSE(Logged("Failed to open [/dev/md0]"));
        EXPECT_FALSE(FileExists(kMessageFile));
    }
}

TEST(CheckPackageSize, SystemPartitionMustHoldTheRootFileSystem) {
    PackageSpec spec;
    spec.extractSize = kFitsSystemPartition;
    UsePackage(spec);
    PatchVersionInfo patch{};
    EXPECT_EQ(CheckPackageSize(0, &patch), 0);
    EXPECT_EQ(patch.extractSize, kFitsSystemPartition);
    EXPECT_EQ(patch.buildNumber, 42962);
    EXPECT_FALSE(FileExists(kMessageFile));

    spec.extractSize = kFitsSystemPartition + 1;
    UsePackage(spec);
    EXPECT_EQ(CheckPackageSize(0, &patch), 16);
    EXPECT_EQ(ReadFile(kMessageFile),
              Message("System volume is insufficient to extract upgrade patch, please backup all "
                      "files and restore to factory default."));
}

TEST(CheckPackageSize, VersionsAndModel) {
    struct Case {
        const char *what;
        PackageSpec spec;
        int result;
        const char *log;
    } cases[] = {
        {"same build", {.build = 42218}, 10, "orgBuildNumber = 42218, newBuildNumber=42218"},
        {"another model",
         {.unique = "vexo_x86_64_vs9000"},
         12,
         "Org Unique = [vexo_x86_64_vs3600], New Unique=[vexo_x86_64_vs9000]"},
        {"model in other letter case", {.unique = "VEXO_X86_64_VS3600"}, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        UsePackage(c.spec);
        vexotest::ClearSyslog();
        PatchVersionInfo patch{};
        EXPECT_EQ(CheckPackageSize(0, &patch), c.result);
        if (c.log != nullptr) {
            EXPECT_TRUE(Logged(c.log)) << vexotest::SyslogDump();
        }
    }
}

// Systems up to build 7277 need more than twice the packages' size free on an internal volume.
// Such old systems are only updated from the installer (a booted one is sent to an
// intermediate release first), where the system on disk is compared as well.
TEST(CheckPackageSize, VolumeRuleAtTheExactKiB) {
    SetSystemBuild("", 7277);
    InstallerEnvironment();
    PackageSpec spec;
    spec.packageSize = 1024;  // need 2048 KiB
    UsePackage(spec);
    PatchVersionInfo patch{};

    Volumes({{"/volume1", "2048k"}});
    EXPECT_EQ(CheckPackageSize(1, &patch), 16);
    EXPECT_EQ(ReadFile(kMessageFile),
              Message("Insufficient capacity for update. Please make sure the volume has at least "
                      "3.00 MB available."));
    EXPECT_TRUE(Logged("[CheckPackageSize] Find [1] internal volume, external volume count= [0]"));
    EXPECT_TRUE(Logged("CheckPackageSize, err=-1"));
    EXPECT_FALSE(Mounted("/tmpRoot"));

    unlink(kMessageFile);
    vexotest::ClearSyslog();
    Volumes({{"/volumeUSB1/usbshare", "64k"}, {"/volume1", "2052k"}});
    EXPECT_EQ(CheckPackageSize(1, &patch), 0);
    EXPECT_TRUE(Logged("[CheckPackageSize] Find [2] internal volume, external volume count= [1]"))
        << vexotest::SyslogDump();
    EXPECT_TRUE(Logged("CheckPackageSize, err=0"));
    EXPECT_FALSE(FileExists(kMessageFile));
    EXPECT_FALSE(Mounted("/tmpRoot"));
}

TEST(CheckPackageSize, VolumeRuleWithoutInternalVolumes) {
    SetSystemBuild("", 7277);
    InstallerEnvironment();
    PackageSpec spec;
    spec.packageSize = 1024;
    UsePackage(spec);
    PatchVersionInfo patch{};
    Volumes({{"/volumeUSB1/usbshare", "64k"}, {"/volumeX1", "64k"}});
    EXPECT_EQ(CheckPackageSize(1, &patch), 0);
    EXPECT_TRUE(Logged("CheckPackageSize, err=0"));
    EXPECT_FALSE(Logged("internal volume"));

    // A size no volume can hold.
    spec.packageSize = INT64_MAX;
    UsePackage(spec);
    Volumes({{"/volume1", "64k"}});
    EXPECT_EQ(CheckPackageSize(1, &patch), 16);

    // Newer systems do not ask for volume space at all.
    vexotest::ClearSyslog();
    SetSystemBuild("", 7278);
    Volumes({{"/volume1", "64k"}});
    EXPECT_EQ(CheckPackageSize(1, &patch), 0);
    EXPECT_FALSE(Logged("CheckPackageSize, err"));
}

TEST(CheckPackageSize, InstallerComparesWithTheSystemOnDisk) {
    // The running system is older than the package; the one on disk (build 42218) decides.
    SetSystemBuild("", 40000);
    InstallerEnvironment();
    PatchVersionInfo patch{};
    UsePackage({.build = 42218});
    EXPECT_EQ(CheckPackageSize(1, &patch), 0);  // the same build is allowed from the installer
    EXPECT_FALSE(Mounted("/tmpRoot"));

    UsePackage({.build = 42000});
    EXPECT_EQ(CheckPackageSize(1, &patch), 10);
    EXPECT_TRUE(Logged("orgBuildNumber = 42218, newBuildNumber=42000"));
    EXPECT_FALSE(Mounted("/tmpRoot"));

    // Without a readable system on disk there is nothing to compare with.
    vexotest::MakeDirs("/mnt/disk");
    ASSERT_EQ(RunProgram({"/bin/mount", "/dev/md0", "/mnt/disk"}).status, 0);
    unlink("/mnt/disk/etc.defaults/VERSION");
    ASSERT_EQ(RunProgram({"/bin/umount", "/mnt/disk"}).status, 0);
    EXPECT_EQ(CheckPackageSize(1, &patch), 0);
    EXPECT_FALSE(Mounted("/tmpRoot"));
}

TEST(CheckPackageSize, InstallerWithoutSystemDevice) {
    // SAS models name no system partition device: the mount fails.
    SetCapability("supportraid", "no");
    SetCapability("supportsas", "yes");
    InstallerEnvironment();
    UsePackage({});
    PatchVersionInfo patch{};
    EXPECT_EQ(CheckPackageSize(1, &patch), 5);
    EXPECT_TRUE(Logged("fail to mount root partition at /tmpRoot")) << vexotest::SyslogDump();
    EXPECT_FALSE(Mounted("/tmpRoot"));
}

TEST(CheckPackageSize, UpdateJobEndsWithTheAnalysis) {
    const std::string dir = "/volume1/upd@te";
    vexotest::MakeDirs(dir);
    PackageSpec spec;
    spec.extractSize = kFitsSystemPartition + 1;
    WriteFile(dir + "/VERSION", VersionText(spec));
    RunResult r = Updater({}, {.argv0 = dir + "/updater"});
    EXPECT_EQ(r.status, 16);
    EXPECT_EQ(ReadFile("/tmp/update.progress"), "A:-16:      ");
    EXPECT_TRUE(Logged("fail to analyze, error = 16, ")) << vexotest::SyslogDump();
}

TEST(MountSystemRoot, MountsOnceAtTmpRoot) {
    EXPECT_EQ(MountSystemRoot("/dev/md0"), 0);
    EXPECT_TRUE(Mounted("/tmpRoot"));
    EXPECT_TRUE(FileExists("/tmpRoot/etc.defaults/VERSION"));
    EXPECT_EQ(MountSystemRoot("/dev/md0"), 0);
    EXPECT_TRUE(Logged("already mounted. dev=/dev/md0, path=/tmpRoot"));
    EXPECT_EQ(RunProgram({"/bin/umount", "/tmpRoot"}).status, 0);
    EXPECT_FALSE(Mounted("/tmpRoot"));
}

TEST(MountSystemRoot, Failures) {
    for (const char *device : {"/dev/nothing", "/dev/md0;touch /tmp/pwned", "$(touch /tmp/pwned)",
                               "`touch /tmp/pwned`", "/dev/md0' /tmp; touch /tmp/pwned '"}) {
        SCOPED_TRACE(device);
        vexotest::ClearSyslog();
        EXPECT_NE(MountSystemRoot(device), 0);
        EXPECT_TRUE(Logged(std::string("mount root partition failed. devPath=") + device +
                           ", path=/tmpRoot"));
        EXPECT_FALSE(FileExists("/tmp/pwned"));
        EXPECT_FALSE(Mounted("/tmpRoot"));
    }
    rmdir("/tmpRoot");
    WriteFile("/tmpRoot", "in the way");
    EXPECT_EQ(MountSystemRoot("/dev/md0"), 1);
    EXPECT_TRUE(Logged("fail to make directory :/tmpRoot"));
}
