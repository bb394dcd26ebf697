// The boot image table's operations on the sandbox's real boot partition 2 (taken under the boot
// device lock), an update directory on the volume and the platform's checksum tool.
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot/boot_lock.h"
#include "lib/cksum/cksum.h"
#include "tests/support/sandbox.h"
#include "updater/boot_image/boot_image.h"
#include "updater/updater_settings.h"

using namespace vexotest;

namespace {

// Boot partition 2 is read and written through this path, so helpers that use it belong between
// the take in SetUp and the release in TearDown. The expected log messages below spell it out as
// /tmp/bootmnt.
constexpr const char *kMnt = VEXO_BOOT_MOUNT_POINT;
constexpr const char *kPkg = "/volume1/upd@te";

using Tree = std::map<std::string, std::string>;  // relative path -> content

// Every regular file below `dir`.
Tree Snapshot(const std::string &dir) {
    namespace fs = std::filesystem;
    Tree t;
    std::error_code ec;
    // The error_code overloads do not throw: a missing directory gives an empty tree, and an error
    // while advancing ends the walk early. Empty directories leave no trace in the result, so
    // comparing two trees compares file names and contents.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            t[fs::relative(it->path(), dir, ec).string()] = ReadFile(it->path().string());
        }
    }
    return t;
}

// The manifest line of `name` in `dir`, as a package builder writes it.
std::string ManifestLine(const std::string &dir, const std::string &name) {
    // Running cksum inside the directory puts the bare file name into the line, which is what
    // PackageLines searches for. The directory is single-quoted for the shell but the name is not,
    // so names must hold no spaces or shell characters.
    RunResult r = RunProgram({"/bin/sh", "-c", "cd '" + dir + "' && /usr/bin/cksum -o 3 " + name});
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(r.status, 0) << r.err;
    std::string line = r.out.substr(0, r.out.find('\n'));
    long offset = -1, sample = 0, size = 0;
    EXPECT_EQ(CksumSample((dir + "/" + name).c_str(), &offset, &sample, &size), 0);
    // Two fields follow the cksum output: the end of the sampled range, then the sample itself.
    // With offset 100 and size 50 the first of them is 150. They also leave the file name with a
    // space on both sides.
    return line + " " + std::to_string(offset + size) + " " + std::to_string(sample) + "\n";
}

// Each test starts with a complete package on the volume, boot partition 2 taken and a reset image
// table. The tests then drive the table in the updater's order: init marks the rows, backup saves
// the boot files, install changes the partition and restore undoes it. The settings, the table and
// the working directory belong to the whole process, so SetUp sets them anew.
class BootImage : public ::testing::Test {
  protected:
    void SetUp() override {
        std::snprintf(gUpdater.volumePath, sizeof gUpdater.volumePath, "/volume1");
        std::snprintf(gUpdater.updateDir, sizeof gUpdater.updateDir, "%s", kPkg);
        gUpdater.supportEmmcBoot = 0;
        MakeDirs(kPkg);
        for (const char *name : {"zImage", "rd.gz", "grub_cksum.vexo", "hda1.tgz", "updater"}) {
            AddPackageFile(name);
        }
        WriteFile(std::string(kPkg) + "/VERSION",
                  "unique=\"vexo_x86_64_vs3600\"\nmajorversion=\"7\"\nminorversion=\"2\"\n"
                  "productversion=\"7.2.0\"\nbuildphase=\"GM\"\nbuildnumber=\"42962\"\n"
                  "extractsize=\"1048576\"\npackageextractsize=\"20480\"\n"
                  "indexdbextractsize=\"1024\"\nvexohdpackimgextractsize=\"2048\"\n");
        // Must come after the package files and VERSION are written, since the manifest is built
        // from what is in the directory at that moment.
        WriteManifest();
        // Install greps the manifest by its bare name, checksum.vexo, so the package has to be the
        // working directory.
        ASSERT_EQ(chdir(kPkg), 0);
        ASSERT_EQ(VEXOBootPartitionTake(2), 0);
        UPDTBootImageTableReset();
    }
    // Runs after a fatal failure in the test body too, so a failed test still gives the partition
    // back.
    void TearDown() override { EXPECT_EQ(VEXOBootPartitionRelease(2), 0); }

    static void AddPackageFile(const std::string &name) {
        WriteFile(std::string(kPkg) + "/" + name, "new " + name + " of release 7.2.0-42962\n");
    }

