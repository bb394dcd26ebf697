// The virtualization cluster side of the updater: the cluster package's tools are the scripted
// stand-in of sim/standins installed at their real paths, answering with the statuses each case
// sets, and every case checks which tools ran with which options, in which order.
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_key_value.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"
#include "tests/support/updater.h"
#include "updater/precheck/ccc.h"

using namespace vexotest;

namespace {

constexpr const char *kVersionFile = "/etc.defaults/VERSION";
constexpr int kKill = kStandInKill;  // the tool dies from SIGKILL instead of exiting

// Builds a line in the form StandInCalls() is compared with: tool, one space, option. The space
// stays when there is no option, so a preparation tool run without arguments is expected as its
// path followed by a blank.
std::string Call(const char *tool, const char *option = nullptr) {
    return std::string(tool) + " " + (option != nullptr ? option : "");
}

// The running system's release record; an empty value leaves the key out.
void SetRunningBuild(const std::string &build, const std::string &smallfix = "0") {
    // Major and minor version are fixed, so cases differ only in build and small-fix number.
    std::string text = "majorversion=\"7\"\nminorversion=\"1\"\n";
    if (!build.empty()) {
        text += "buildnumber=\"" + build + "\"\n";
    }
    if (!smallfix.empty()) {
        text += "smallfixnumber=\"" + smallfix + "\"\n";
    }
    // Reset() does not remove this file. Writing it whole is what makes a key left out above
    // really absent instead of left over from the previous case.
    WriteFile(kVersionFile, text);
}

// Both cluster tools, built without an initializer list: GCC 12 at -O2 reports a false
// "used uninitialized" for one of const char pointers in a default member initializer.
std::vector<const char *> BothTools() {
    std::vector<const char *> tools;
    tools.push_back(CCC_TOOL);
    tools.push_back(CCC_GUEST_TOOL);
    return tools;
}

// The cluster around this unit.
struct Cluster {
    bool upgrading = false;       // already in incompatible-upgrade mode
    bool force = false;           // the operator forces the incompatible path
    // CCCCompareVersion() puts the default boundary at 23527, so 23000 counts as incompatible;
    // rows that want a compatible system set 42218.
    const char *build = "23000";  // running build: below the default compatible build
    // Only the tools listed here get installed. Rows drop one to reach the branch for an absent
    // tool, or append a preparation tool.
    std::vector<const char *> tools = BothTools();
    std::vector<std::pair<const char *, int>> answers;  // option of the cluster tool, status
    int prepareStatus = 0;                              // of the preparation tools installed
};

// Takes away the tools, markers and override record, so that a case sees only what it lays down
// itself. CCC_SETTINGS_FILE is left alone: the update test writes it once and needs it to outlive
// the Reset() of each row.
void Reset() {
    for (const char *p : {CCC_TOOL, CCC_GUEST_TOOL, CCC_PREPARE_TOOL_SYSTEM,
                          CCC_PREPARE_TOOL_PACKAGE, CCC_INCOMPATIBLE_UPGRADING_MARKER,
                          CCC_FORCE_INCOMPATIBLE_MARKER, CCC_COMPATIBILITY_OVERRIDE_FILE}) {
        RemoveTree(p);
    }
    // Without these two, calls of an earlier case would show up in StandInCalls(), and an old log
    // line could satisfy a later Logged().
    StandInReset();
    ClearSyslog();
}

// Reset() has to come first, since it deletes the very markers and tools that the rest of this
// function lays down.
void Apply(const Cluster &c) {
    Reset();
    SetRunningBuild(c.build);
    if (c.upgrading) {
        MakeDirs("/usr/vexo/etc/ccc");
        WriteFile(CCC_INCOMPATIBLE_UPGRADING_MARKER, "");
    }
    if (c.force) {
        WriteFile(CCC_FORCE_INCOMPATIBLE_MARKER, "");
    }
    // A tool that is not listed is absent from its path, which is a different case from a tool
    // that runs and fails.
    for (const char *t : c.tools) {
        InstallStandIn(t);
    }
    // Answers are set even when the cluster tool is not installed, as in the noTool rows. Nothing
    // runs then, so they have no effect and the expected call list stays empty.
    for (const auto &[option, status] : c.answers) {
        StandInAnswer(CCC_TOOL, option, status);
    }
    // Given under the system path only, yet the packageOnly row expects status 2 from the package
    // tool, so this one answer has to serve both preparation tools.
    StandInAnswer(CCC_PREPARE_TOOL_SYSTEM, nullptr, c.prepareStatus);
}

// Rows list these in the order the tools must run: {kSize, kVmStop} means the size was asked first
// and the guests' state second.
const std::string kSize = Call(CCC_TOOL, "--cluster-size");
const std::string kVmStop = Call(CCC_TOOL, "--is-all-vm-stop-in-cluster");
const std::string kGuests = Call(CCC_GUEST_TOOL, "-S");

// One row for RunChecks. An empty call list is an expectation too: no tool may run.
struct CheckCase {
    const char *name;
    Cluster cluster;
    int result;
    std::vector<std::string> calls;
    const char *message;  // logged on the way, or null
};

// The plain function pointer lets the hard check, the soft check and the preparation share this
// loop. EXPECT is used instead of ASSERT, so a failing row does not hide the ones after it.
void RunChecks(int (*check)(), const std::vector<CheckCase> &cases) {
    for (const auto &c : cases) {
        Apply(c.cluster);
        EXPECT_EQ(check(), c.result) << c.name;
        // The whole list is compared, so an extra call, a missing one or another order fails.
        EXPECT_EQ(StandInCalls(), c.calls) << c.name;
        // A null message means the log is not looked at, not that it has to be silent.
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(c.message)) << c.name << ": " << c.message << "\n" << SyslogDump();
        }
    }
}

}  // namespace

