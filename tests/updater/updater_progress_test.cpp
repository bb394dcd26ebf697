// The progress record, its lock, the update log, the shell helpers and the finish steps.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/support/sandbox.h"
#include "updater/updater.h"
#include "updater/updater_internal.h"
#include "updater/updater_progress.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"

using namespace vexotest;

namespace {

// Tests that need an exact record remove or write this file first, because the writer does not
// shorten what is already there.
constexpr const char *kProgress = "/tmp/update.progress";

// Holds an exclusive lock on the progress file in a child for `holdMs`.
Child HoldLock(int holdMs) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    Child holder([&] {
        int fd = open(kProgress, O_RDWR | O_CREAT, 0644);
        flock(fd, LOCK_EX);
        char c = 1;
        (void)!write(ready[1], &c, 1);
        usleep(holdMs * 1000);
        return 0;
    });
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    close(ready[1]);
    return holder;
}

}  // namespace

// A record is the stage letter, the value and six blanks, separated by colons. Values above 100
// are cut to 100, as 250 shows, while negative ones such as -21 pass unchanged because they carry
// an error number.
TEST(Progress, RecordFormat) {
    struct Case {
        char stage;
        int value;
        const char *record;
    } cases[] = {
        {'A', 10, "A:10:      "},   {'P', 100, "P:100:      "}, {'C', 250, "C:100:      "},
        {'P', -21, "P:-21:      "}, {'R', 0, "R:0:      "},
    };
    for (const auto &c : cases) {
        // An earlier, longer record would leave its end behind the new one: "R:0:      " is two
        // characters shorter than "P:-21:      ".
        RemoveTree(kProgress);
        EXPECT_EQ(UpdateProgress(c.stage, c.value), 0);
        EXPECT_EQ(ReadFile(kProgress), c.record);
    }
}

TEST(Progress, RewritesInPlaceOverALongerRecord) {
    // The old record has 12 characters before the text and the new one has 10, so two old blanks
    // remain. With the six new ones this makes the eight blanks expected below.
    WriteFile(kProgress, "C:100:      trailing-text");
    EXPECT_EQ(UpdateProgress('R', 0), 0);
    // the blanks overwrite the old tail only as far as they reach
    EXPECT_EQ(ReadFile(kProgress), "R:0:        trailing-text");
}

TEST(Progress, BusyLockIsRetriedThenDropped) {
    WriteFile(kProgress, "A:10:      ");
    Child holder = HoldLock(5000);
    EXPECT_EQ(UpdateProgress('P', 50), -2);
    EXPECT_EQ(ReadFile(kProgress), "A:10:      ");
    holder.Kill();
    // the holder's death releases the lock
    EXPECT_EQ(UpdateProgress('P', 60), 0);
    EXPECT_EQ(ReadFile(kProgress), "P:60:      ");
}

TEST(Progress, UnwritableLocation) {
    EXPECT_EQ(WriteLockedText("/no/such/dir/progress", "x"), -1);
}

TEST(UpdateLog, TimeStampedLines) {
    // The percent sign must come out unchanged, so the text may not be used as a format string.
    EXPECT_EQ(AppendUpdateLog("first 100%"), 0);
    EXPECT_EQ(AppendUpdateLog("second"), 0);
    // regex_match must match the whole file, so these two lines have to be the only ones in the
    // log.
    EXPECT_TRUE(std::regex_match(ReadFile("/var/log/vexoupdate.log"),
                                 std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tfirst 100%\n)"
                                            R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tsecond\n)")));
}

TEST(UpdaterUtil, ExecuteReportsFailures) {
    EXPECT_EQ(UPDTExecute("true"), 0);
    // A null command is refused with -1 and never reaches the shell.
    EXPECT_EQ(UPDTExecute(nullptr), -1);
    // The caller only sees -1 for a failing command. Its real exit status, 3, appears in the log
    // line checked next.
    EXPECT_EQ(UPDTExecute("exit 3"), -1);
    EXPECT_TRUE(std::regex_match(
        WaitForSyslog("exit 3").message,
        std::regex(std::string(kSourceLine) + R"( UPDTExecute\(\d+\): failed )"
                                              R"(to execute cmd=\[exit 3\], ret = 3)")));
}

TEST(UpdaterUtil, UnmountDirQuotesThePath) {
    // The blank and the quotes must reach the unmount command as part of one argument. Within
    // plain single quotes the first quote would end the path and "touch" would run as a command of
    // its own. The slashes make this three nested folders below /tmp.
    const char *dir = "/tmp/odd name';touch /tmp/pwned;'";
    MakeDirs(dir);
    ASSERT_EQ(mount("tmpfs", dir, "tmpfs", 0, nullptr), 0);
    // The file lives on the tmpfs, so its disappearance proves that the right folder was really
    // unmounted.
    WriteFile(std::string(dir) + "/inside", "x");
    EXPECT_EQ(UnmountDir(dir), 0);
    EXPECT_FALSE(FileExists(std::string(dir) + "/inside"));
    EXPECT_FALSE(FileExists("/tmp/pwned"));
    EXPECT_NE(UnmountDir("/tmp/not-mounted"), 0);
}

