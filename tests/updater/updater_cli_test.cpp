// The updater's command line as the installer uses it: the real program in the appliance,
// judged by its exit status, output, progress record, update log and syslog.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/updater.h"

using namespace vexotest;

namespace {

constexpr const char *kProgress = "/tmp/update.progress";
constexpr const char *kUpdateLog = "/var/log/vexoupdate.log";

}  // namespace

TEST(UpdaterCli, HelpPrintsBannerAndUsage) {
    RemoveTree("/initrd");  // "-h" does not look at it
    RunResult r = Updater({"-h"});
    EXPECT_EQ(r.status, 0);
    const char *year = std::strrchr(__DATE__, ' ') + 1;
    EXPECT_EQ(r.out, std::string("Vexo Update Utility. Copyright (c) ") + year + " Vexo Inc.\n" +
                         "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"
                         " -g: for group update\n"
                         " -v: specify an avaible volume for upgrade task.\n"
                         " -x: decompress hda1.tgz to VexoUpgrade.tar, default to mv hda1.tgz to "
                         "VexoUpgrade.tar.gz\n"
                         " -d: specify an upd@ter path and check version of system on disk.\n"
                         " -a: check the recover patch is available or not.\n"
                         " -k: execute pre/post hook\n"
                         " -f: update factory partition.\n"
                         " -b: update bios.\n");
    EXPECT_TRUE(std::regex_match(ReadFile(kUpdateLog),
                                 std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tStart of the )"
                                            R"(update\.\.\.\n)")))
        << ReadFile(kUpdateLog);
    EXPECT_TRUE(LoggedAtSourceLine("Start of the updater...")) << SyslogDump();
    EXPECT_FALSE(FileExists(kProgress));
}

TEST(UpdaterCli, OptionErrors) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
        bool progress;  // writes the record 'A', -21
    } cases[] = {
        {{"-k"}, "updater: invalid option for -k [pre/post]", true},
        {{"-k", "both"}, "updater: invalid option for -k [pre/post]", true},
        {{"-k", "PRE"}, "updater: invalid option for -k [pre/post]", true},
        {{"-v"}, "updater: invalid option for -v [mount_point]", true},
        {{"-d"}, "updater: invalid option for -r [mount_point]", false},
        {{"-a"}, "updater: invalid option for -a [root_mount_point]", false},
        {{"-z"}, "updater: invalid option [?]", true},
        {{"-g", "-r"}, "updater: invalid option [?]", true},
        {{"--volume", "x"}, "updater: invalid option [?]", true},
        {{"-x", "-q", "-h"}, "updater: invalid option [?]", true},
    };
    for (const auto &c : cases) {
        RemoveTree(kProgress);
        ClearSyslog();
        RunResult r = Updater(c.args);
        std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.status, 255) << what;
        EXPECT_TRUE(Logged(c.message)) << what << "\n" << SyslogDump();
        if (c.progress) {
            EXPECT_EQ(ReadFile(kProgress), "A:-21:      ") << what;
        } else {
            EXPECT_FALSE(FileExists(kProgress)) << what;
        }
    }
}