    // The package manifest: one line for every file of the package but `leaveOut`.
    static void WriteManifest(const std::string &leaveOut = "") {
        std::string text;
        for (const auto &[name, content] : Snapshot(kPkg)) {
            // The manifest cannot list its own checksum, and one from an earlier call may still be
            // in the directory.
            if (name != BOOT_IMAGE_MANIFEST && name != leaveOut) {
                text += ManifestLine(kPkg, name);
            }
        }
        WriteFile(std::string(kPkg) + "/" + BOOT_IMAGE_MANIFEST, text);
    }

    // Lines of the package manifest for `names`, in that order.
    static std::string PackageLines(const std::vector<std::string> &names) {
        std::string manifest = ReadFile(std::string(kPkg) + "/" + BOOT_IMAGE_MANIFEST), out;
        for (const auto &n : names) {
            // The spaces on both sides make the whole name match, not a part of a longer one. The
            // result follows the order of the names asked for, while the manifest itself is sorted
            // by name.
            size_t at = manifest.find(" " + n + " ");
            size_t begin = manifest.rfind('\n', at);
            // The first line of the manifest has no line feed before it, so it starts at 0. A name
            // that is not listed adds nothing to the result.
            begin = begin == std::string::npos ? 0 : begin + 1;
            out += manifest.substr(begin, manifest.find('\n', at) + 1 - begin);
        }
        return out;
    }

    static std::string Pkg(const std::string &name) {
        return ReadFile(std::string(kPkg) + "/" + name);
    }
    static std::string Boot(const std::string &name) {
        return ReadFile(std::string(kMnt) + "/" + name);
    }
    static bool OnBoot(const std::string &name) {
        return FileExists(std::string(kMnt) + "/" + name);
    }

    // This is the updater's own global table, not a copy: marks set by init stay there for the
    // later backup, install and restore calls.
    BootImageEntry *table_ = gBootImageTable;
    const int count_ = BOOT_IMAGE_ROWS;
};

// The cases build on each other: a removed file is put back, but an added one stays. That is why
// the third case still expects row 2 to be present after "vender" was added in the second. A
// missing "updater" only clears its mark, whereas a missing zImage or grub_cksum.vexo fails the
// init.
TEST_F(BootImage, InitMarksTheRowsThePackageProvides) {
    struct Case {
        const char *remove;
        const char *add;
        int result;
        std::vector<int> present;
        const char *message;
    } cases[] = {
        {nullptr, nullptr, 0, {1, 1, 0, 1, 1, 1, 1, 1}, nullptr},
        {nullptr, "vender", 0, {1, 1, 1, 1, 1, 1, 1, 1}, nullptr},
        {"updater", nullptr, 0, {1, 1, 1, 1, 1, 0, 1, 1}, nullptr},
        {"grub_cksum.vexo", nullptr, -1, {}, "Lake of grub_cksum.vexo for upgrade"},
        {"zImage", nullptr, -1, {}, "Lake of zImage for upgrade"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.remove != nullptr ? c.remove : c.add != nullptr ? c.add : "all");
        if (c.remove != nullptr) {
            ASSERT_EQ(unlink((std::string(kPkg) + "/" + c.remove).c_str()), 0);
        }
        if (c.add != nullptr) {
            AddPackageFile(c.add);
        }
        // Clears the marks of the previous case, so that the values checked below come from this
        // init.
        UPDTBootImageTableReset();
        ASSERT_EQ(VEXOBootInitPatch(table_, count_), c.result);
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(c.message)) << SyslogDump();
        }
        // The failing cases list no marks, so this loop does nothing for them.
        for (size_t i = 0; i < c.present.size(); ++i) {
            EXPECT_EQ(table_[i].present, c.present[i]) << table_[i].bootName;
        }
        if (c.remove != nullptr) {
            AddPackageFile(c.remove);
        }
    }
}

TEST_F(BootImage, BackupSavesTheBootFilesOfTheProvidedRows) {
    const Tree before = Snapshot(kMnt);
    // Left by an earlier update; the boot partition has no such file now.
    MakeDirs("/volume1/vexob@ckup");
    // A restore copies saved files back, so a leftover hda1.tgz would end up on a boot partition
    // that never had it. The exact comparison below demands that the backup drops it.
    WriteFile("/volume1/vexob@ckup/hda1.tgz", "stale");
    ASSERT_EQ(VEXOBootInitPatch(table_, count_), 0);
    ASSERT_EQ(VEXOBootBackupPatch(table_, count_), 0);
    Tree saved = Snapshot("/volume1/vexob@ckup");
    Tree expected;
    // "vendor" is on the boot partition, but the package has no "vender".
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.vexo", "checksum.vexo"}) {
        expected[name] = before.at(name);
    }
    EXPECT_EQ(saved, expected);
}

