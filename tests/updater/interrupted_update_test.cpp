// Updates that overlap or follow a run that never reached its ending, through the real program:
// one updater at a time, and the backup of an interrupted run (the last good boot files) put
// back before anything else, whatever the next run then does.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/cksum/cksum.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

constexpr const char *kPackage = "/volume1/upd@te";
constexpr const char *kLook = "/tmp/look";
constexpr const char *kBackup = "/volume1/vexob@ckup";
constexpr const char *kIndex = "/volume1/vexob@ckup/.saved";
constexpr const char *kProgress = "/tmp/update.progress";

using Files = std::map<std::string, std::string>;

class InterruptedUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile("/sandbox/timewarp", "100");
        RunResult r = MakePackage(kPackage);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    static RunResult Update(std::vector<std::string> args = {}) {
        args.insert(args.begin(), std::string(kPackage) + "/updater");
        return RunProgram(args);
    }

    // Mounts boot partition 2 read-write at kLook for a look or a change; Unmount() after.
    static void Mount() {
        MakeDirs(kLook);
        ASSERT_EQ(mount("/dev/vexoboot2", kLook, "ext2", 0, nullptr), 0);
    }
    static void Unmount() { ASSERT_EQ(umount(kLook), 0); }

    static Files BootFiles() {
        Files files;
        Mount();
        for (const char *name : {"zImage", "rd.gz", "grub_cksum.vexo", "vendor", "checksum.vexo"}) {
            std::string path = std::string(kLook) + "/" + name;
            if (FileExists(path)) {
                files[name] = ReadFile(path);
            }
        }
        files["verifies"] = VEXOBootVerifyPatch(kLook) == 0 ? "yes" : "no";
        Unmount();
        return files;
    }

    // What a run killed in the middle of writing the boot files leaves: its complete backup with
    // the index, and a boot partition with the new kernel beside the old ramdisk.
    static void LeaveAnInterruptedRun() {
        MakeDirs(kBackup);
        Mount();
        std::string saved;
        for (const char *name : {"zImage", "rd.gz", "grub_cksum.vexo", "checksum.vexo"}) {
            WriteFile(std::string(kBackup) + "/" + name, ReadFile(std::string(kLook) + "/" + name));
            saved += std::string(name) + "\n";
        }
        WriteFile(std::string(kLook) + "/zImage", ReadFile(std::string(kPackage) + "/zImage"));
        Unmount();
        WriteFile(kIndex, saved);
        WriteFile("/volume1/VexoUpgrade.tar", "half an archive");
    }
};

}  // namespace