// A second updater with a bad option while an update runs (holding the single-instance lock)
// says so on its standard error and in the log, and leaves the running update's progress record
// and the update log alone.
TEST(UpdaterCli, OptionErrorsWhileAnUpdateRunsTouchNothing) {
    WriteFile(kProgress, "P:40:      ");
    int held = open("/run/vexoupdater.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::string logBefore = FileExists(kUpdateLog) ? ReadFile(kUpdateLog) : "";
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } const cases[] = {
        {{"-k", "both"}, "updater: invalid option for -k [pre/post]"},
        {{"-Z"}, "updater: invalid option [?]"},
        {{"-v"}, "updater: invalid option for -v [mount_point]"},
        {{"-x", "-k"}, "updater: invalid option for -k [pre/post]"},
    };
    for (const auto &c : cases) {
        std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        ClearSyslog();
        RunResult r = Updater(c.args);
        EXPECT_EQ(r.status, 255) << what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
        EXPECT_TRUE(Logged(c.message)) << what;
        EXPECT_EQ(ReadFile(kProgress), "P:40:      ") << what;
    }
    std::string log = ReadFile(kUpdateLog);
    EXPECT_EQ(log.find("Failed to accomplish", logBefore.size()), std::string::npos) << log;
    close(held);

    // with nobody holding the lock, the same error reports through the progress record
    RunResult r = Updater({"-k", "both"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(ReadFile(kProgress), "A:-21:      ");
}

// Whatever is at the lock's name but a regular file of root's is stale: the next updater removes
// it (never writing through a link), says what it removed, and takes the lock. "-b" with a folder
// that does not exist ends with 3 once it holds the lock (4 when it could not take it).
TEST(UpdaterCli, StaleEntryAtTheLockNameIsReplaced) {
    constexpr const char *kLock = "/run/vexoupdater.lock";
    WriteFile("/tmp/victim", "precious");
    WriteFile("/run/other-name", "a file with two names");
    struct Case {
        const char *what;
        void (*lay)();
        const char *kind;
    } const cases[] = {
        {"link to a file", [] { ASSERT_EQ(symlink("/tmp/victim", kLock), 0); }, "a link"},
        {"dangling link", [] { ASSERT_EQ(symlink("/tmp/nowhere/x", kLock), 0); }, "a link"},
        {"folder with files",
         [] {
             MakeDirs(std::string(kLock) + "/sub");
             WriteFile(std::string(kLock) + "/sub/f", "x");
             ASSERT_EQ(symlink("/tmp/victim", (std::string(kLock) + "/sub/l").c_str()), 0);
         },
         "a folder"},
        {"pipe", [] { ASSERT_EQ(mkfifo(kLock, 0600), 0); }, "a pipe"},
        {"another user's file",
         [] {
             WriteFile(kLock, "1\n", 0600);
             ASSERT_EQ(chown(kLock, 1000, 1000), 0);
         },
         "a file"},
        {"second name of a file", [] { ASSERT_EQ(link("/run/other-name", kLock), 0); }, "a file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(kLock);
        c.lay();
        ClearSyslog();
        RunResult r = Updater({"-b", "/nonexistent"});
        EXPECT_EQ(r.status, 3) << SyslogDump();
        EXPECT_TRUE(Logged(std::string("removed ") + c.kind)) << SyslogDump();
        struct stat st;
        ASSERT_EQ(lstat(kLock, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_nlink, 1u);
    }
    EXPECT_EQ(ReadFile("/tmp/victim"), "precious");
    EXPECT_EQ(ReadFile("/run/other-name"), "a file with two names");

    // our own file, left by an earlier run, is simply used again
    ClearSyslog();
    EXPECT_EQ(Updater({"-b", "/nonexistent"}).status, 3);
    EXPECT_FALSE(Logged("removed"));
}

TEST(UpdaterCli, OnDiskCheckNeedsTheInstallerEnvironment) {
    RunResult r = Updater({"-d", "/volume1/upd@te"});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(Logged("Bad parameters: is network install: 0"));
}

TEST(UpdaterCli, InstallerEnvironmentRunsNcqScript) {
    RemoveTree("/initrd");
    MakeDirs("/usr/vexo/etc/rc.d");
    WriteFile("/usr/vexo/etc/rc.d/J30DisableNCQ.sh", "#!/bin/sh\ntouch /tmp/ncq-ran\n", 0755);
    RunResult r = Updater({"-a", "/mnt"});
    EXPECT_TRUE(FileExists("/tmp/ncq-ran"));
    EXPECT_TRUE(Logged("Disable NCQ done"));
    EXPECT_EQ(r.status, 255);  // the recovery copy is not there
    EXPECT_TRUE(Logged("fail to verify recover patch at /mnt/.vexo/patch"));
}

TEST(UpdaterCli, BiosAndFactoryJobsUseTheSecondWord) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *message;
    } cases[] = {
        {{"-b", "/no/such/dir"}, 3, "fail to chdir, errno = 2, No such file or directory"},
        {{"-x", "-b", "/tmp"}, 3, "fail to chdir, errno = 2, No such file or directory"},
        {{"-f", "/no/such/dir"}, 3, "fail to chdir, errno = 2, No such file or directory"},
        // a directory without a BIOS image: nothing to flash
        {{"-b", "/tmp"}, 0, "No image provided, skip BIOS updating."},
        {{"-f", "/tmp"}, 0, "This model VS3600 needs no factory upgrade"},
    };
    for (const auto &c : cases) {
        ClearSyslog();
        RunResult r = Updater(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args[1];
        EXPECT_TRUE(Logged(c.message)) << SyslogDump();
    }
}

TEST(UpdaterUpdate, UpdateDirectoryFromProgramPath) {
    // A bare program name means "<volume>/upd@te"; a missing directory ends with 3.
    RunResult r = Updater({}, {.argv0 = "updater"});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(Logged("fail to chdir, errno = 2, No such file or directory"));
    EXPECT_EQ(ReadFile(kProgress), "A:-3:      ");
    EXPECT_NE(ReadFile(kUpdateLog).find("\tFailed to accomplish the update! (errno = 3)\n"),
              std::string::npos);
    EXPECT_TRUE(Logged("No need to reset reason for v.42218 "));
}

TEST(UpdaterUpdate, FailuresEndWithStatusAndRecord) {
    MakeDirs("/volume1/upd@te");
    // a package directory without a release record fails the analysis
    RunResult r = Updater({"-v", "/volume1"}, {.argv0 = "updater"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(ReadFile(kProgress), "A:-7:      ");
    EXPECT_TRUE(Logged("fail to analyze, error = 7"));
    // a group update skips the analysis; with no virtualization cluster here it goes on past the
    // cluster step to the package's helper
    ClearSyslog();
    WriteFile("/volume1/upd@te/updater_manutil", "#!/bin/sh\n: > /tmp/manutil-ran\n", 0755);
    r = Updater({"-g"}, {.argv0 = "/volume1/upd@te/updater"});
    EXPECT_TRUE(FileExists("/tmp/manutil-ran")) << r.status << "\n" << SyslogDump();
    EXPECT_TRUE(Logged("updater_manutil exist, execute updater_manutil"));
    EXPECT_FALSE(Logged("fail to analyze ccc"));
}

TEST(UpdaterUpdate, SmallUpdateUniqueCheckFailsWithoutPackageRecord) {
    MakeDirs("/volume1/upd@te");
    RunResult r = Updater({"-r", "/volume1"}, {.argv0 = "/volume1/upd@te/updater"});
    EXPECT_EQ(r.status, 12);
    EXPECT_TRUE(Logged("fail to analyze smallupdate Unique"));
    EXPECT_EQ(ReadFile(kProgress), "A:-12:      ");
}

// The working directory the installer started us in: a handle is kept from the start and the
// program returns to it at the end. The program runs as root without the capabilities that
// override file modes, so the directory's own mode decides (a start of its own, through a shell
// and setpriv: no other test needs a working folder or fewer capabilities).
RunResult UpdaterInWorkingDirectory(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {
        "/bin/sh", "-c",
        "cd /tmp/wd && exec /usr/bin/setpriv --bounding-set=-dac_override,-dac_read_search -- "
        "\"$@\"",
        "sh", "/volume1/upd@te/updater"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, nullptr);
}

TEST(UpdaterUpdate, WorkingDirectoryHandle) {
    MakeDirs("/volume1/upd@te");
    ASSERT_EQ(RunProgram({"/bin/cp", BinaryPath("updater"), "/volume1/upd@te/updater"}).status, 0);

    // The handle cannot be opened: nothing else is done.
    MakeDirs("/tmp/wd");
    ASSERT_EQ(chmod("/tmp/wd", 0), 0);
    RunResult r = UpdaterInWorkingDirectory({"-v", "/volume1"});
    EXPECT_EQ(r.status, 1) << r.err << SyslogDump();
    EXPECT_EQ(ReadFile(kProgress), "A:-1:      ");
    EXPECT_TRUE(Logged("fail to open current directory. errno=13, Permission denied"));
    EXPECT_NE(ReadFile(kUpdateLog).find("\tFailed to accomplish the update! (errno = 1)\n"),
              std::string::npos);

    // The directory can no longer be entered when the update ends (the package's helper took
    // its permissions away): 2 replaces whatever the update would have ended with.
    ClearSyslog();
    ASSERT_EQ(chmod("/tmp/wd", 0755), 0);
    WriteFile("/volume1/upd@te/updater_manutil", "#!/bin/sh\nchmod 0 /tmp/wd\n", 0755);
    r = UpdaterInWorkingDirectory({"-g"});
    EXPECT_EQ(r.status, 2) << r.err << SyslogDump();
    EXPECT_TRUE(Logged("updater_manutil exist, execute updater_manutil"));
    EXPECT_TRUE(Logged("Failed to accomplish the update! (errno = 2)")) << SyslogDump();
    std::string record = ReadFile(kProgress);
    EXPECT_EQ(record.substr(1), ":-2:      ") << record;
}