// The value is compared without regard to case, and blanks around the equals sign, quotes and
// trailing blanks are accepted. A longer value such as yess, an empty one, another key, a
// commented line or no file at all counts as not running.
TEST(Ccc, IsRunningReadsTheClusterSettings) {
    struct Case {
        const char *settings;  // null: no file
        int running;
    } cases[] = {
        {"runccc=yes\n", 1},  {"runccc = \"YES\"  \n", 1},
        {"runccc=no\n", 0},   {"runccc=yess\n", 0},
        {"runccc=\n", 0},     {"other=yes\n", 0},
        {"#runccc=yes\n", 0}, {nullptr, 0},
    };
    MakeDirs("/usr/vexo/etc/ccc");
    for (const auto &c : cases) {
        // Removed for each row, so that the null row really has no file.
        RemoveTree(CCC_SETTINGS_FILE);
        if (c.settings != nullptr) {
            WriteFile(CCC_SETTINGS_FILE, c.settings);
        }
        EXPECT_EQ(CCCIsRunning(), c.running) << (c.settings ? c.settings : "no file");
    }
}

// Goes through three states of one path: nothing, a directory, an empty file. Only the last counts
// as the marker.
TEST(Ccc, IncompatibleUpgradingNeedsARegularMarker) {
    EXPECT_EQ(CCCIsIncompatibleUpgrading(), 0);
    // A mere existence test would accept this directory.
    MakeDirs(CCC_INCOMPATIBLE_UPGRADING_MARKER);
    EXPECT_EQ(CCCIsIncompatibleUpgrading(), 0);
    // The directory has to go first, because a file cannot be written over it.
    RemoveTree(CCC_INCOMPATIBLE_UPGRADING_MARKER);
    WriteFile(CCC_INCOMPATIBLE_UPGRADING_MARKER, "");
    EXPECT_EQ(CCCIsIncompatibleUpgrading(), 1);
}

