// Capability flags: the value rules, the per-process cache and the marker files.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/conf.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

// Each flag is cached for the life of a process, so every case asks in a fresh child.
struct FlagCase {
    int (*flag)();
    const char *line;
    int expected;
};

}  // namespace

TEST(ConfFlags, ValueRules) {
    const FlagCase cases[] = {
        {VXLIBConfSupportSAS, "supportsas=\"yes\"", 1},
        {VXLIBConfSupportSAS, "supportsas=YES", 1},
        {VXLIBConfSupportSAS, "supportsas=yess", 0},  // longer than the 5-byte buffer allows
        {VXLIBConfSupportSAS, "supportsas=no", 0},
        {VXLIBConfSupportSAS, "other=yes", 0},
        {VXLIBConfSupportRAID, "supportraid=yes", 1},
        {VXLIBConfUSBStation, "usbstation=Yes", 1},
        {VXLIBConfSupportOOBCtl, "support_oob_ctl=yes", 1},
        {VXLIBConfBlockM2SATA, "blockm2sata=yes", 1},
        {VXLIBConfRootOnIsolatedDisk, "root_on_isolated_disk=yes", 1},
        {VXLIBConfSupportDiskCompatibility, "support_disk_compatibility=yes", 1},
        {VXLIBConfSupportDiskStatusDebug, "support_disk_status_debug=yes", 1},
        {VXLIBConfSupportMultipath, "support_multipath=yes", 1},
        {VXLIBConfSupportNVMe, "supportnvme=yes", 1},
        {VXLIBConfSupportDriveAbility, "support_vexodrive_ability=yes", 1},
        {VXLIBConfAliQOR, "ali_qor=yes", 1},
        {VXLIBConfAliQOR, "ali_qor=YES", 0},  // exact, case-sensitive
        {VXLIBConfSupportUART2, "supportuart2=yes", 1},
        {VXLIBConfSupportUART2, "supportuart2=Yes", 0},
        {VXLIBConfIsVirtualPlatform, "vexobios=kvmx64", 1},
        {VXLIBConfIsVirtualPlatform, "vexobios=nextkvmx64", 1},
        {VXLIBConfIsVirtualPlatform, "vexobios=kvmcloud", 1},
        {VXLIBConfIsVirtualPlatform, "vexobios=kvmx64x", 0},
        {VXLIBConfIsVirtualPlatform, "vexobios=KVMX64", 0},
    };
    for (const auto &c : cases) {
        WriteFile("/etc.defaults/vexoinfo.conf", std::string(c.line) + "\n");
        EXPECT_EQ(InChild(c.flag), c.expected) << c.line;
    }
    RemoveTree("/etc.defaults/vexoinfo.conf");
    EXPECT_EQ(InChild(VXLIBConfSupportSAS), 0);
}

TEST(ConfFlags, AnswerIsKeptForTheProcess) {
    WriteFile("/etc.defaults/vexoinfo.conf", "supportsas=yes\n");
    EXPECT_EQ(InChild([] {
                  int first = VXLIBConfSupportSAS();
                  WriteFile("/etc.defaults/vexoinfo.conf", "supportsas=no\n");
                  return first * 10 + VXLIBConfSupportSAS() + 2 * VXLIBConfIsYes("supportsas");
              }),
              11);  // the cached flag stays 1, the uncached test sees "no"
}

TEST(ConfFlags, DualHeadMarkers) {
    WriteFile("/etc.defaults/vexoinfo.conf", "support_dual_head=yes\n");
    EXPECT_EQ(InChild(VXLIBConfSupportDualHead), 1);
    EXPECT_TRUE(FileExists("/tmp/.dualhead"));
    EXPECT_FALSE(FileExists("/tmp/.not.dualhead"));
    // the marker wins over the file in later processes
    WriteFile("/etc.defaults/vexoinfo.conf", "support_dual_head=no\n");
    EXPECT_EQ(InChild(VXLIBConfSupportDualHead), 1);
    RemoveTree("/tmp/.dualhead");
    EXPECT_EQ(InChild(VXLIBConfSupportDualHead), 0);
    EXPECT_TRUE(FileExists("/tmp/.not.dualhead"));
    MakeDirs("/tmp/.dualhead");  // any file type counts as a marker
    EXPECT_EQ(InChild(VXLIBConfSupportDualHead), 1);
}

