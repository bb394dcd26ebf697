// The refresh of the installed drive compatibility databases from the package's archive, and
// the list of the house brand's drives.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk/disk.h"
#include "tests/disk/disk_test_util.h"
#include "tests/support/sandbox.h"
#include "updater/precheck/precheck.h"

using namespace vexotest;

namespace {

// Runs RefreshDiskCompatibilityDB() against a package directory and an installed directory laid
// down by the cases, then reads the installed files back. A Db describes a version file and its
// database; WritePair writes one on either side, WriteArchive packs the offered ones with the real
// tar, and Installed turns the outcome into text to compare. The paths are shared, so a case has
// to clear or rebuild what it depends on before the call. The last test stands apart: it lays out
// disks and checks the list from EnumMakerDrives().
constexpr const char *kPkg = "/volume1/upd@te";
constexpr const char *kInstalled = "/var/lib/disk-compatibility";

// Null and empty differ: null leaves the file out, while an empty text writes an empty file, as
// the row with the unreadable offered version needs.
struct Db {
    const char *name;
    const char *version;  // null: no ".version" file
    const char *content;  // null: no ".db" file
};

// Files already there stay when a pointer is null, so callers clear the directory first where
// absence matters.
void WritePair(const std::string &dir, const Db &db) {
    MakeDirs(dir);
    if (db.version != nullptr) {
        WriteFile(dir + "/" + db.name + ".version", db.version);
    }
    if (db.content != nullptr) {
        WriteFile(dir + "/" + db.name + ".db", db.content);
    }
}

// The package's archive holding `dbs` in its "disk-compatibility" folder.
void WriteArchive(const std::vector<Db> &dbs) {
    // Takes away the folder unpacked by an earlier refresh along with the old archive.
    RemoveTree(kPkg);
    std::string src = "/tmp/archive-src";
    RemoveTree(src);
    for (const Db &db : dbs) {
        WritePair(src + "/disk-compatibility", db);
    }
    // tar fails on a folder that does not exist, so it is created even for an empty list.
    MakeDirs(src + "/disk-compatibility");
    MakeDirs(kPkg);
    // With -C the archive's top entry is the bare folder name. A failing ASSERT leaves only this
    // helper, not the test that called it.
    ASSERT_EQ(RunProgram({"/bin/tar", "-C", src, "-cf",
                          std::string(kPkg) + "/DiskCompatibilityDB.tar", "disk-compatibility"})
                  .status,
              0);
}

std::string Installed(const std::string &file) {
    std::string path = std::string(kInstalled) + "/" + file;
    return FileExists(path) ? ReadFile(path) : "missing";
}

}  // namespace

// Only a larger number replaces a pair: 12 against 12 keeps the old one, 11 gives way to 12. The
// first token is what counts, but the file is taken whole, so 13 rc is installed as it stands. In
// the last row the version advances to 2 while the database stays old.
TEST(DiskDbRefresh, NewerVersionsReplaceTheInstalledPairs) {
    struct Case {
        const char *name;
        Db installed;
        Db offered;
        const char *version;  // installed afterwards
        const char *content;
        const char *message;
    } cases[] = {
        {"equal", {"a", "12\n", "old"}, {"a", "12\n", "new"}, "12\n", "old", nullptr},
        {"older installed", {"a", "11\n", "old"}, {"a", "12\n", "new"}, "12\n", "new", nullptr},
        {"newer installed", {"a", "13\n", "old"}, {"a", "12\n", "new"}, "13\n", "old", nullptr},
        {"first token only",
         {"a", "12 beta\n", "old"},
         {"a", "13 rc\n", "new"},
         "13 rc\n",
         "new",
         nullptr},
        {"none installed", {"a", nullptr, nullptr}, {"a", "1\n", "new"}, "1\n", "new", nullptr},
        {"installed version unreadable",
         {"a", "twelve\n", "old"},
         {"a", "12\n", "new"},
         "twelve\n",
         "old",
         "Fail to fscanf from /var/lib/disk-compatibility/a.version"},
        {"offered version unreadable",
         {"a", "1\n", "old"},
         {"a", "", "new"},
         "1\n",
         "old",
         "Fail to fscanf from /volume1/upd@te/disk-compatibility/a.version"},
        {"database missing from the archive",
         {"a", "1\n", "old"},
         {"a", "2\n", nullptr},
         "2\n",
         "old",
         "Fail to update /var/lib/disk-compatibility/a.db with"},
    };
    for (const auto &c : cases) {
        RemoveTree(kInstalled);
        // With no version the installed directory is missing altogether, and the refresh has to
        // create it.
        if (c.installed.version != nullptr) {
            WritePair(kInstalled, c.installed);
        }
        WriteArchive({c.offered});
        ClearSyslog();
        RefreshDiskCompatibilityDB(kPkg);
        EXPECT_EQ(Installed("a.version"), c.version) << c.name;
        EXPECT_EQ(Installed("a.db"), c.content) << c.name;
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(c.message)) << c.name << "\n" << SyslogDump();
        }
    }
}