// A caller running with lowered effective ids still reads the root-only cluster files, and
// gets its ids back afterwards.
TEST(Ccc, EffectiveRootSectionReadsRootOnlyFiles) {
    MakeDirs("/usr/vexo/etc/ccc");
    // Mode 0600, together with the 0700 folder below, keeps user 65534 out, so the reads can
    // succeed only after the effective user id is back at 0.
    WriteFile(CCC_SETTINGS_FILE, "runccc=yes\n", 0600);
    WriteFile(CCC_INCOMPATIBLE_UPGRADING_MARKER, "", 0600);
    ASSERT_EQ(chmod("/usr/vexo/etc/ccc", 0700), 0);

    // One warning is expected for each effective id that is not 0 already: {0, 65534} has only the
    // user id to switch and gives only the setresuid line, while {0, 0} gives none.
    struct Case {
        gid_t egid;
        uid_t euid;
        std::vector<std::string> warnings;
    } cases[] = {
        {65534, 65534, {"WARNING: setresgid(-1, 0, -1)", "WARNING: setresuid(-1, 0, -1)"}},
        {0, 65534, {"WARNING: setresuid(-1, 0, -1)"}},
        {65534, 0, {"WARNING: setresgid(-1, 0, -1)"}},
        {0, 0, {}},
    };
    for (const auto &c : cases) {
        ClearSyslog();
        // The group goes first: once the effective user id has left 0, the process may no longer
        // take an arbitrary group id. Passing -1 keeps the real and saved ids at 0, which is what
        // permits the way back.
        ASSERT_EQ(setresgid(-1, c.egid, -1), 0);
        ASSERT_EQ(setresuid(-1, c.euid, -1), 0);
        // Shows that the lowered ids really block access, so that a 1 from the calls below comes
        // from the switch to root and not from loose permissions.
        int visibleWithout = VXLIBFileExist(CCC_INCOMPATIBLE_UPGRADING_MARKER);
        // Cleared so that err shows whether the two calls leave errno untouched.
        errno = 0;
        int running = CCCIsRunning();
        int upgrading = CCCIsIncompatibleUpgrading();
        // The error number and both ids are taken before the restore below, which would overwrite
        // the ids and might change errno.
        int err = errno;
        uid_t euid = geteuid();
        gid_t egid = getegid();
        // Root is needed again before the next row, which could not set its ids otherwise.
        ASSERT_EQ(setresuid(-1, 0, -1), 0);
        ASSERT_EQ(setresgid(-1, 0, -1), 0);

        std::string what = "egid " + std::to_string(c.egid) + " euid " + std::to_string(c.euid);
        // Access follows the effective user id here: with group 65534 and user 0 the marker is
        // still visible, so 1 is expected.
        EXPECT_EQ(visibleWithout, c.euid == 0 ? 1 : 0) << what;
        EXPECT_EQ(running, 1) << what;
        EXPECT_EQ(upgrading, 1) << what;
        EXPECT_EQ(err, 0) << what;
        EXPECT_EQ(euid, c.euid) << what;
        EXPECT_EQ(egid, c.egid) << what;
        for (const auto &w : c.warnings) {
            SyslogLine l = WaitForSyslog(w, 2000);
            EXPECT_EQ(l.priority, LOG_INFO) << what << ": " << w << "\n" << SyslogDump();
        }
        if (c.warnings.empty()) {
            EXPECT_FALSE(Logged("WARNING")) << what;
        }
    }
}

// A process that cannot become root any more logs the refusal, and still does its read.
TEST(Ccc, EffectiveRootSectionEntryRefused) {
    MakeDirs("/usr/vexo/etc/ccc");
    WriteFile(CCC_SETTINGS_FILE, "runccc=yes\n", 0644);
    int status = InChild([] {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
            return 100;
        }
        CCCCriticalSection s;
        ENTERCriticalSection(&s);
        int entryErr = errno;
        int running = VXLIBFileCheckKeyValue(CCC_SETTINGS_FILE, "runccc", "yes", 0);
        LEAVECriticalSection(&s);
        bool ok = entryErr == EPERM && running == 1 && geteuid() == 65534 && CCCIsRunning() == 1;
        return ok ? 0 : 101;
    });
    EXPECT_EQ(status, 0);
    SyslogLine l = WaitForSyslog("ERROR: setresgid(-1, 0, -1) [Operation not permitted]");
    EXPECT_EQ(l.priority, LOG_ERR) << SyslogDump();
    l = WaitForSyslog("ERROR: ENTERCriticalSection");
    EXPECT_EQ(l.priority, LOG_ERR) << SyslogDump();
    EXPECT_FALSE(Logged("setresuid"));
}

