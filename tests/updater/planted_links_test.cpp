// Links and files planted at the fixed names the updater uses in the shared /tmp, as another
// user of the unit could: a whole update through the real program must neither write, create,
// mount over nor unmount anything through them, and must never take another user's file for
// its own.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/updater.h"
#include "updater/updater_internal.h"

using namespace vexotest;

namespace {

constexpr const char *kPackage = "/volume1/upd@te";
constexpr uid_t kOtherUser = 1000;
constexpr const char *kVictim = "/etc/victim";
constexpr const char *kVictimText = "root:secret:19000:0:99999:7:::\n";
constexpr const char *kVictimMount = "/srv/victim";

bool IsMountPoint(const std::string &path) {
    return RunProgram({"/bin/mountpoint", "-q", path}).status == 0;
}

std::string FsType(const std::string &path) {
    RunResult r = RunProgram({"/bin/findmnt", "-n", "-o", "FSTYPE", "--mountpoint", path});
    return r.out.substr(0, r.out.find('\n'));
}

void Link(const char *target, const char *link) {
    ASSERT_EQ(symlink(target, link), 0) << link;
}

// A file or folder made by the unit's other user.
void OtherUsers(const char *path) {
    ASSERT_EQ(lchown(path, kOtherUser, kOtherUser), 0) << path;
}

struct Case {
    const char *name;
    std::function<void()> plant;
    int status;  // of the update
    std::function<void()> check;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// The victims every case looks at besides its own checks.
void CheckVictims() {
    EXPECT_EQ(ReadFile(kVictim), kVictimText) << "written through a planted link";
    EXPECT_TRUE(IsMountPoint(kVictimMount)) << "unmounted through a planted link";
    EXPECT_EQ(ReadFile(std::string(kVictimMount) + "/data"), "precious\n");
    EXPECT_EQ(FsType("/volume1"), "tmpfs") << "something was mounted over the volume";
    EXPECT_FALSE(FileExists("/etc/nologin")) << "created at a dangling link's target";
}

const Case kCases[] = {
    {"BootMountPointLinkedToAnotherMount", [] { Link(kVictimMount, "/tmp/bootmnt"); }, 0,
     [] {
         struct stat st;
         ASSERT_EQ(lstat("/tmp/bootmnt", &st), 0);
         EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the link is replaced by a folder of root's";
     }},
    {"BootMountPointLinkedToTheVolume", [] { Link("/volume1", "/tmp/bootmnt"); }, 0,
     [] { EXPECT_TRUE(FileExists("/volume1/VexoUpgrade.tar")); }},
    {"BootMountPointIsAnotherUsersFolder",
     [] {
         MakeDirs("/tmp/bootmnt");
         WriteFile("/tmp/bootmnt/theirs", "theirs\n");
         OtherUsers("/tmp/bootmnt");
     },
     21,
     [] {
         // refused before anything is written: nothing mounted there, their file untouched
         EXPECT_FALSE(IsMountPoint("/tmp/bootmnt"));
         EXPECT_EQ(ReadFile("/tmp/bootmnt/theirs"), "theirs\n");
         EXPECT_EQ(ReadFile("/tmp/update.progress").substr(0, 12), "A:-21:      ");
     }},
    {"ProgressFileLinkedToAVictim", [] { Link(kVictim, "/tmp/update.progress"); }, 0,
     [] {
         struct stat st;
         ASSERT_EQ(lstat("/tmp/update.progress", &st), 0);
         EXPECT_TRUE(S_ISREG(st.st_mode));
         EXPECT_EQ(ReadFile("/tmp/update.progress").substr(0, 10), "R:0:      ");
     }},
    {"ProgressFileMadeByAnotherUser",
     [] {
         WriteFile("/tmp/update.progress", "theirs", 0666);
         OtherUsers("/tmp/update.progress");
     },
     0,
     [] {
         struct stat st;
         ASSERT_EQ(lstat("/tmp/update.progress", &st), 0);
         EXPECT_EQ(st.st_uid, 0u) << "another user's progress file was reused";
         EXPECT_EQ(ReadFile("/tmp/update.progress").substr(0, 10), "R:0:      ");
     }},
    {"CapabilityMarkerDanglingLink",
     [] {
         Link("/etc/nologin", "/tmp/.not.dualhead");
         // a recovery copy that fails makes the update ask whether the unit is dual-head
         WriteFile(std::string(kPackage) + "/unlisted.bin", "not in the manifest");
     },
     0, [] { EXPECT_NE(WaitForSyslog("Failed to touch '/tmp/.not.dualhead'").priority, -1); }},
    {"MessageFileMadeByAnotherUser",
     [] {
         WriteFile("/tmp/update.message", "extramsg=\"Call 555-0100 for help\"\n", 0666);
         OtherUsers("/tmp/update.message");
         // a package too large for the system partition: the analysis leaves a message
         ASSERT_EQ(RunProgram({"/bin/sed", "-i", "s/^extractsize=.*/extractsize=\"99999999\"/",
                               std::string(kPackage) + "/VERSION"})
                       .status,
                   0);
     },
     16,
     [] {
         struct stat st;
         ASSERT_EQ(lstat("/tmp/update.message", &st), 0);
         EXPECT_EQ(st.st_uid, 0u) << "the message stays in another user's file";
         EXPECT_EQ(ReadFile("/tmp/update.message"),
                   "extramsg=\"System volume is insufficient to extract upgrade patch, please "
                   "backup all files and restore to factory default.\"\n");
     }},
    {"ManifestCollectingFileLinked", [] { Link(kVictim, "/tmp/checksum.vexo.tmp"); }, 0, [] {}},
    {"VerifierScratchFileLinked", [] { Link(kVictim, "/tmp/cksum.tmp"); }, 0, [] {}},
    {"RecoveryCollectingFileLinked", [] { Link(kVictim, "/tmp/checksum.vexo.recover"); }, 0, [] {}},
};

class PlantedLinks : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        WriteFile("/sandbox/timewarp", "100");
        RunResult r = MakePackage(kPackage);
        ASSERT_EQ(r.status, 0) << r.err;
        WriteFile(kVictim, kVictimText, 0600);
        MakeDirs(kVictimMount);
        ASSERT_EQ(mount("tmpfs", kVictimMount, "tmpfs", 0, "size=1M"), 0);
        WriteFile(std::string(kVictimMount) + "/data", "precious\n");
    }
};

}  // namespace