// A version is a decimal integer: anything else offered is no version and leaves the installed
// pair (a hexadecimal or floating-point reading would let "0x10" beat 12, "12.5" replace 12 and
// "inf" pin a database for good); an installed one that is no version is kept as well.
TEST(DiskDbRefresh, OnlyDecimalIntegersAreVersions) {
    // The blank entry has no token at all, and the long run of nines does not fit a 64-bit
    // integer.
    for (const char *offered : {"0x10\n", "12.5\n", "inf\n", "nan\n", "-13\n", "+13\n", "1e3\n",
                                "13abc\n", "9999999999999999999999\n", " \n"}) {
        SCOPED_TRACE(offered);
        RemoveTree(kInstalled);
        WritePair(kInstalled, {"a", "12\n", "old"});
        WriteArchive({{"a", offered, "new"}});
        ClearSyslog();
        RefreshDiskCompatibilityDB(kPkg);
        EXPECT_EQ(Installed("a.version"), "12\n");
        EXPECT_EQ(Installed("a.db"), "old");
        EXPECT_TRUE(Logged("Fail to fscanf from /volume1/upd@te/disk-compatibility/a.version"));
    }
    // 13 is offered because it would win against 12.5 if fractions were read as numbers.
    for (const char *installed : {"inf\n", "12.5\n"}) {
        SCOPED_TRACE(installed);
        RemoveTree(kInstalled);
        WritePair(kInstalled, {"a", installed, "old"});
        WriteArchive({{"a", "13\n", "new"}});
        ClearSyslog();
        RefreshDiskCompatibilityDB(kPkg);
        EXPECT_EQ(Installed("a.db"), "old");
        EXPECT_TRUE(Logged("/var/lib/disk-compatibility/a.version holds no decimal version"));
    }
    // the largest versions still compare
    RemoveTree(kInstalled);
    // The two differ by one at 18 digits. As doubles both would round to the same value and the
    // new pair would not win, so this holds only with integer comparison.
    WritePair(kInstalled, {"a", "999999999999999998\n", "old"});
    WriteArchive({{"a", "999999999999999999\n", "new"}});
    RefreshDiskCompatibilityDB(kPkg);
    EXPECT_EQ(Installed("a.db"), "new");
}

// Each database is judged on its own; a failed move does not stop the others.
TEST(DiskDbRefresh, SeveralDatabases) {
    // Four outcomes in one run: 5 gives way to 6, 9 stays against 8, one database is missing from
    // the archive and one is newly installed.
    RemoveTree(kInstalled);
    WritePair(kInstalled, {"vs3600_host_v7", "5\n", "host 5"});
    WritePair(kInstalled, {"eu04_v7", "9\n", "eu04 9"});
    WriteArchive({{"vs3600_host_v7", "6\n", "host 6"},
                  {"eu04_v7", "8\n", "eu04 8"},
                  {"vs3600_m2c20_v7", "1\n", nullptr},
                  {"eu05_v7", "1\n", "eu05 1"}});
    RefreshDiskCompatibilityDB(kPkg);
    EXPECT_EQ(Installed("vs3600_host_v7.db"), "host 6");
    EXPECT_EQ(Installed("eu04_v7.db"), "eu04 9");
    EXPECT_EQ(Installed("vs3600_m2c20_v7.version"), "1\n");
    EXPECT_EQ(Installed("vs3600_m2c20_v7.db"), "missing");
    EXPECT_EQ(Installed("eu05_v7.db"), "eu05 1");
}

