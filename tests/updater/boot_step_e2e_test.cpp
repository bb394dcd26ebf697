// The boot image step's own failures and tolerated troubles, through whole updates of the
// default appliance: exit status, progress record, update log, boot partition 2 and what is
// left on the volume.
#include <sys/mount.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oob/oob.h"
#include "tests/support/sandbox.h"
#include "tests/support/updater.h"

using namespace vexotest;

namespace {

constexpr const char *kPackage = "/volume1/upd@te";
constexpr const char *kLook = "/tmp/look";
constexpr const char *kBackup = "/volume1/vexob@ckup";

std::string InPackage(const std::string &name) {
    return std::string(kPackage) + "/" + name;
}

// the installer runs the package's own program
const UpdaterProgram kPackaged{.file = InPackage("updater")};

class BootStepE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        // the fixed sleeps (5 s before each verification) pass quickly
        WriteFile("/sandbox/timewarp", "100");
        RunResult r = MakePackage(kPackage);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The files of boot partition 2 as "name\ncontent\n" records, sorted by name.
    static std::string BootPartition2() {
        MakeDirs(kLook);
        if (mount("/dev/vexoboot2", kLook, "ext2", MS_RDONLY, nullptr) != 0) {
            ADD_FAILURE() << "cannot mount boot partition 2";
            return "";
        }
        RunResult r = RunProgram(
            {"/bin/sh", "-c",
             "cd /tmp/look && find . -type f | LC_ALL=C sort | while read -r f; do echo \"$f\"; "
             "cat \"$f\"; echo; done"});
        umount(kLook);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    static std::string Installed(const std::string &name) {
        MakeDirs(kLook);
        if (mount("/dev/vexoboot2", kLook, "ext2", MS_RDONLY, nullptr) != 0) {
            ADD_FAILURE() << "cannot mount boot partition 2";
            return "";
        }
        std::string path = std::string(kLook) + "/" + name;
        std::string content = FileExists(path) ? ReadFile(path) : "<missing>";
        umount(kLook);
        return content;
    }
};

// Failures before anything is written to boot partition 2: the step ends at once, the boot
// files stay as they were and nothing is rolled back, so whatever is in the backup folder is
// kept for a later attempt (a rollback or a success would remove it).
struct EarlyFailure {
    const char *name;
    void (*arrange)();
    int status;
    const char *message;
};

// Test names stay readable (and stable) in the listing.
void PrintTo(const EarlyFailure &c, std::ostream *os) {
    *os << c.name;
}

void RemoveRequiredBootFile() {
    // the package was built with it: only the step's own look at the package can notice
    ASSERT_EQ(unlink(InPackage("grub_cksum.vexo").c_str()), 0);
    MakeDirs(kBackup);
    WriteFile(std::string(kBackup) + "/zImage", "kept from an earlier update");
}

void BlockBackupFolder() {
    // a regular file where the folder belongs: "mkdir -p" cannot create it
    WriteFile(kBackup, "kept from an earlier update");
}

void LoaderScriptCannotRun() {
    // no process can be made for the package's boot loader script
    WriteFile(InPackage("uboot_do_upd.sh"), "exit 0\n", 0644);
    WriteFile("/sandbox/spawn.fail", "uboot_do_upd.sh");
    MakeDirs(kBackup);
    WriteFile(std::string(kBackup) + "/zImage", "kept from an earlier update");
}

class BootStepEarlyFailure : public BootStepE2E,
                             public ::testing::WithParamInterface<EarlyFailure> {};

TEST_P(BootStepEarlyFailure, EndsWithoutRollbackAndKeepsBootFiles) {
    const EarlyFailure &c = GetParam();
    std::string before = BootPartition2();
    c.arrange();
    RunResult r = Updater({}, kPackaged);
    EXPECT_EQ(r.status, c.status) << SyslogDump();
    std::string record = "P:-" + std::to_string(c.status) + ":      ";
    EXPECT_EQ(ReadFile("/tmp/update.progress").substr(0, record.size()), record);
    EXPECT_TRUE(Logged(c.message)) << SyslogDump();
    EXPECT_TRUE(Logged("Failed to accomplish the update!"));
    EXPECT_NE(
        ReadFile("/var/log/vexoupdate.log")
            .find("Failed to accomplish the update! (errno = " + std::to_string(c.status) + ")"),
        std::string::npos);
    EXPECT_EQ(BootPartition2(), before);
    EXPECT_FALSE(Logged("fail to rollback flash")) << SyslogDump();
    EXPECT_FALSE(Logged("failed to verify images"));
    EXPECT_FALSE(FileExists("/volume1/VexoUpgrade.tar"));
    if (FileExists(std::string(kBackup) + "/zImage")) {
        EXPECT_EQ(ReadFile(std::string(kBackup) + "/zImage"), "kept from an earlier update");
    } else {
        EXPECT_EQ(ReadFile(kBackup), "kept from an earlier update");
    }
    EXPECT_FALSE(RunProgram({"/bin/mountpoint", "-q", "/tmp/bootmnt"}).status == 0)
        << "boot partition 2 is released";
}

INSTANTIATE_TEST_SUITE_P(
    BootStepE2E, BootStepEarlyFailure,
    ::testing::Values(EarlyFailure{"RequiredFileMissing", RemoveRequiredBootFile, 19,
                                   "fail to initialize patch info"},
                      EarlyFailure{"BackupFolderCannotBeMade", BlockBackupFolder, 15,
                                   "failed to backup images"},
                      EarlyFailure{"LoaderScriptCannotRun", LoaderScriptCannotRun, 19,
                                   "fail to check if the uboot update is needed"}),
    [](const auto &info) { return std::string(info.param.name); });

// The boot loader script belongs to the package; its exit status is its own business.
struct ScriptCase {
    const char *name;
    std::vector<std::string> options;
    const char *arguments;
};

void PrintTo(const ScriptCase &c, std::ostream *os) {
    *os << c.name;
}

class BootStepLoaderScript : public BootStepE2E,
                             public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(BootStepLoaderScript, FailingScriptDoesNotFailTheStep) {
    const ScriptCase &c = GetParam();
    // not executable: the step runs it with the shell
    WriteFile(InPackage("uboot_do_upd.sh"), "echo \"[$*] $(pwd)\" >> /tmp/uboot.calls\nexit 1\n",
              0644);
    RunResult r = Updater(c.options, kPackaged);
    ASSERT_EQ(r.status, 0) << SyslogDump();
    EXPECT_EQ(ReadFile("/tmp/uboot.calls"),
              std::string("[") + c.arguments + "] " + kPackage + "\n");
    EXPECT_TRUE(Logged("==== Finish flash update ===="));
    EXPECT_FALSE(Logged("Skip bootloader update"));
    EXPECT_FALSE(Logged("fail to check if the uboot update is needed"));
    EXPECT_EQ(Installed("zImage"), ReadFile(InPackage("zImage")));
}

INSTANTIATE_TEST_SUITE_P(BootStepE2E, BootStepLoaderScript,
                         ::testing::Values(ScriptCase{"Update", {}, ""},
                                           ScriptCase{"GroupUpdate", {"-g"}, "-g"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BootStepE2E, VerificationPassingOnTheFifthAttemptSucceeds) {
    // A checksum tool that misreports the boot partition's files during the first four
    // verification rounds. A round stops at its first mismatching line, so each failed round
    // asks the tool once; the passing round asks once per file of the manifest.
    ASSERT_EQ(RunProgram({"/bin/cp", "/usr/bin/cksum", "/tmp/cksum.real"}).status, 0);
    WriteFile("/tmp/cksum.wrap",
              "#!/bin/sh\n"
              "echo \"$*\" >> /tmp/cksum.calls\n"
              "case \"$3\" in\n"
              "/tmp/bootmnt/*)\n"
              "  n=$(grep -c ' /tmp/bootmnt/' /tmp/cksum.calls)\n"
              "  if [ \"$n\" -le 4 ]; then echo \"1 1 $3\"; exit 0; fi;;\n"
              "esac\n"
              "exec /tmp/cksum.real \"$@\"\n",
              0755);
    ASSERT_EQ(mount("/tmp/cksum.wrap", "/usr/bin/cksum", nullptr, MS_BIND, nullptr), 0);

    RunResult r = Updater({}, kPackaged);
    umount("/usr/bin/cksum");
    ASSERT_EQ(r.status, 0) << SyslogDump();
    EXPECT_EQ(ReadFile("/tmp/update.progress").substr(0, 10), "R:0:      ");
    for (int retry = 0; retry < 4; ++retry) {
        EXPECT_TRUE(Logged("failed to verify images, retry " + std::to_string(retry)))
            << SyslogDump();
    }
    EXPECT_TRUE(Logged("==== Finish flash update ===="));
    EXPECT_FALSE(Logged("failed to verify images, retry 4"));
    EXPECT_FALSE(Logged("fail to rollback flash"));

    std::string calls = ReadFile("/tmp/cksum.calls");
    std::vector<std::string> boot;
    for (size_t pos = 0; pos < calls.size();) {
        size_t end = calls.find('\n', pos);
        std::string line = calls.substr(pos, end - pos);
        if (line.find(" /tmp/bootmnt/") != std::string::npos) {
            boot.push_back(line);
        }
        pos = end + 1;
    }
    const std::vector<std::string> expected = {
        "-o 3 /tmp/bootmnt/zImage",         "-o 3 /tmp/bootmnt/zImage", "-o 3 /tmp/bootmnt/zImage",
        "-o 3 /tmp/bootmnt/zImage",         "-o 3 /tmp/bootmnt/zImage", "-o 3 /tmp/bootmnt/rd.gz",
        "-o 3 /tmp/bootmnt/grub_cksum.vexo"};
    EXPECT_EQ(boot, expected) << calls;

    EXPECT_EQ(Installed("zImage"), ReadFile(InPackage("zImage")));
    EXPECT_EQ(Installed("rd.gz"), ReadFile(InPackage("rd.gz")));
    EXPECT_FALSE(FileExists(kBackup)) << "a success removes the backup folder";
    EXPECT_TRUE(FileExists("/volume1/VexoUpgrade.tar"));
}

// A kernel larger than boot partition 2 (64 MB) cannot be copied there: the step puts back the
// files it saved before the installation and ends; the update is not rolled back.
TEST_F(BootStepE2E, InstallationFailureRestoresTheBootFiles) {
    const std::string sample = "/tmp/big-sample";
    ASSERT_EQ(RunProgram({"/bin/cp", "-a", SourcePath("sim/packages/sample"), sample}).status, 0);
    ASSERT_EQ(
        RunProgram({"/bin/sh", "-c", "head -c 70000000 /dev/urandom > " + sample + "/files/zImage"})
            .status,
        0);
    RemoveTree(kPackage);
    RunResult built = MakePackage(kPackage, sample);
    ASSERT_EQ(built.status, 0) << built.err;
    std::string before = BootPartition2();

    RunResult r = Updater({}, kPackaged);
    EXPECT_EQ(r.status, 16) << SyslogDump();
    EXPECT_EQ(ReadFile("/tmp/update.progress").substr(0, 10), "P:-16:    ");
    EXPECT_TRUE(Logged("fail to install patch.")) << SyslogDump();
    EXPECT_TRUE(Logged("failed to install images"));
    EXPECT_TRUE(Logged("Failed to accomplish the update!"));
    EXPECT_FALSE(Logged("failed to verify images"));
    EXPECT_FALSE(Logged("fail to rollback flash"));
    EXPECT_EQ(BootPartition2(), before) << "the saved boot files are back, byte for byte";
    EXPECT_FALSE(FileExists("/volume1/VexoUpgrade.tar"));
    EXPECT_FALSE(RunProgram({"/bin/mountpoint", "-q", "/tmp/bootmnt"}).status == 0)
        << "boot partition 2 is released";

    // The unit is not left worse off: the usual package installs afterwards.
    RemoveTree(kPackage);
    ClearSyslog();
    SetUp();
    r = Updater({}, kPackaged);
    EXPECT_EQ(r.status, 0) << SyslogDump();
    EXPECT_EQ(Installed("zImage"), ReadFile(InPackage("zImage")));
}

// The step's failures with status 21: after boot partition 2 was written an ordinary update
// rolls it back byte for byte and a group update never does; a boot partition 2 that cannot be
// taken ends the step before anything is written.
struct LateFailure {
    const char *name;
    void (*arrange)();
    std::vector<std::string> options;
    const char *record;
    const char *message;
    bool asBefore;  // boot partition 2 rolled back or never written; else it keeps the new files
};

void PrintTo(const LateFailure &c, std::ostream *os) {
    *os << c.name;
}

void BiosFilesMissing() {
    // an image without the flash configuration and tool
    WriteFile(InPackage("bios.ROM"), "bios image");
}

void OobImageCorrupted() {
    ASSERT_EQ(RunProgram({"/bin/sed", "-i",
                          "s/^support_oob_ctl=.*/support_oob_ctl=\"yes\"\\noob_interface=\"eth9\"/",
                          "/etc.defaults/vexoinfo.conf"})
                  .status,
              0);
    MakeDirs("/run/lock");
    MakeDirs("/sandbox/oob/eth9");
    WriteFile("/sandbox/oob/eth9/" + std::to_string(OOB_REG_FW_VERSION), "0x1A45");
    WriteFile(InPackage("oob.ROM"), "tiny");  // too short to hold a version block
}

void DamagedKernel() {
    WriteFile(InPackage("zImage"), "damaged kernel image, not the one listed\n");
}

void BootPartition1Unwritable() {
    // boot partition 1 without its boot/grub folder: grub.conf cannot be copied there
    WriteFile(InPackage(".update_vexoboot1"), "");
    MakeDirs(kLook);
    ASSERT_EQ(mount("/dev/vexoboot1", kLook, "ext2", 0, nullptr), 0);
    RemoveTree(std::string(kLook) + "/boot");
    umount(kLook);
}

void BootPartition2Unmountable() {
    // a plain file where the device node was (the node is put back after the run)
    ASSERT_EQ(rename("/dev/vexoboot2", "/dev/vexoboot2.aside"), 0);
    WriteFile("/dev/vexoboot2", "");
}

void BootPartition2GoneAfterLoaderScript() {
    // the package's boot loader script runs between the tool-archive removal and the take
    WriteFile(InPackage("uboot_do_upd.sh"), "mv /dev/vexoboot2 /dev/vexoboot2.aside\n", 0644);
}

class BootStepLateFailure : public BootStepE2E,
                            public ::testing::WithParamInterface<LateFailure> {};

TEST_P(BootStepLateFailure, EndsWith21) {
    const LateFailure &c = GetParam();
    std::string before = BootPartition2();
    c.arrange();
    RunResult r = Updater(c.options, kPackaged);
    EXPECT_EQ(r.status, 21) << SyslogDump();
    EXPECT_EQ(ReadFile("/tmp/update.progress").substr(0, 12), c.record);
    EXPECT_TRUE(Logged(c.message)) << SyslogDump();
    EXPECT_TRUE(Logged("Failed to accomplish the update! (errno = 21)"));
    EXPECT_FALSE(Logged("fail to rollback flash"));
    EXPECT_FALSE(FileExists("/volume1/VexoUpgrade.tar"));
    EXPECT_FALSE(FileExists(kBackup));
    EXPECT_FALSE(RunProgram({"/bin/mountpoint", "-q", "/tmp/bootmnt"}).status == 0);
    if (FileExists("/dev/vexoboot2.aside")) {
        ASSERT_EQ(rename("/dev/vexoboot2.aside", "/dev/vexoboot2"), 0);
    }
    if (c.asBefore) {
        EXPECT_EQ(BootPartition2(), before) << "as before, byte for byte";
    } else {
        EXPECT_NE(BootPartition2(), before);
        EXPECT_EQ(Installed("zImage"), ReadFile(InPackage("zImage")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    BootStepE2E, BootStepLateFailure,
    ::testing::Values(
        LateFailure{
            "BiosUpdateFails", BiosFilesMissing, {}, "P:-21:      ", "fail to upgrade BIOS", true},
        LateFailure{"OobFirmwareUpdateFails",
                    OobImageCorrupted,
                    {},
                    "P:-21:      ",
                    "fail to upgrade OOB FW",
                    true},
        LateFailure{"GroupUpdateVerificationFails",
                    DamagedKernel,
                    {"-g"},
                    "P:-21:      ",
                    "failed to verify images, retry 0",
                    false},
        LateFailure{"GroupUpdateBootPartition1RefreshFails",
                    BootPartition1Unwritable,
                    {"-g"},
                    "P:-21:      ",
                    "fail to specially upgrade factory partition",
                    false},
        LateFailure{"BootPartition2CannotBeTaken",
                    BootPartition2GoneAfterLoaderScript,
                    {},
                    "P:-21:      ",
                    "fail to unlock boot partition",
                    true},
        LateFailure{"ToolArchiveRemovalCannotTakeBootPartition2",
                    BootPartition2Unmountable,
                    {},
                    "A:-21:      ",
                    "Failed to mount boot partition",
                    true}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