// A second updater while one runs fails at once with 4 and touches nothing: not the boot
// partition, not the running update's progress record, not its backup.
TEST_F(InterruptedUpdate, SecondUpdaterFailsAtOnce) {
    const Files before = BootFiles();
    WriteFile(kProgress, "P:40:      ");
    MakeDirs(kBackup);
    WriteFile(std::string(kBackup) + "/zImage", "the running update's backup");
    int held = open("/run/vexoupdater.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ASSERT_EQ(pwrite(held, "4242\n", 5, 0), 5);

    struct {
        const char *what;
        std::vector<std::string> args;
    } const jobs[] = {
        {"update", {}},
        {"pre-update hooks", {"-k", "pre"}},
        {"BIOS", {"-b", kPackage}},
    };
    for (const auto &job : jobs) {
        SCOPED_TRACE(job.what);
        RunResult r = Update(job.args);
        EXPECT_EQ(r.status, 4);
    }
    EXPECT_NE(WaitForSyslog("another updater (pid 4242) is running").priority, -1);
    EXPECT_NE(
        ReadFile("/var/log/vexoupdate.log").find("Failed to accomplish the update! (errno = 4)"),
        std::string::npos);
    EXPECT_EQ(ReadFile(kProgress), "P:40:      ");
    EXPECT_EQ(ReadFile(std::string(kBackup) + "/zImage"), "the running update's backup");
    EXPECT_EQ(BootFiles(), before);

    // once the first one is gone, the next update runs
    close(held);
    RemoveTree(kBackup);
    RunResult r = Update();
    EXPECT_EQ(r.status, 0) << SyslogDump();
}

// A retry after a run killed while it wrote the boot files: the interrupted run is undone first,
// so the boot partition is whole whether the retry then fails early, fails after its own backup,
// or succeeds.
TEST_F(InterruptedUpdate, RetryUndoesTheInterruptedRunFirst) {
    const Files old = BootFiles();
    ASSERT_EQ(old.at("verifies"), "yes");
    const std::string version = ReadFile(std::string(kPackage) + "/VERSION");
    struct Case {
        const char *what;
        const char *refused;  // a start the device layer refuses during the retry
        bool otherModel;      // the package is for another model: the analysis refuses it
        bool brokenChecksum;  // the checksum tool fails: no verification passes
        int status;
        bool updated;
    } const cases[] = {
        {"retry fails in the analysis", "", true, false, 12, false},
        {"retry fails in the verification", "", false, true, 21, false},
        {"retry fails in the extraction", "/usr/bin/xz -cd", false, false, 26, false},
        {"retry succeeds", "", false, false, 0, true},
    };
    WriteFile("/tmp/broken-cksum", "#!/bin/sh\nexit 1\n", 0755);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Mount();
        for (const auto &[name, content] : old) {
            if (name != "verifies") {
                WriteFile(std::string(kLook) + "/" + name, content);
            }
        }
        Unmount();
        LeaveAnInterruptedRun();
        ASSERT_EQ(BootFiles().at("verifies"), "no");
        ClearSyslog();
        WriteFile("/sandbox/spawn.fail", c.refused);
        if (c.brokenChecksum) {
            ASSERT_EQ(mount("/tmp/broken-cksum", "/usr/bin/cksum", nullptr, MS_BIND, nullptr), 0);
        }
        if (c.otherModel) {
            ASSERT_EQ(RunProgram({"/bin/sed", "-i", "s/^unique=.*/unique=\"other_model\"/",
                                  std::string(kPackage) + "/VERSION"})
                          .status,
                      0);
        }
        RunResult r = Update();
        unlink("/sandbox/spawn.fail");
        if (c.brokenChecksum) {
            umount("/usr/bin/cksum");
        }
        WriteFile(std::string(kPackage) + "/VERSION", version);
        EXPECT_EQ(r.status, c.status) << SyslogDump();
        EXPECT_NE(WaitForSyslog("An earlier update was interrupted").priority, -1);
        Files now = BootFiles();
        EXPECT_EQ(now.at("verifies"), "yes");
        if (c.updated) {
            EXPECT_EQ(now.at("zImage"), ReadFile(std::string(kPackage) + "/zImage"));
            EXPECT_EQ(now.at("rd.gz"), ReadFile(std::string(kPackage) + "/rd.gz"));
        } else {
            EXPECT_EQ(now, old);
            EXPECT_FALSE(FileExists("/volume1/VexoUpgrade.tar")) << "the interrupted run's staging";
        }
        EXPECT_FALSE(FileExists(kIndex));
        EXPECT_FALSE(FileExists(kBackup));
        RemoveTree("/volume1/VexoUpgrade.tar");
    }
}

// When the interrupted run's boot files cannot be put back, nothing else happens: the backup
// and its index stay for the next run, and boot partition 2 is not written.
TEST_F(InterruptedUpdate, BackupThatCannotBeRestoredIsKept) {
    LeaveAnInterruptedRun();
    // a folder where the saved ramdisk should be: the copy tool cannot put it back
    RemoveTree(std::string(kBackup) + "/rd.gz");
    MakeDirs(std::string(kBackup) + "/rd.gz/x");
    RunResult r = Update();
    EXPECT_EQ(r.status, 21);
    EXPECT_EQ(ReadFile(kProgress).substr(0, 12), "A:-21:      ");
    EXPECT_NE(WaitForSyslog("fail to rollback flash (restore)").priority, -1);
    EXPECT_TRUE(FileExists(kIndex));
    EXPECT_TRUE(FileExists(std::string(kBackup) + "/zImage"));
    EXPECT_FALSE(Logged("Start flash update")) << "the update went on";
}