TEST(ConfFlags, DualHeadMarkerThatCannotBeCreated) {
    WriteFile("/etc.defaults/vexoinfo.conf", "support_dual_head=yes\n");
    ASSERT_EQ(symlink("/no/such/dir/x", "/tmp/.dualhead"), 0);  // dangling: not "existing"
    // access() follows the link, so the marker counts as absent and touching it fails
    EXPECT_EQ(InChild(VXLIBConfSupportDualHead), 1);
    EXPECT_NE(WaitForSyslog("Failed to touch '/tmp/.dualhead'").priority, -1);
}

// A disaster-recovery marker counts only as root's own regular file with a single link: what
// another user put at a marker's name neither bypasses nor forces the block, and the marker of
// the answer is made anew as root's.
TEST(ConfFlags, SystemDRMarkersOfOthersDoNotCount) {
    struct Kind {
        const char *name;
        const char *setup;  // shell text; $m is the marker's path
    } kinds[] = {
        {"another user's file", "echo >\"$m\" && chown 1234 \"$m\""},
        {"a link to root's file", "echo >/tmp/root.file && ln -s /tmp/root.file \"$m\""},
        {"a second link of root's file", "echo >/tmp/root.file && ln /tmp/root.file \"$m\""},
        {"a folder", "mkdir \"$m\""},
        {"a FIFO", "mkfifo \"$m\""},
    };
    for (const auto &k : kinds) {
        for (bool running : {false, true}) {
            SCOPED_TRACE(std::string(k.name) + (running ? ", running" : ", not running"));
            // the planted marker says the opposite of the settings
            const std::string planted =
                running ? "/tmp/.systemdr.not.running" : "/tmp/.systemdr.running";
            const std::string made =
                running ? "/tmp/.systemdr.running" : "/tmp/.systemdr.not.running";
            RunProgram({"/bin/sh", "-c",
                        "rm -rf /tmp/.systemdr.running /tmp/.systemdr.not.running /tmp/root.file"});
            WriteFile("/etc/vexoinfo.conf", running ? "runsystemdr=yes\n" : "runsystemdr=no\n");
            ASSERT_EQ(
                RunProgram({"/bin/sh", "-c", std::string("m=") + planted + "; " + k.setup}).status,
                0);
            EXPECT_EQ(VXLIBConfSystemDRRunning(), running ? 1 : 0);
            struct stat st;
            ASSERT_EQ(lstat(made.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && st.st_nlink == 1);
            EXPECT_EQ(VXLIBConfSystemDRRunning(), running ? 1 : 0) << "from the marker made";
        }
    }
    RunProgram({"/bin/sh", "-c",
                "rm -rf /tmp/.systemdr.running /tmp/.systemdr.not.running /tmp/root.file"});
}

TEST(ConfFlags, SystemDRIsReadOnEveryCall) {
    WriteFile("/etc/vexoinfo.conf", "runsystemdr=yes\n");
    EXPECT_EQ(VXLIBConfSystemDRRunning(), 1);
    EXPECT_TRUE(FileExists("/tmp/.systemdr.running"));
    RemoveTree("/tmp/.systemdr.running");
    WriteFile("/etc/vexoinfo.conf", "runsystemdr=no\n");
    EXPECT_EQ(VXLIBConfSystemDRRunning(), 0);
    EXPECT_TRUE(FileExists("/tmp/.systemdr.not.running"));
    WriteFile("/tmp/.systemdr.running", "");
    EXPECT_EQ(VXLIBConfSystemDRRunning(), 1);
}
