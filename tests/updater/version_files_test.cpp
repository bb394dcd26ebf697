// The package file list, the root file-system flush, the sync command and the status dump.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "updater/updater_util.h"

using namespace vexotest;

namespace {

constexpr const char *kPackage = "/volume1/upd@te";
constexpr const char *kDumpTool = "/usr/vexo/sbin/vexo_system_dump";
constexpr const char *kDumpRecord = "/tmp/dump-calls";

using Entries = std::vector<std::array<char, UPDT_PATCH_FILE_NAME_SIZE>>;

char (*Rows(Entries &e))[UPDT_PATCH_FILE_NAME_SIZE] {
    return reinterpret_cast<char(*)[UPDT_PATCH_FILE_NAME_SIZE]>(e.data());
}

std::multiset<std::string> Names(Entries &e, int count) {
    std::multiset<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.insert(e[i].data());
    }
    return names;
}

// A dump tool that records each argument list it was started with, then does `then`.
void InstallDumpTool(const std::string &then) {
    MakeDirs("/usr/vexo/sbin");
    WriteFile(kDumpTool,
              std::string("#!/bin/sh\necho \"$*\" >> ") + kDumpRecord + "\n" + then + "\n", 0755);
}

}  // namespace

TEST(PatchFileList, KeepsExtraFilesOnly) {
    MakeDirs(kPackage);
    const std::string dir = kPackage;
    // the package's own images and control files
    for (const char *f : {"hda1.tgz", "indexdb.txz", "vexohdpack_img.txz", "checksum.vexo",
                          "Vexotron.sig", "updater_manutil", "createvolume",
                          "SkipCheckPackingMatch", "RedBoot.msys", "configupdate"}) {
        WriteFile(dir + "/" + f, "x");
    }
    // extra files, including names that only resemble the excluded ones
    const std::string longName(255, 'n');
    for (const std::string &f :
         {std::string("VERSION"), std::string("updater"), std::string("zImage"),
          std::string("hda1.tgz.bak"), std::string("Checksum.vexo"), longName}) {
        WriteFile(dir + "/" + f, "x");
    }
    MakeDirs(dir + "/sas_fw_upgrade_tool");
    MakeDirs(dir + "/vexo_sas_exp_fw");  // other directories are skipped
    MakeDirs(dir + "/texts");
    ASSERT_EQ(symlink("VERSION", (dir + "/link").c_str()), 0);  // neither file nor directory
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);

    Entries e(32);
    int count = -1;
    ASSERT_EQ(UPDTGetPatchFileList(kPackage, Rows(e), e.size() * sizeof e[0], &count), 0);
    EXPECT_EQ(Names(e, count),
              (std::multiset<std::string>{"VERSION", "updater", "zImage", "hda1.tgz.bak",
                                          "Checksum.vexo", longName, "sas_fw_upgrade_tool"}));

    // a regular file of the tool folder's name is an ordinary extra file
    RemoveTree(dir);
    MakeDirs(dir);
    WriteFile(dir + "/sas_fw_upgrade_tool", "x");
    ASSERT_EQ(UPDTGetPatchFileList(kPackage, Rows(e), e.size() * sizeof e[0], &count), 0);
    EXPECT_EQ(Names(e, count), (std::multiset<std::string>{"sas_fw_upgrade_tool"}));

    // an empty directory gives an empty list
    RemoveTree(dir);
    MakeDirs(dir);
    ASSERT_EQ(UPDTGetPatchFileList(kPackage, Rows(e), e.size() * sizeof e[0], &count), 0);
    EXPECT_EQ(count, 0);
}