TEST(DiskDbRefresh, ArchiveProblems) {
    RemoveTree(kInstalled);
    // This pair stays through the whole test. Its version 1 is below the 2 offered later, so a
    // database that is still old shows a refusal and not a lost comparison.
    WritePair(kInstalled, {"a", "1\n", "old"});

    RemoveTree(kPkg);
    MakeDirs(kPkg);
    ClearSyslog();
    RefreshDiskCompatibilityDB(kPkg);
    EXPECT_TRUE(Logged("/volume1/upd@te/DiskCompatibilityDB.tar does not exist"));

    WriteFile(std::string(kPkg) + "/DiskCompatibilityDB.tar", "not an archive");
    ClearSyslog();
    RefreshDiskCompatibilityDB(kPkg);
    // GNU tar exits with 2 on a fatal error, and that status appears in the message.
    EXPECT_TRUE(Logged("untar fail: 2"));

    // An archive without any ".version" file.
    WriteArchive({{"a", nullptr, "new"}});
    ClearSyslog();
    RefreshDiskCompatibilityDB(kPkg);
    EXPECT_TRUE(Logged("fail to glob /volume1/upd@te/disk-compatibility/*.version"));
    EXPECT_EQ(Installed("a.db"), "old");
    // The next archive has to be unpacked without the folder left by this one.
    RemoveTree(kPkg);
    MakeDirs(kPkg);

    // A folder of the archive that is a link elsewhere is not taken.
    RemoveTree("/tmp/archive-src");
    MakeDirs("/tmp/archive-src");
    MakeDirs("/tmp/elsewhere");
    // Version 2 beats the installed 1, so following the link would install the planted database.
    WriteFile("/tmp/elsewhere/a.version", "2\n");
    WriteFile("/tmp/elsewhere/a.db", "planted");
    ASSERT_EQ(symlink("/tmp/elsewhere", "/tmp/archive-src/disk-compatibility"), 0);
    ASSERT_EQ(RunProgram({"/bin/tar", "-C", "/tmp/archive-src", "-cf",
                          std::string(kPkg) + "/DiskCompatibilityDB.tar", "disk-compatibility"})
                  .status,
              0);
    ClearSyslog();
    RefreshDiskCompatibilityDB(kPkg);
    EXPECT_EQ(Installed("a.db"), "old");
    // The files behind the link must not be moved away either.
    EXPECT_TRUE(FileExists("/tmp/elsewhere/a.db"));
    EXPECT_TRUE(Logged("/volume1/upd@te/disk-compatibility is not a folder"));

    // A package directory given relative to the working directory.
    WriteArchive({{"a", "2\n", "new"}});
    // The relative name resolves only from here. The working directory is set back afterwards, so
    // that later tests do not depend on it.
    ASSERT_EQ(chdir("/volume1"), 0);
    RefreshDiskCompatibilityDB("upd@te");
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(Installed("a.db"), "new");
}

// Two of the six drives qualify. The vendor is matched with exact case, which drops sata3, and
// sysd1 is left out despite the same vendor and model as sata1. For nvme0n1 the maker is found in
// the model text.
TEST(DiskDbRefresh, HouseBrandDrives) {
    disktest::ClearDisks();
    disktest::LayDisk("sata1", {"--vendor", "Vexotron", "--model", "HAT5300"});
    disktest::LayDisk("sata2", {"--vendor", "SEAGATE", "--model", "ST4000"});
    disktest::LayDisk("sata3", {"--vendor", "VEXOTRON", "--model", "HAT5300"});
    disktest::LayDisk("sysd1", {"--vendor", "Vexotron", "--model", "HAT5300"});
    disktest::LayDisk("nvme0n1", {"--nvme", "--model", "Vexotron SNV3410"});
    disktest::LayDisk("nvme1n1", {"--nvme"});  // no model: its vendor cannot be told
    ClearSyslog();
    VEXODiskInfo *list = nullptr;
    // The return value is the number of drives listed. The drive that cannot be judged is logged
    // and skipped, without turning the result into an error.
    ASSERT_EQ(EnumMakerDrives(&list), 2);
    std::vector<std::string> names;
    // The names are copied before the list is freed, since the strings must not point into it.
    for (const VEXODiskInfo *d = list; d != nullptr; d = d->next) {
        names.emplace_back(d->name);
    }
    VEXODiskInfoListFree(list);
    // The order is part of the expectation: nvme0n1 comes before sata1, although it was laid out
    // later.
    EXPECT_EQ(names, (std::vector<std::string>{"nvme0n1", "sata1"}));
    EXPECT_TRUE(Logged("Failed to check if nvme1n1 is bundle drive"));
}