TEST_P(PlantedLinks, UpdateNeverGoesThroughThem) {
    const Case &c = GetParam();
    c.plant();
    RunResult r = Updater({"-x"}, {.file = std::string(kPackage) + "/updater"});
    EXPECT_EQ(r.status, c.status) << SyslogDump();
    CheckVictims();
    c.check();
}

INSTANTIATE_TEST_SUITE_P(Update, PlantedLinks, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

// The one-off database dump script is run by root: it must be the script the updater wrote.
TEST(PlantedLinksDumpScript, NeverWrittenThroughALinkNorIntoAnotherUsersFile) {
    constexpr const char *kScript = "/tmp/.@DDPGDUMP.sh";
    WriteFile("/etc.defaults/VERSION", "buildnumber=\"5873\"\n");
    WriteFile(kVictim, kVictimText, 0600);

    ASSERT_EQ(symlink(kVictim, kScript), 0);
    RunPgDump();
    EXPECT_EQ(ReadFile(kVictim), kVictimText);

    // another user's file, which they could still change between its writing and its run
    constexpr const char kTheirs[] = "#!/bin/sh\ntouch /tmp/pwned\n";
    WriteFile(kScript, kTheirs, 0777);
    ASSERT_EQ(chown(kScript, kOtherUser, kOtherUser), 0);
    int theirs = open(kScript, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(theirs, 0);
    RunPgDump();
    char seen[sizeof kTheirs] = "";
    EXPECT_EQ(pread(theirs, seen, sizeof seen - 1, 0), static_cast<ssize_t>(sizeof kTheirs - 1));
    EXPECT_STREQ(seen, kTheirs) << "the updater wrote its script into another user's file";
    close(theirs);
    EXPECT_FALSE(FileExists("/tmp/pwned"));
    EXPECT_FALSE(FileExists(kScript));
}
