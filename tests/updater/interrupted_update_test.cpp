// Updates that overlap or follow a run that never reached its ending, through the real program:
// one updater at a time, and the backup of an interrupted run (the last good boot files) put
// back before anything else, whatever the next run then does.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/cksum/cksum.h"
#include "tests/support/child.h"
#include "tests/support/eventually.h"
#include "tests/support/sandbox.h"
#include "tests/support/updater.h"

using namespace vexotest;

namespace {

constexpr const char *kPackage = "/volume1/upd@te";
// the installer runs the package's own program
const UpdaterProgram kPackaged{.file = std::string(kPackage) + "/updater"};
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
        RunResult r = Updater(job.args, kPackaged);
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
    RunResult r = Updater({}, kPackaged);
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
        RunResult r = Updater({}, kPackaged);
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
    RunResult r = Updater({}, kPackaged);
    EXPECT_EQ(r.status, 21);
    EXPECT_EQ(ReadFile(kProgress).substr(0, 12), "A:-21:      ");
    EXPECT_NE(WaitForSyslog("fail to rollback flash (restore)").priority, -1);
    EXPECT_TRUE(FileExists(kIndex));
    EXPECT_TRUE(FileExists(std::string(kBackup) + "/zImage"));
    EXPECT_FALSE(Logged("Start flash update")) << "the update went on";
}

// Live processes (not zombies) whose command line contains `text`.
static std::vector<pid_t> LiveProcesses(const std::string &text) {
    std::vector<pid_t> found;
    DIR *dir = opendir("/proc");
    if (dir == nullptr) {
        return found;
    }
    while (dirent *e = readdir(dir)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || pid == getpid()) {
            continue;
        }
        std::string base = std::string("/proc/") + e->d_name;
        std::string cmdline = FileExists(base + "/cmdline") ? ReadFile(base + "/cmdline") : "";
        std::string stat = FileExists(base + "/stat") ? ReadFile(base + "/stat") : "";
        size_t paren = stat.rfind(')');
        bool zombie = paren != std::string::npos && stat.compare(paren + 1, 3, " Z ") == 0;
        for (char &c : cmdline) {
            c = c == '\0' ? ' ' : c;
        }
        if (!zombie && cmdline.find(text) != std::string::npos) {
            found.push_back(pid);
        }
    }
    closedir(dir);
    return found;
}

// The updater alone killed (its child not) while that child copies the ramdisk onto boot
// partition 2: the copy dies with it instead of going on in the background, and a retry
// started at once undoes the interrupted run and then updates the unit.
TEST_F(InterruptedUpdate, KilledUpdaterLeavesNoWriterBehind) {
    const std::string sample = "/tmp/big-sample";
    ASSERT_EQ(RunProgram({"/bin/cp", "-a", SourcePath("sim/packages/sample"), sample}).status, 0);
    // large enough that copying it takes far longer than the updater takes to die
    ASSERT_EQ(
        RunProgram({"/bin/sh", "-c", "head -c 40000000 /dev/urandom > " + sample + "/files/rd.gz"})
            .status,
        0);
    RemoveTree(kPackage);
    RunResult built = MakePackage(kPackage, sample);
    ASSERT_EQ(built.status, 0) << built.err;
    const Files old = BootFiles();
    const std::string newRd = ReadFile(std::string(kPackage) + "/rd.gz");

    WriteFile("/sandbox/crash.alone", "cp -f rd.gz /tmp/bootmnt");
    RunResult killed = Updater({}, kPackaged);
    unlink("/sandbox/crash.alone");
    EXPECT_EQ(killed.status, 128 + SIGKILL);
    // the parent-death signal reaches the copy a moment after the kill
    Eventually([] { return LiveProcesses("/tmp/bootmnt").empty(); }, std::chrono::seconds(5),
               std::chrono::milliseconds(20));
    EXPECT_TRUE(LiveProcesses("/tmp/bootmnt").empty()) << "a writer outlived the updater";
    // the mount the killed run left behind holds what the copy wrote before it died
    RunProgram({"/bin/umount", "/tmp/bootmnt"});
    EXPECT_NE(BootFiles().at("rd.gz"), newRd) << "the copy went on after the updater was killed";

    ClearSyslog();
    RunResult retry = Updater({}, kPackaged);
    EXPECT_EQ(retry.status, 0) << SyslogDump();
    EXPECT_TRUE(Logged("An earlier update was interrupted"));
    Files now = BootFiles();
    EXPECT_EQ(now.at("verifies"), "yes");
    EXPECT_EQ(now.at("rd.gz"), newRd);
    EXPECT_NE(now.at("zImage"), old.at("zImage"));
}

