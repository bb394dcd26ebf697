// The system partition: its device, its geometry from the partition lister, whether it can grow
// and whether the new root file system fits it.
#include <sys/mount.h>

#include <cstring>

#include <gtest/gtest.h>

#include "disk/disk.h"
#include "tests/updater/stage_test_util.h"
#include "updater/stage/stage.h"

using namespace stagetest;

namespace {

// Checks how the updater finds the system partition, reads its geometry and decides whether a new
// root file system fits. The parser tests feed scripted lister output to RCPartitionConfigs, while
// the other geometry tests write a real table to the disk or use the RAID device. Room is judged
// in KiB with 10240 KiB added to the need, whereas partition sizes are 512-byte sectors, so
// expected values halve the sector counts. Capability flags have to be set before the first call
// that depends on them.
constexpr const char *kLister = "/sbin/sfdisk";

// Makes the partition lister the scripted stand-in, answering as the test sets. The sandbox's
// own lister is bound read-only at its path, so the stand-in is bound over it instead of
// installed there.
void ScriptedLister() {
    // The script needs its execute bits here, because a bind mount shows the source file's own
    // mode at the lister's path.
    WriteFile("/tmp/sfdisk.scripted",
              ReadFile(vexotest::SourcePath("sim/standins/scripted_tool.sh")), 0755);
    ASSERT_EQ(mount("/tmp/sfdisk.scripted", kLister, nullptr, MS_BIND, nullptr), 0);
}

}  // namespace

TEST(RCPartitionConfigs, ParsesTheListerLine) {
    // A size of -1 marks output that must be refused. The columns are device, start, end, size and
    // hexadecimal type, and the type counts only with a blank after it: "fd Linux" gives 0xfd,
    // "fd" before a line feed gives -1. The size is read, not computed, so an end of 9 behind
    // start 1333332 still yields 700000.
    struct Case {
        const char *what;
        const char *line;
        long long size;
        unsigned long long start;
        unsigned type;
    } cases[] = {
        {"fields and a name", "/dev/sda1 2048 4982527 4980480 fd Linux raid autodetect\n", 4980480,
         2048, 0xfd},
        {"tabs and runs of blanks", "  /dev/sda3\t1333332   9  700000 \t83 Linux\n", 700000,
         1333332, 0x83},
        {"blank after the type", "/dev/sda2 1 2 3 82 \n", 3, 1, 0x82},
        {"line feed right after the type", "/dev/sda1 2048 4982527 4980480 fd\n", -1, 0, 0},
        {"end of output right after the type", "/dev/sda1 2048 4982527 4980480 fd", -1, 0, 0},
        {"a field missing", "/dev/sda1 2048 4982527 4980480\n", -1, 0, 0},
        {"start not a number", "/dev/sda1 x2048 4982527 4980480 fd Linux\n", -1, 0, 0},
        {"type not hexadecimal", "/dev/sda1 2048 4982527 4980480 zz Linux\n", -1, 0, 0},
        {"no line", "", -1, 0, 0},
    };
    ScriptedLister();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vexotest::StandInAnswer(kLister, nullptr, 0, c.line);
        // No case expects 7, so a successful call that leaves an output unset is noticed.
        unsigned long long start = 7;
        unsigned type = 7;
        // Partition 3 is requested although most lines name another one: the device column does
        // not decide the result.
        EXPECT_EQ(RCPartitionConfigs(3, "/dev/sda", &start, &type), c.size);
        if (c.size >= 0) {
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(type, c.type);
        }
    }
    // Calling back() on an empty list is undefined, so this has to stop the test first.
    ASSERT_FALSE(vexotest::StandInCalls().empty());
    EXPECT_EQ(vexotest::StandInCalls().back(), "/sbin/sfdisk -l -uS -N3 /dev/sda");
    vexotest::StandInAnswer(kLister, nullptr, 0, "/dev/sdb7 1 2 3 83 Linux\n");
    // A bare disk name gets "/dev/" in front, and null outputs are accepted when only the size
    // matters.
    EXPECT_EQ(RCPartitionConfigs(7, "sdb", nullptr, nullptr), 3);
    EXPECT_EQ(vexotest::StandInCalls().back(), "/sbin/sfdisk -l -uS -N7 /dev/sdb");
    // Partition numbers start at 1.
    EXPECT_EQ(RCPartitionConfigs(0, "/dev/sda", nullptr, nullptr), -1);
    EXPECT_EQ(RCPartitionConfigs(1, nullptr, nullptr, nullptr), -1);
}

TEST(RCPartitionConfigs, ReadsTheSystemDisk) {
    unsigned long long start = 0;
    unsigned type = 0;
    EXPECT_EQ(RCPartitionConfigs(1, "/dev/sda", &start, &type), 4980480);
    EXPECT_EQ(start, 2048u);
    EXPECT_EQ(type, 0xfdu);
    EXPECT_EQ(RCPartitionConfigs(5, "/dev/sda", &start, &type), -1);  // no such partition
}