// Result 0 is compatible, 2 incompatible, 1 means that a number could not be read. The build
// decides first and the small-fix number only on a tie: against a record of 23527:1, 23527/0 gives
// 2 and 23527/1 gives 0, while 23528/0 passes a record of 23527:5.
TEST(Ccc, CompareVersionWithTheCompatibilityRecord) {
    // Without a record 23526 gives 2 and 23527 gives 0. A record moves that boundary either way:
    // 50000 makes 42218 incompatible, 22000 makes 23000 compatible.
    struct Case {
        const char *build;
        const char *smallfix;
        const char *override;  // content of the override file, null: none
        int result;
        const char *message;
    } cases[] = {
        {"23526", "0", nullptr, 2, nullptr},
        {"23527", "0", nullptr, 0, nullptr},
        {"42218", "3", nullptr, 0, nullptr},
        {"23527", "0", "vernum_compatible=23527\ncritnum_compatible=1\n", 2,
         "use compatibility.record.overwrite.qc 23527:1"},
        {"23527", "1", "vernum_compatible=23527\ncritnum_compatible=1\n", 0, nullptr},
        {"23528", "0", "vernum_compatible=\"23527\"\ncritnum_compatible=\"5\"\n", 0, nullptr},
        {"42218", "0", "vernum_compatible=50000\ncritnum_compatible=0\n", 2,
         "use compatibility.record.overwrite.qc 50000:0"},
        {"23000", "0", "vernum_compatible=22000\ncritnum_compatible=0\n", 0, nullptr},
        // a record without both keys is not used
        {"23526", "0", "vernum_compatible=22000\n", 2, nullptr},
        {"23527", "0", "critnum_compatible=1\n", 0, nullptr},
        // a record that is there but unreadable must not fall back to the default
        {"42218", "0", "vernum_compatible=5x\ncritnum_compatible=0\n", 1,
         "Bad compatibility.record.overwrite.qc"},
        {"42218", "0", "vernum_compatible=50000\ncritnum_compatible=12345678901234567\n", 1,
         "Bad compatibility.record.overwrite.qc"},
        {"", "0", nullptr, 1, "Get buildnumber fail[0x2000 "},
        {"4221x", "0", nullptr, 1, "Get buildnumber fail[0x4000 "},
        {"-42218", "0", nullptr, 1, "Get buildnumber fail[0x4000 "},
        {"99999999999999999999", "0", nullptr, 1, "Get buildnumber fail[0x4000 "},
        {"1234567890123456789012345678901234567890123456789012345678901234", "0", nullptr, 1,
         "Get buildnumber fail[0x0100 "},
        // a missing small-fix number counts as 0
        {"23527", "", "vernum_compatible=23527\ncritnum_compatible=1\n", 2,
         "Get smallfixnumber fail[0x2000 "},
        {"23527", "", nullptr, 0, "Get smallfixnumber fail[0x2000 "},
    };
    for (const auto &c : cases) {
        ClearSyslog();
        // An empty build leaves the key out and is logged with 0x2000. Text that is no plain
        // number, is negative or overflows gives 0x4000, and the 64-character one gives 0x0100.
        // All of them end in result 1, whereas a missing small-fix number is only logged.
        SetRunningBuild(c.build, c.smallfix);
        // A null override must mean that the default applies, not the record of the row before.
        RemoveTree(CCC_COMPATIBILITY_OVERRIDE_FILE);
        if (c.override != nullptr) {
            WriteFile(CCC_COMPATIBILITY_OVERRIDE_FILE, c.override);
        }
        std::string what =
            std::string(c.build) + "/" + c.smallfix + " " + (c.override ? c.override : "no record");
        EXPECT_EQ(CCCCompareVersion(), c.result) << what;
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(c.message)) << what << "\n" << SyslogDump();
        }
    }
    // an override that is not a regular file is not read
    SetRunningBuild("23526");
    RemoveTree(CCC_COMPATIBILITY_OVERRIDE_FILE);
    MakeDirs(CCC_COMPATIBILITY_OVERRIDE_FILE);
    // 23526 lies just below the default 23527, so 2 shows that the default was used; an override
    // treated as unreadable would give 1.
    EXPECT_EQ(CCCCompareVersion(), 2);
}