// A program of an ended run that still writes in the boot partition it left mounted (one its
// shell started, which did not die with it): the retry waits until it has let go, then puts the
// interrupted run's boot files back, instead of giving up on the mount.
TEST_F(InterruptedUpdate, RepairWaitsForAWriterOfTheEndedRun) {
    LeaveAnInterruptedRun();
    MakeDirs("/tmp/bootmnt");
    ASSERT_EQ(mount("/dev/vexoboot2", "/tmp/bootmnt", "ext2", 0, nullptr), 0);
    int opened[2];
    ASSERT_EQ(pipe(opened), 0);
    Child writer([&] {
        int fd = open("/tmp/bootmnt/rd.gz", O_WRONLY | O_APPEND | O_CLOEXEC);
        (void)!write(opened[1], "o", 1);
        // lets go once the retry has found it busy (or after a long while)
        WaitForSyslog("is still in use by a program of an ended holder", 30000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (fd >= 0) {
            close(fd);
        }
        return 0;
    });
    ASSERT_GE(writer.pid(), 0);
    close(opened[1]);
    char o;
    ASSERT_EQ(read(opened[0], &o, 1), 1) << "the writer did not start";
    close(opened[0]);

    RunResult r = Updater({}, kPackaged);
    writer.Wait();
    EXPECT_EQ(r.status, 0) << SyslogDump();
    EXPECT_TRUE(Logged("is still in use by a program of an ended holder: waiting"));
    EXPECT_FALSE(Logged("fail to rollback flash (mount)"));
    EXPECT_TRUE(Logged("The boot files of the interrupted update are rolled back."));
    Files now = BootFiles();
    EXPECT_EQ(now.at("verifies"), "yes");
    EXPECT_EQ(now.at("zImage"), ReadFile(std::string(kPackage) + "/zImage"));
    EXPECT_FALSE(FileExists(kIndex));
}

// What the staging left on the volume: each staged name with its inode and content (a folder
// as its inode and the names in it), so that a file put back can be told from a copy.
static std::map<std::string, std::string> Staging() {
    std::map<std::string, std::string> staged;
    for (const char *name : {"VexoUpgrade.tar", "VexoUpgrade.tar.gz", "VexoUpgradePackages",
                             "VexoUpgradeIndexdb.txz", "checksum.vexo"}) {
        std::string path = std::string("/volume1/") + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            continue;
        }
        std::string what = std::to_string(st.st_ino) + ":";
        what += S_ISDIR(st.st_mode) ? RunProgram({"/bin/ls", "-A", path}).out
                                    : std::to_string(std::hash<std::string>{}(ReadFile(path)));
        staged[name] = what;
    }
    return staged;
}

// After a completed update and before the restart, a second update that fails (or is killed
// and undone by a third) leaves the unit exactly as it found it: boot partition 2 with the
// first update's files, and the first update's staging, the very files, not removed.
TEST_F(InterruptedUpdate, SecondRunsRollbackKeepsTheFirstRunsStaging) {
    ASSERT_EQ(Updater({}, kPackaged).status, 0) << SyslogDump();
    const Files boot = BootFiles();
    const auto staged = Staging();
    ASSERT_TRUE(staged.count("VexoUpgrade.tar") + staged.count("VexoUpgrade.tar.gz") == 1);
    ASSERT_TRUE(staged.count("checksum.vexo"));
    WriteFile("/tmp/broken-cksum", "#!/bin/sh\nexit 1\n", 0755);

    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *refused;  // a start the device layer refuses
        bool brokenChecksum;  // no verification passes
        const char *crashAt;  // killed at this event, then a retry that fails early
        int status;
    } const cases[] = {
        {"verification fails", {}, "", true, "", 21},
        {"extraction fails", {"-x"}, "/usr/bin/xz -cd", false, "", 26},
        {"installation fails", {}, "/bin/grep -i rd.gz", false, "", 16},
        {"killed while extracting", {"-x"}, "", false, "/usr/bin/xz -cd", 12},
        {"killed while moving packages", {}, "", false, "VexoUpgradePackages", 12},
    };
    const std::string version = ReadFile(std::string(kPackage) + "/VERSION");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(kPackage);
        ASSERT_EQ(MakePackage(kPackage).status, 0);
        ClearSyslog();
        RunResult r;
        if (c.crashAt[0] != '\0') {
            WriteFile("/sandbox/crash.alone", c.crashAt);
            r = Updater(c.args, kPackaged);
            unlink("/sandbox/crash.alone");
            ASSERT_EQ(r.status, 128 + SIGKILL);
            RunProgram({"/bin/umount", "/tmp/bootmnt"});
            // the retry is for another model: it fails in its analysis, after the repair
            ASSERT_EQ(RunProgram({"/bin/sed", "-i", "s/^unique=.*/unique=\"other_model\"/",
                                  std::string(kPackage) + "/VERSION"})
                          .status,
                      0);
            r = Updater({}, kPackaged);
            WriteFile(std::string(kPackage) + "/VERSION", version);
        } else {
            WriteFile("/sandbox/spawn.fail", c.refused);
            if (c.brokenChecksum) {
                ASSERT_EQ(mount("/tmp/broken-cksum", "/usr/bin/cksum", nullptr, MS_BIND, nullptr),
                          0);
            }
            r = Updater(c.args, kPackaged);
            unlink("/sandbox/spawn.fail");
            if (c.brokenChecksum) {
                umount("/usr/bin/cksum");
            }
        }
        EXPECT_EQ(r.status, c.status) << SyslogDump();
        EXPECT_EQ(BootFiles(), boot);
        EXPECT_EQ(Staging(), staged);
        EXPECT_FALSE(FileExists(kIndex));
        EXPECT_FALSE(FileExists(std::string(kBackup) + "/staged"));
    }

    // a second update that succeeds replaces the staging, and keeps nothing aside
    RemoveTree(kPackage);
    ASSERT_EQ(MakePackage(kPackage).status, 0);
    ASSERT_EQ(Updater({}, kPackaged).status, 0);
    EXPECT_NE(Staging(), staged);
    EXPECT_FALSE(FileExists(kBackup));
}
