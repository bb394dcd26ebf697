// The on-disk version check ("-d") in the installer's environment: the installed system is
// mounted at "/tmpRoot", compared with the package, and unmounted again.
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "tests/updater/stage_test_util.h"

using namespace stagetest;

namespace {

constexpr const char *kPackage = "/volume1/upd@te";

class DiskJob : public ::testing::Test {
  protected:
    void SetUp() override {
        vexotest::RemoveTree("/initrd");  // the installer's environment
        vexotest::MakeDirs(kPackage);
    }

    static int Run() {
        RunResult r = Updater({"-d", kPackage});
        EXPECT_FALSE(Mounted("/tmpRoot"));
        return r.status;
    }

    // Changes the installed system on disk (build 42218 in the default appliance).
    static void OnDisk(const std::function<void()> &change) {
        vexotest::MakeDirs("/mnt/disk");
        ASSERT_EQ(RunProgram({"/bin/mount", "/dev/md0", "/mnt/disk"}).status, 0);
        change();
        ASSERT_EQ(RunProgram({"/bin/umount", "/mnt/disk"}).status, 0);
    }
};

}  // namespace

TEST_F(DiskJob, ComparesThePackageWithTheSystemOnDisk) {
    struct Case {
        const char *what;
        int build;
        int status;
    } cases[] = {
        {"newer package", 42962, 0},
        {"same build", 42218, 0},
        {"older package", 42000, 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PackageSpec spec;
        spec.build = c.build;
        WriteFile(std::string(kPackage) + "/VERSION", VersionText(spec));
        EXPECT_EQ(Run(), c.status);
    }
    EXPECT_TRUE(Logged("orgBuildNumber = 42218, newBuildNumber=42000"));

    unlink((std::string(kPackage) + "/VERSION").c_str());
    EXPECT_EQ(Run(), 7);
}

TEST_F(DiskJob, NoSystemOnDisk) {
    // Nothing to compare with: even a package without a record passes.
    OnDisk([] { unlink("/mnt/disk/etc.defaults/VERSION"); });
    EXPECT_EQ(Run(), 0);
}

TEST_F(DiskJob, NoSystemDevice) {
    SetCapability("supportraid", "no");
    SetCapability("supportsas", "yes");
    WriteFile(std::string(kPackage) + "/VERSION", VersionText({}));
    EXPECT_EQ(Run(), 5);
    EXPECT_TRUE(Logged("fail to mount root partition at /tmpRoot"));
}