// Disks without RAID: the capacity comes from partition 1 and the layout after it.
TEST(SystemPartitionHasRoom, PartitionLayouts) {
    // With RAID on, the capacity would come from /dev/md0 and the tables written below would not
    // matter.
    SetCapability("supportraid", "no");
    struct Case {
        const char *what;
        std::vector<MbrEntry> table;
        int64_t fits;  // the largest need that fits
        const char *log;
    } cases[] = {
        {"resizable, 530082 sectors",
         {{1, 2048, 530082, 0x83}, {2, 532130, 800000, 0x82}, {3, 1333332, 100000, 0x83}},
         361431 - 10240,
         nullptr},
        {"resizable, 273042 sectors",
         {{1, 2048, 273042, 0x83}, {3, 1333332, 100000, 0x83}},
         361431 - 10240,
         nullptr},
        {"next partition at 1333331",
         {{1, 2048, 530082, 0x83}, {3, 1333331, 100000, 0x83}},
         265041 - 10240,
         "System Partition is not resizeable. (1333331)"},
        {"a size that is not resized",
         {{1, 2048, 700000, 0x83}, {3, 2000000, 100000, 0x83}},
         350000 - 10240,
         nullptr},
        {"no partition 3",
         {{1, 2048, 530082, 0x83}},
         265041 - 10240,
         "RCPartitionConfigs(/dev/sda3) failed"},
        {"no partition 1",
         {{3, 2000000, 100000, 0x83}},
         -10241,
         "RCPartitionConfigs(/dev/sda1) failed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The writer clears all four primary slots first, so partition 3 of an earlier case cannot
        // linger into "no partition 3".
        WritePartitionTable(c.table);
        vexotest::ClearSyslog();
        // Without partition 1 no need fits. Its -10241 skips this check, and the next one asks for
        // -10240, which the reserve raises to exactly 0 and which must still be refused.
        if (c.fits >= 0) {
            EXPECT_EQ(SystemPartitionHasRoom(c.fits), 1);
        }
        EXPECT_EQ(SystemPartitionHasRoom(c.fits + 1), 0);
        if (c.log != nullptr) {
            EXPECT_TRUE(Logged(c.log)) << vexotest::SyslogDump();
        }
    }
    // 351000 KiB fit the resizable layout but not 700000 sectors.
    WritePartitionTable({{1, 2048, 530082, 0x83}, {3, 1333332, 100000, 0x83}});
    // 351000 + 10240 = 361240, within the 361431 KiB that a resizable partition counts as.
    EXPECT_EQ(SystemPartitionHasRoom(351000), 1);
    WritePartitionTable({{1, 2048, 700000, 0x83}, {3, 2000000, 100000, 0x83}});
    vexotest::ClearSyslog();
    EXPECT_EQ(SystemPartitionHasRoom(351000), 0);
    EXPECT_TRUE(Logged("System Partition is not sufficient. (350000 < 361240)"))
        << vexotest::SyslogDump();
}

TEST(SystemPartitionResizable, OnlyTwoSizesBehindAFarPartition) {
    SetCapability("supportraid", "no");
    WritePartitionTable({{1, 2048, 530082, 0x83}, {3, 1333332, 100000, 0x83}});
    // The size comes from the argument, not from partition 1 in the table, so 273042 also passes
    // while the table says 530082.
    EXPECT_EQ(SystemPartitionResizable(530082), 1);
    EXPECT_EQ(SystemPartitionResizable(273042), 1);
    // One sector less is refused: the sizes match exactly, not as a range.
    EXPECT_EQ(SystemPartitionResizable(530081), 0);
    EXPECT_EQ(SystemPartitionResizable(4980480), 0);
}

// RAID models measure the RAID device: 4980480 sectors are 2490240 KiB.
TEST(SystemPartitionHasRoom, RaidDeviceSize) {
    EXPECT_EQ(SystemPartitionHasRoom(2490240 - 10240), 1);
    EXPECT_EQ(SystemPartitionHasRoom(2490240 - 10240 + 1), 0);
    // Adding the reserve to this need would overflow a signed 64-bit value, and the answer must
    // still be no.
    EXPECT_EQ(SystemPartitionHasRoom(INT64_MAX), 0);
    EXPECT_TRUE(Logged("System Partition is not sufficient. (2490240 < 2490241)"))
        << vexotest::SyslogDump();
    // Even a need of 0 fails once the device cannot be measured.
    unlink("/dev/md0");
    EXPECT_EQ(SystemPartitionHasRoom(0), 0);
    EXPECT_TRUE(Logged("Failed to open [/dev/md0]"));
    // A regular file opens normally but does not support the block size ioctl, which reaches the
    // second failure path.
    WriteFile("/dev/md0", "not a block device");
    EXPECT_EQ(SystemPartitionHasRoom(0), 0);
    EXPECT_TRUE(Logged("Failed to ioctl get size [BLKGETSIZE64]"));
}

// The device depends on the model's flags, which a process reads once: one model per test.
TEST(DiskSysDevicePathGet, Raid) {
    char buf[32];
    ASSERT_EQ(DiskSysDevicePathGet(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/dev/md0");
    // "/dev/md0" takes 9 bytes with its terminator, one more than this buffer holds.
    char small[8] = "keep";
    EXPECT_EQ(DiskSysDevicePathGet(small, sizeof small), -1);  // a cut path would be wrong
    EXPECT_STREQ(small, "keep");
}

TEST(DiskSysDevicePathGet, Sas) {
    SetCapability("supportraid", "no");
    SetCapability("supportsas", "yes");
    char buf[32] = "keep";
    EXPECT_EQ(DiskSysDevicePathGet(buf, sizeof buf), -1);
    // As with the short buffer, failure leaves the caller's text untouched.
    EXPECT_STREQ(buf, "keep");
    EXPECT_TRUE(
        Logged("SAS model should goes here ! Please check vexoinfo.conf or implement 1 "
               "bay sas logic here"));
}

TEST(DiskSysDevicePathGet, AliQor) {
    SetCapability("supportraid", "no");
    SetCapability("ali_qor", "yes");
    char buf[32];
    ASSERT_EQ(DiskSysDevicePathGet(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/dev/sda5");
}

TEST(DiskSysDevicePathGet, SingleDisk) {
    SetCapability("supportraid", "no");
    char buf[32];
    ASSERT_EQ(DiskSysDevicePathGet(buf, sizeof buf), 0);
    // This is the same partition 1 whose size the room check uses on models without RAID.
    EXPECT_STREQ(buf, "/dev/sda1");
}