// The call list shows how far a row got: empty when the marker, the version or an absent tool
// settled it, kSize alone when the size did, both when the guests' state had to be asked.
TEST(Ccc, HardCheck) {
    Cluster members;  // three members, guests stopped
    members.answers = {{"--cluster-size", 3}, {"--is-all-vm-stop-in-cluster", 0}};
    // Replaces the whole answer list, so the statuses of members do not remain beside the new
    // ones.
    auto with = [&](int size, int vmStop) {
        Cluster c = members;
        c.answers = {{"--cluster-size", size}, {"--is-all-vm-stop-in-cluster", vmStop}};
        return c;
    };
    Cluster upgrading = members;
    upgrading.upgrading = true;
    Cluster compatible = members;
    compatible.build = "42218";
    // The build is compatible, so without the force marker this would return 0 and run nothing.
    // Running guests turn the forced path into a visible 2.
    Cluster forced = with(2, 2);
    forced.build = "42218";
    forced.force = true;
    Cluster unreadable = members;
    // Leaves the key out, so CCCCompareVersion() returns 1, the number seen in brackets in the
    // expected message.
    unreadable.build = "";
    Cluster noTool = members;
    // The guest tool stays, which shows that it does not stand in for the cluster tool.
    noTool.tools = {CCC_GUEST_TOOL};

    // The size tool's status is the member count: 1 ends with 0, 2 goes on to the guests, 0 or a
    // kill fails with -1, and 255 is taken as an old package and passes. Of the guest statuses 0
    // and 255 pass, 1 and 2 are returned as they are, and others such as 7 become -1; a killed
    // tool is logged as error -1.
    RunChecks(
        CCCHardCheck,
        {
            {"already upgrading",
             upgrading,
             0,
             {},
             "Cluster is already under incompatible upgrading during pre-hardcheck"},
            {"compatible", compatible, 0, {}, nullptr},
            {"forced", forced, 2, {kSize, kVmStop}, "Some vm are still running"},
            {"unreadable build", unreadable, -1, {}, "Failed to check compatible version [1]"},
            {"no cluster tool", noTool, -1, {}, "New version QOR is INCOMPATIBLE"},
            {"single host", with(1, 2), 0, {kSize}, nullptr},
            {"old package size",
             with(255, 2),
             0,
             {kSize},
             "Old package version, skip check cluster size"},
            {"size failed", with(0, 0), -1, {kSize}, "Failed to check cluster size"},
            {"size tool killed", with(kKill, 0), -1, {kSize}, "Failed to check cluster size"},
            {"all stopped",
             with(2, 0),
             0,
             {kSize, kVmStop},
             "Cluster has 2 member, need to check all vm stop"},
            {"not healthy",
             with(2, 1),
             1,
             {kSize, kVmStop},
             "Cluster is not health during precheck"},
            {"guests running",
             with(2, 2),
             2,
             {kSize, kVmStop},
             "Some vm are still running during precheck"},
            {"old package vm stop",
             with(2, 255),
             0,
             {kSize, kVmStop},
             "Old package version, skip check all vm stop"},
            {"unknown vm stop",
             with(2, 7),
             -1,
             {kSize, kVmStop},
             "Unknown error 7 during precheck vm stop"},
            {"vm stop killed",
             with(2, kKill),
             -1,
             {kSize, kVmStop},
             "Unknown error -1 during precheck vm stop"},
        });
    // The log is cleared for each row, so this line comes from the last one.
    EXPECT_TRUE(Logged("CCC host upgrade pre-hardchecking..."));
}

// Only the size is asked here, and more than one member is itself the finding: 3 members give 1, a
// single host gives 0.
TEST(Ccc, SoftCheck) {
    auto with = [](int size) {
        Cluster c;
        c.answers = {{"--cluster-size", size}};
        return c;
    };
    Cluster upgrading = with(3);
    upgrading.upgrading = true;
    Cluster compatible = with(3);
    compatible.build = "42218";
    // Copied from compatible, which returns 0 without a call; the force marker alone changes that
    // to 1 with the size asked.
    Cluster forced = compatible;
    forced.force = true;
    Cluster unreadable = with(3);
    unreadable.build = "abc";
    Cluster noTool = with(3);
    noTool.tools = {};

    // Two statuses are judged differently from the hard check: 255 gives -1 here instead of 0, and
    // a failed or killed size call gives 1 instead of -1.
    RunChecks(
        CCCSoftCheck,
        {
            {"already upgrading",
             upgrading,
             0,
             {},
             "Cluster is already under incompatible upgrading during pre-softcheck"},
            {"compatible", compatible, 0, {}, nullptr},
            {"forced", forced, 1, {kSize}, "Cluster has 3 member, need to softcheck"},
            {"unreadable build", unreadable, -1, {}, "Failed to check compatible version [1]"},
            {"no cluster tool", noTool, -1, {}, nullptr},
            {"single host", with(1), 0, {kSize}, nullptr},
            {"old package",
             with(255),
             -1,
             {kSize},
             "Old package version, skip softcheck cluster size"},
            {"size failed", with(0), 1, {kSize}, "Failed to softcheck cluster size"},
            {"size tool killed", with(kKill), 1, {kSize}, "Failed to softcheck cluster size"},
            {"members", with(3), 1, {kSize}, "Cluster has 3 member, need to softcheck"},
        });
    EXPECT_TRUE(Logged("CCC host upgrade pre-softchecking..."));
}