TEST_F(BootImage, BackupFailsWhenAFileOnTheBootPartitionCannotBeSaved) {
    AddPackageFile("vender");
    for (const char *name : {"zImage", "vendor"}) {
        SCOPED_TRACE(name);
        // Takes away the obstacle of the previous round, so that one row at a time is blocked.
        RemoveTree("/volume1/vexob@ckup");
        MakeDirs(std::string("/volume1/vexob@ckup/") + name);  // cp cannot put a file there
        UPDTBootImageTableReset();
        ASSERT_EQ(VEXOBootInitPatch(table_, count_), 0);
        EXPECT_EQ(VEXOBootBackupPatch(table_, count_), -1);
        EXPECT_TRUE(Logged(std::string("fail to backup images. cp -f /tmp/bootmnt/") + name +
                           " '/volume1/vexob@ckup'"))
            << SyslogDump();
    }

    // No backup folder at all.
    WriteFile("/tmp/notadir", "");
    // The volume path is now a regular file, so no folder can be made below it. The marks from the
    // last init are still in the table.
    std::snprintf(gUpdater.volumePath, sizeof gUpdater.volumePath, "/tmp/notadir");
    EXPECT_EQ(VEXOBootBackupPatch(table_, count_), -1);
    EXPECT_TRUE(Logged("fail to create vexob@ckup.")) << SyslogDump();
}