TEST(UpdaterSettings, OptionsRecordedBeforeHelp) {
    std::string longVolume(40, 'v');
    // Gives a slash followed by 39 letters, longer than the settings keep.
    longVolume[0] = '/';
    const char *argv[] = {"updater", "-v", longVolume.c_str(), "-l", "deu", "-p", "-h", nullptr};
    testing::internal::CaptureStdout();
    // The count of 7 leaves out the closing null pointer. "-h" ends the run with 0 once the
    // options before it are recorded, so no update starts.
    EXPECT_EQ(UpdaterMain(7, const_cast<char **>(argv)), 0);
    testing::internal::GetCapturedStdout();
    // Only the first 31 of the 40 characters are kept.
    EXPECT_EQ(std::string(gUpdater.volumePath), longVolume.substr(0, 31));
    EXPECT_STREQ(gUpdater.langCode, "deu");
    EXPECT_STREQ(gUpdater.programPath, "updater");

    // An empty language is accepted without an error, and the later "-l" wins, cut to its first
    // seven characters.
    const char *argv2[] = {"updater", "-l", "", "-l", "toolongcode", "-h", nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(UpdaterMain(6, const_cast<char **>(argv2)), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(gUpdater.langCode, "toolong");
    // The volume given in the first call is gone, so each run sets its settings back to the
    // defaults before reading options.
    EXPECT_STREQ(gUpdater.volumePath, "/volume1");
}

TEST(UpdaterSettings, GroupUpdateOnEmmcBootUsesTmp) {
    WriteFile("/etc.defaults/vexoinfo.conf", "support_emmc_boot=yes\n");
    const char *argv[] = {"updater", "-g", "-h", nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(UpdaterMain(3, const_cast<char **>(argv)), 0);
    testing::internal::GetCapturedStdout();
    // "-g" alone would leave "/volume1"; on a unit that boots from eMMC it selects "/tmp".
    EXPECT_STREQ(gUpdater.volumePath, "/tmp");
    EXPECT_EQ(gUpdater.isGroupUpdate, 1);
}

TEST(PgDump, RunsOnOldBuildsOnly) {
    // stand-ins for the database service script and the dump tool
    MakeDirs("/usr/vexo/etc.defaults/rc.sysv");
    WriteFile("/usr/vexo/etc.defaults/rc.sysv/S20pgsql.sh", "#!/bin/sh\necho $1 >> /tmp/svc\n",
              0755);
    MakeDirs("/var/services/data");
    // The service path is a link, and the dump is expected under the folder it points to, so the
    // path must be resolved first.
    ASSERT_EQ(symlink("/var/services/data", "/var/services/pgsql"), 0);
    WriteFile("/usr/bin/pg_dumpall", "#!/bin/sh\necho \"$@\" > /tmp/dumped\n", 0755);

    // 5873 is the last build that gets a dump, and 5874 below is the first that does not.
    WriteFile("/etc.defaults/VERSION", "buildnumber=\"5873\"\n");
    RunPgDump();
    EXPECT_EQ(ReadFile("/tmp/svc"), "start\nstop\n");
    EXPECT_EQ(ReadFile("/tmp/dumped"),
              "-U postgres --disable-triggers -f /var/services/data/pgsql-32bit.sql\n");
    EXPECT_FALSE(FileExists("/tmp/.@DDPGDUMP.sh"));

    RemoveTree("/tmp/dumped");
    // A script left by an interrupted run must be removed even when no dump is needed.
    WriteFile("/tmp/.@DDPGDUMP.sh", "left over");
    WriteFile("/etc.defaults/VERSION", "buildnumber=\"5874\"\n");
    RunPgDump();
    EXPECT_FALSE(FileExists("/tmp/dumped"));
    EXPECT_FALSE(FileExists("/tmp/.@DDPGDUMP.sh"));
}

TEST(PgDump, FailingDumpIsOnlyLogged) {
    // An old build number is needed to reach the dump at all.
    WriteFile("/etc.defaults/VERSION", "buildnumber=\"5000\"\n");
    WriteFile("/usr/bin/pg_dumpall", "#!/bin/sh\nexit 1\n", 0755);
    RunPgDump();  // the service script is missing: the script's last command fails
    EXPECT_NE(WaitForSyslog("failed to dump database[0x").priority, -1);
    EXPECT_NE(WaitForSyslog("Failed to dump pgsql database.").priority, -1);
    EXPECT_FALSE(FileExists("/tmp/.@DDPGDUMP.sh"));
    // Without a build number the age of the system is unknown, which is logged as an error of its
    // own.
    WriteFile("/etc.defaults/VERSION", "majorversion=\"7\"\n");
    RunPgDump();
    EXPECT_NE(WaitForSyslog("Failed to get build number").priority, -1);
}

TEST(ResetReason, OnlyOnBuild7135) {
    WriteFile("/etc.defaults/VERSION", "buildnumber=\"7135\"\n");
    ResetReasonAfterFailure();
    EXPECT_NE(WaitForSyslog("Start reset reason for v.7135 ").priority, -1);
    // 71350 starts with 7135, so this fails if only the beginning of the number is compared.
    WriteFile("/etc.defaults/VERSION", "buildnumber=\"71350\"\n");
    ResetReasonAfterFailure();
    EXPECT_NE(WaitForSyslog("No need to reset reason for v.71350 ").priority, -1);
    // Seventeen digits are more than the reader accepts, and it must report an error instead of
    // using a shortened number.
    WriteFile("/etc.defaults/VERSION", "buildnumber=\"12345678901234567\"\n");
    ResetReasonAfterFailure();
    EXPECT_NE(WaitForSyslog("Failed to get build number [0x0100 ").priority, -1);
}