// Result 0 covers a finished preparation and the cases that need none, 1 an upgrade already under
// way, and -1 an unreadable version or size. Statuses 2 to 4 are passed on from the preparing
// tool, and 4 also stands for a killed tool or for none being found.
TEST(Ccc, UpgradePrepare) {
    const std::string systemPrepare = Call(CCC_PREPARE_TOOL_SYSTEM);
    const std::string packagePrepare = Call(CCC_PREPARE_TOOL_PACKAGE);
    const std::string toolPrepare = Call(CCC_TOOL, "--qor-upgrade-prepare");
    // The status is set for the cluster tool's own option as well as for the preparation tools, so
    // it holds whichever is chosen; the call list then tells which one ran.
    auto with = [](int size, std::vector<const char *> extra, int prepare) {
        Cluster c;
        c.answers = {{"--cluster-size", size}, {"--qor-upgrade-prepare", prepare}};
        c.tools.insert(c.tools.end(), extra.begin(), extra.end());
        c.prepareStatus = prepare;
        return c;
    };
    Cluster upgrading = with(3, {CCC_PREPARE_TOOL_SYSTEM}, 0);
    upgrading.upgrading = true;
    Cluster compatible = with(3, {CCC_PREPARE_TOOL_SYSTEM}, 0);
    compatible.build = "42218";
    // A compatible system still shuts down its guests. Without the guest tool that is only logged
    // and the result stays 0.
    Cluster compatibleNoGuestTool = compatible;
    compatibleNoGuestTool.tools = {CCC_TOOL};
    // One member needs no preparation: the guests are shut down instead, although the system tool
    // is installed.
    Cluster forcedSingle = with(1, {CCC_PREPARE_TOOL_SYSTEM}, 0);
    forcedSingle.build = "42218";
    forcedSingle.force = true;
    Cluster unreadable = with(3, {CCC_PREPARE_TOOL_SYSTEM}, 0);
    unreadable.build = "";
    Cluster nothing = with(3, {}, 0);
    nothing.tools = {};
    Cluster onlySystemTool = with(3, {}, 0);
    // Without the cluster tool the size cannot be asked, and the preparation runs straight away.
    onlySystemTool.tools = {CCC_PREPARE_TOOL_SYSTEM};
    Cluster both = with(3, {CCC_PREPARE_TOOL_SYSTEM, CCC_PREPARE_TOOL_PACKAGE}, 0);
    Cluster packageOnly = with(3, {CCC_PREPARE_TOOL_PACKAGE}, 2);

    // The tools are tried in a fixed order: system tool, package tool, then the cluster tool's own
    // option. Size 255 does not end the run here but goes on to the preparation.
    RunChecks(
        CCCUpgradePrepare,
        {
            {"already upgrading",
             upgrading,
             1,
             {},
             "Cluster is already under incompatible upgrading..."},
            {"compatible",
             compatible,
             0,
             {kGuests},
             "New version QOR is compatible with current cluster"},
            {"compatible without guest tool",
             compatibleNoGuestTool,
             0,
             {},
             "Failed to exec /var/packages/Virtualization/target/bin/vexocccguest, file not exist"},
            {"forced single host",
             forcedSingle,
             0,
             {kSize, kGuests},
             "New version QOR is incompatible but is in single host mode"},
            {"unreadable build", unreadable, -1, {}, "Failed to check compatible version"},
            {"size failed",
             with(0, {CCC_PREPARE_TOOL_SYSTEM}, 0),
             -1,
             {kSize},
             "Failed to check cluster size"},
            {"size tool killed",
             with(kKill, {CCC_PREPARE_TOOL_SYSTEM}, 0),
             -1,
             {kSize},
             "Failed to check cluster size"},
            {"old package",
             with(255, {CCC_PREPARE_TOOL_PACKAGE}, 0),
             0,
             {kSize, packagePrepare},
             "Old package version, skip check cluster size"},
            {"system tool first", both, 0, {kSize, systemPrepare}, "CCC upgrade prepare success"},
            {"package tool",
             packageOnly,
             2,
             {kSize, packagePrepare},
             "CCC upgrade prepare result[2]"},
            {"prepare 3",
             with(3, {CCC_PREPARE_TOOL_SYSTEM}, 3),
             3,
             {kSize, systemPrepare},
             "CCC upgrade prepare result[3]"},
            {"prepare 4",
             with(3, {CCC_PREPARE_TOOL_SYSTEM}, 4),
             4,
             {kSize, systemPrepare},
             "CCC upgrade prepare result[4]"},
            {"prepare killed",
             with(3, {CCC_PREPARE_TOOL_SYSTEM}, kKill),
             4,
             {kSize, systemPrepare},
             "CCC upgrade prepare failed"},
            {"cluster tool prepares",
             with(3, {}, 0),
             0,
             {kSize, toolPrepare},
             "Cluster has 3 member, need to do upgrade prepare"},
            {"cluster tool prepare 2",
             with(3, {}, 2),
             2,
             {kSize, toolPrepare},
             "CCC upgrade prepare result[2]"},
            {"no cluster tool", onlySystemTool, 0, {systemPrepare}, "CCC upgrade prepare success"},
            {"nothing to prepare with", nothing, 4, {}, "Failed to find upgrade prepare binary"},
        });
    EXPECT_TRUE(Logged("CCC host upgrade preparing..."));
}