// The eMMC setting decides what happens to hda1.tgz: with 0 it is taken off the boot partition,
// with 1 it is copied there like the kernel.
TEST_F(BootImage, InstallCopiesRemovesAndWritesTheManifestSubset) {
    struct Case {
        int emmc;
        std::vector<std::string> copied;
        std::vector<std::string> removed;
    } cases[] = {
        {0, {"zImage", "rd.gz", "grub_cksum.vexo"}, {"hda1.tgz", "updater", "VERSION"}},
        {1, {"zImage", "rd.gz", "grub_cksum.vexo", "hda1.tgz"}, {"updater", "VERSION"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.emmc);
        gUpdater.supportEmmcBoot = c.emmc;
        // Older copies that an update must take off the boot partition.
        for (const auto &name : c.removed) {
            WriteFile(std::string(kMnt) + "/" + name, "old " + name);
        }
        // The package has no "vender", so its row is not marked and install must leave the boot
        // partition's "vendor" as it is.
        const std::string vendor = Boot("vendor");
        UPDTBootImageTableReset();
        ASSERT_EQ(VEXOBootInitPatch(table_, count_), 0);
        ASSERT_EQ(VEXOBootInstallPatch(table_, count_, 0), 0) << SyslogDump();
        for (const auto &name : c.copied) {
            EXPECT_EQ(Boot(name), Pkg(name)) << name;
        }
        for (const auto &name : c.removed) {
            EXPECT_FALSE(OnBoot(name)) << name;
        }
        EXPECT_EQ(Boot("vendor"), vendor);
        // The boot partition's manifest is the package's lines for the copied files, never the
        // package manifest itself, and it verifies.
        EXPECT_EQ(Boot(BOOT_IMAGE_MANIFEST), PackageLines(c.copied));
        EXPECT_EQ(VEXOBootVerifyPatch(kMnt), 0);
        EXPECT_TRUE(Logged("file [/tmp/bootmnt/updater] is being removed"));
        EXPECT_TRUE(
            Logged("checksum file updated by [/bin/cp -f /tmp/checksum.vexo.tmp "
                   "/tmp/bootmnt/checksum.vexo]"));
    }
}

TEST_F(BootImage, AFileWithoutManifestLineFailsExceptInASmallUpdate) {
    const Tree before = Snapshot(kMnt);
    // The file stays in the package and only its line is missing, so init still succeeds and the
    // fault shows up during install.
    WriteManifest("rd.gz");
    ASSERT_EQ(VEXOBootInitPatch(table_, count_), 0);
    EXPECT_EQ(VEXOBootInstallPatch(table_, count_, 0), -1);
    EXPECT_TRUE(
        Logged("Fail to get checksum. [/bin/grep -i rd.gz checksum.vexo >> "
               "/tmp/checksum.vexo.tmp]"))
        << SyslogDump();
    // Stopped at that row: the rows before it are installed, the rest untouched.
    EXPECT_EQ(Boot("zImage"), Pkg("zImage"));
    // Still the old content, so the manifest line is looked up before the file is copied.
    EXPECT_EQ(Boot("rd.gz"), before.at("rd.gz"));
    EXPECT_EQ(Boot(BOOT_IMAGE_MANIFEST), before.at(BOOT_IMAGE_MANIFEST));

    // A small update collects no lines and keeps the boot partition's manifest.
    ASSERT_EQ(VEXOBootInstallPatch(table_, count_, 1), 0);
    EXPECT_EQ(Boot("rd.gz"), Pkg("rd.gz"));
    EXPECT_EQ(Boot(BOOT_IMAGE_MANIFEST), before.at(BOOT_IMAGE_MANIFEST));
}

// Backup, install, restore: the boot partition is back byte for byte, including what the update
// removed, and without what it added. The volume path reaches the shell quoted.
TEST_F(BootImage, RestorePutsTheBootPartitionBackByteForByte) {
    gUpdater.supportEmmcBoot = 1;  // "hda1.tgz" is new on the boot partition
    // Install removes this file, so the restore has to bring it back from the backup, while
    // hda1.tgz has to be deleted again.
    WriteFile(std::string(kMnt) + "/updater", "old updater");
    const Tree before = Snapshot(kMnt);
    // The second path holds both kinds of quotes and a command substitution. If it reached a shell
    // unquoted, /tmp/pwned would appear, which is checked after the loop. The test does not create
    // this folder, so the backup has to make the parent folders too.
    for (const char *volume : {"/volume1", "/tmp/v'$(touch /tmp/pwned)\""}) {
        SCOPED_TRACE(volume);
        std::snprintf(gUpdater.volumePath, sizeof gUpdater.volumePath, "%s", volume);
        UPDTBootImageTableReset();
        ASSERT_EQ(VEXOBootInitPatch(table_, count_), 0);
        ASSERT_EQ(VEXOBootBackupPatch(table_, count_), 0);
        ASSERT_EQ(VEXOBootInstallPatch(table_, count_, 0), 0);
        // Without a real change here, the equality after the restore would prove nothing.
        ASSERT_NE(Snapshot(kMnt), before);
        // Drops the messages of backup and install, so the ones checked below come from the
        // restore.
        ClearSyslog();
        EXPECT_EQ(VEXOBootRestorePatch(table_, count_), 0) << SyslogDump();
        // This equality also gives the second volume the same starting state as the first.
        EXPECT_EQ(Snapshot(kMnt), before);
        std::string saved = std::string(volume) + "/vexob@ckup/";
        EXPECT_TRUE(
            Logged("Copying file [" + saved + "zImage] as [/tmp/bootmnt/zImage], result[0]"));
        EXPECT_TRUE(Logged("Removing file [/tmp/bootmnt/hda1.tgz], result[0]"));
        // Neither on the boot partition before nor after: nothing to restore.
        EXPECT_TRUE(Logged("Removing file [/tmp/bootmnt/VERSION], result[0]"));
        EXPECT_TRUE(Logged("Skip restoring [vendor]"));
    }
    EXPECT_FALSE(FileExists("/tmp/pwned"));
}

TEST_F(BootImage, RestoreTriesEveryRowAndReportsAnyFailure) {
    ASSERT_EQ(VEXOBootInitPatch(table_, count_), 0);
    ASSERT_EQ(VEXOBootBackupPatch(table_, count_), 0);
    ASSERT_EQ(VEXOBootInstallPatch(table_, count_, 0), 0);
    // On a read-only partition no file can be put back. Messages for two different rows then show
    // that the restore went on after a failure instead of stopping.
    ASSERT_EQ(mount(nullptr, kMnt, nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(VEXOBootRestorePatch(table_, count_), -1);
    EXPECT_TRUE(Logged("Restore [zImage] fail, remove it from vexoboot"));
    EXPECT_TRUE(Logged("Restore [checksum.vexo] fail, remove it from vexoboot"));
    ASSERT_EQ(mount(nullptr, kMnt, nullptr, MS_REMOUNT, nullptr), 0);
    // The second attempt succeeds from the same backup, so a failed restore must leave the saved
    // files in place.
    EXPECT_EQ(VEXOBootRestorePatch(table_, count_), 0);
    // Compared with the image the sandbox's partition was made from, since this test keeps no
    // snapshot of its own.
    EXPECT_EQ(Boot("zImage"), ReadFile(SourcePath("sim/profiles/default/boot2/zImage")));
}

}  // namespace