TEST(PatchFileList, Capacity) {
    MakeDirs(kPackage);
    for (const char *f : {"a", "b", "c"}) {
        WriteFile(std::string(kPackage) + "/" + f, "x");
    }
    struct Case {
        size_t capacity;
        int result, count;
    } cases[] = {
        {3 * 256, 0, 3},      {3 * 256 + 1, 0, 3}, {2 * 256, -7, 2},  // the third name does not fit
        {3 * 256 - 1, -7, 2},                                         // nor into a partial entry
        {255, -7, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.capacity);
        // The array is exactly `capacity` bytes, so that a write past it is caught by ASan.
        std::vector<char> buf(c.capacity, '\x7f');
        auto *rows = reinterpret_cast<char(*)[UPDT_PATCH_FILE_NAME_SIZE]>(buf.data());
        ClearSyslog();
        int count = -1;
        EXPECT_EQ(UPDTGetPatchFileList(kPackage, rows, c.capacity, &count), c.result);
        EXPECT_EQ(count, c.count);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(std::strlen(rows[i]), 1u);  // the names stored so far stay
        }
        EXPECT_EQ(Logged("not enough space for rgszPathInfo[][]"), c.result == -7);
    }
}

TEST(PatchFileList, BadArguments) {
    Entries e(4);
    int count = 5;
    EXPECT_EQ(UPDTGetPatchFileList(nullptr, Rows(e), 1024, &count), -1);
    EXPECT_EQ(UPDTGetPatchFileList("/tmp", nullptr, 1024, &count), -1);
    EXPECT_EQ(UPDTGetPatchFileList("/tmp", Rows(e), 1024, nullptr), -1);
    EXPECT_EQ(UPDTGetPatchFileList("/tmp", Rows(e), 0, &count), -1);
    EXPECT_TRUE(Logged("parameter cannot be NULL"));
    EXPECT_EQ(count, 5);
    EXPECT_EQ(UPDTGetPatchFileList("/no/such/dir", Rows(e), 1024, &count), -5);
    EXPECT_TRUE(Logged("failed to open /no/such/dir directory"));
    WriteFile("/tmp/plain", "x");
    EXPECT_EQ(UPDTGetPatchFileList("/tmp/plain", Rows(e), 1024, &count), -5);
}

TEST(Sync, RootFileSystem) {
    EXPECT_EQ(UPDTSyncRootFs(), 0);
}

TEST(Sync, CommandWithAndWithoutDumps) {
    InstallDumpTool("exit 0");
    EXPECT_EQ(VEXOSyncCmd(0), 0);
    EXPECT_FALSE(FileExists(kDumpRecord));
    EXPECT_EQ(VEXOSyncCmd(1), 0);
    EXPECT_EQ(ReadFile(kDumpRecord), "DState\nDState\n");  // one dump before, one after

    // Whatever the dump tool says, or a tool that is not installed, is no failure.
    InstallDumpTool("exit 3");
    EXPECT_EQ(VEXOSysStatusDump(), 0);
    EXPECT_EQ(VEXOSyncCmd(1), 0);
    RemoveTree(kDumpTool);
    EXPECT_EQ(VEXOSysStatusDump(), 0);
    EXPECT_EQ(VEXOSyncCmd(1), 0);
}

TEST(Sync, DumpKilledBySignal) {
    InstallDumpTool("kill -KILL $$");
    ClearSyslog();
    EXPECT_LT(VEXOSysStatusDump(), 0);
    EXPECT_TRUE(Logged("VXLIBExecl(/usr/vexo/sbin/vexo_system_dump) failed"));
    RemoveTree(kDumpRecord);
    EXPECT_LT(VEXOSyncCmd(1), 0);
    EXPECT_TRUE(Logged("VEXOSysStatusDump() failed"));
    EXPECT_EQ(ReadFile(kDumpRecord), "DState\n");  // stopped after the first dump
}

TEST(Sync, SyncProgramCannotRun) {
    // A sync program that cannot be executed flushes nothing: that is a failure, not success.
    WriteFile("/tmp/not-a-program", "plain text\n", 0644);
    ASSERT_EQ(mount("/tmp/not-a-program", "/bin/sync", nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    ClearSyslog();
    int r = VEXOSyncCmd(0);
    umount("/bin/sync");
    EXPECT_EQ(r, -255);
    EXPECT_TRUE(Logged("VXLIBExecl(/bin/sync)i failed"));
}