// Only a missing or killed tool gives -1. A tool that exits with 3 still yields 0, and its status
// is merely logged.
TEST(Ccc, UpgradePrepareRollback) {
    const std::string rollback = Call(CCC_TOOL, "--qor-upgrade-prepare-rollback");
    struct Case {
        bool tool;
        int status;
        int result;
        const char *message;
    } cases[] = {
        {false, 0, -1,
         "Failed to exec /var/packages/Virtualization/target/bin/vexoccctool, file not exist"},
        {true, 0, 0, "CCC upgrade prepare rollback result[0]"},
        {true, 3, 0, "CCC upgrade prepare rollback result[3]"},
        {true, kKill, -1, "CCC upgrade prepare rollback failed"},
    };
    for (const auto &c : cases) {
        // Apply is not needed, since these rows depend on no marker and no running build.
        Reset();
        if (c.tool) {
            InstallStandIn(CCC_TOOL);
        }
        StandInAnswer(CCC_TOOL, "--qor-upgrade-prepare-rollback", c.status);
        EXPECT_EQ(CCCUpgradePrepareRollback(), c.result) << c.status;
        EXPECT_EQ(StandInCalls(),
                  c.tool ? std::vector<std::string>{rollback} : std::vector<std::string>{});
        EXPECT_TRUE(Logged(c.message)) << c.message << "\n" << SyslogDump();
    }
}

// There is no result to compare, so the calls and the log are all that can be checked. The row
// with status 9 checks just the call and the start line.
TEST(Ccc, ShutdownGuestsOnlyLogsFailures) {
    struct Case {
        bool tool;
        int status;
        const char *message;
    } cases[] = {
        {false, 0,
         "Failed to exec /var/packages/Virtualization/target/bin/vexocccguest, file not exist"},
        {true, 9, nullptr},
        {true, kKill, "Failed to shutdown guests before upgrading"},
    };
    for (const auto &c : cases) {
        Reset();
        if (c.tool) {
            InstallStandIn(CCC_GUEST_TOOL);
        }
        StandInAnswer(CCC_GUEST_TOOL, "-S", c.status);
        CCCShutdownGuests();
        EXPECT_EQ(StandInCalls(),
                  c.tool ? std::vector<std::string>{kGuests} : std::vector<std::string>{});
        // Expected before the tool is looked for, so it appears even when the tool is missing.
        EXPECT_TRUE(Logged("Start to shutdown guests before upgrading"));
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(c.message)) << c.message << "\n" << SyslogDump();
        }
    }
}

// The update job prepares a running cluster after the analysis, unless a high-availability pair
// runs here (the pair's hooks take care of the cluster then).
TEST(CccUpdate, GroupUpdatePreparesTheCluster) {
    struct Case {
        const char *name;
        Cluster cluster;
        bool pair;
        int status;  // 0: the update goes on past the cluster step
        std::vector<std::string> calls;
    };
    auto prepare = [](int status) {
        Cluster c;
        c.force = true;
        c.answers = {{"--cluster-size", 3}};
        c.tools.push_back(CCC_PREPARE_TOOL_SYSTEM);
        c.prepareStatus = status;
        return c;
    };
    Cluster compatible;
    compatible.build = "42218";
    Cluster upgrading = prepare(2);
    upgrading.upgrading = true;
    Cluster noTools = prepare(0);
    noTools.tools = {};
    Cluster sizeFailed = prepare(0);
    sizeFailed.answers = {{"--cluster-size", 0}};
    const std::string systemPrepare = Call(CCC_PREPARE_TOOL_SYSTEM);
    const Case cases[] = {
        {"result 0", compatible, false, 0, {kGuests}},
        {"result 1", upgrading, false, 0, {}},
        {"result 2", prepare(2), false, 56, {kSize, systemPrepare}},
        {"result 3", prepare(3), false, 58, {kSize, systemPrepare}},
        {"result 4", noTools, false, 57, {}},
        {"result -1", sizeFailed, false, 57, {kSize}},
        {"tool status 4", prepare(4), false, 57, {kSize, systemPrepare}},
        {"pair running", prepare(2), true, 0, {}},
    };

    const std::string updateDir = "/volume1/upd@te";
    const std::string ran = "/tmp/manutil-ran";
    MakeDirs(updateDir);
    // The package's helper runs in the step after the cluster's: it shows the update got there.
    WriteFile(updateDir + "/updater_manutil", "#!/bin/sh\n: > " + ran + "\n", 0755);
    MakeDirs("/usr/vexo/etc/ccc");
    WriteFile(CCC_SETTINGS_FILE, "runccc=\"yes\"\n");
    const std::string capabilities = ReadFile("/etc.defaults/vexoinfo.conf");
    const std::string settings = ReadFile("/etc/vexoinfo.conf");
    for (const auto &c : cases) {
        Apply(c.cluster);
        RemoveTree(ran);
        RemoveTree("/tmp/update.progress");
        RemoveTree("/tmp/.ha.not.running");
        WriteFile("/etc.defaults/vexoinfo.conf",
                  capabilities + (c.pair ? "support_ha=\"yes\"\n" : ""));
        WriteFile("/etc/vexoinfo.conf", settings + (c.pair ? "runha=\"yes\"\n" : ""));

        RunResult r = Updater({"-g"}, {.argv0 = updateDir + "/updater"});
        EXPECT_EQ(StandInCalls(), c.calls) << c.name;
        if (c.status != 0) {
            EXPECT_EQ(r.status, c.status) << c.name;
            EXPECT_TRUE(Logged("fail to analyze ccc, error = " + std::to_string(c.status)))
                << c.name << "\n"
                << SyslogDump();
            EXPECT_EQ(ReadFile("/tmp/update.progress"),
                      "A:-" + std::to_string(c.status) + ":      ")
                << c.name;
            EXPECT_FALSE(FileExists(ran)) << c.name;
        } else {
            EXPECT_TRUE(FileExists(ran)) << c.name << " status " << r.status << "\n"
                                         << SyslogDump();
            // logged after the cluster step: everything the step logged has arrived by then
            EXPECT_TRUE(Logged("updater_manutil exist, execute updater_manutil")) << c.name;
            std::string log = SyslogDump();
            EXPECT_EQ(log.find("fail to analyze ccc"), std::string::npos) << c.name;
            EXPECT_EQ(log.find("CCC host upgrade preparing...") == std::string::npos, c.pair)
                << c.name;
        }
    }
}
