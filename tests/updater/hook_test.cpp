// The upgrade hooks: the dispatcher's rules on tables of test hooks (each hook runs in a child,
// so the hooks record their runs in a file), the two real tables, and the "-k pre" and
// "-k post" jobs of the real program with the virtualization cluster's tools as stand-ins.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/updater.h"
#include "updater/precheck/ccc.h"
#include "updater/hook/hook.h"
#include "updater/hook/internal.h"

using namespace vexotest;

namespace {

constexpr const char *kRuns = "/tmp/hook.runs";
constexpr const char *kVersionFile = "/etc.defaults/VERSION";

// Appends one line per run with plain open and write, so the order of lines is the order of runs
// and nothing waits in a buffer if the hook's process is killed straight after. If the file can't
// be opened, the run goes unrecorded and shows up as a missing line in what Runs() returns.
void Mark(const char *name) {
    int fd = open(kRuns, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        std::string line = std::string(name) + "\n";
        (void)!write(fd, line.data(), line.size());
        close(fd);
    }
}

// Reading also removes the file, so each call returns just the runs since the previous call. A
// test that runs hooks without calling this leaves their lines to the next comparison.
std::string Runs() {
    std::string runs = ReadFile(kRuns);
    RemoveTree(kRuns);
    return runs;
}

int HookA() {
    Mark("a");
    return 0;
}
int HookB() {
    Mark("b");
    return 0;
}
int HookC() {
    Mark("c");
    return 0;
}
int HookFails() {
    Mark("fails");
    return 1;
}
// An exit status keeps only the low eight bits, so -1 reaches the parent of the hook's process as
// 255.
int HookMinusOne() {
    Mark("minus");
    return -1;
}
// The mark comes first because SIGKILL can't be caught: the return after raise() is not reached,
// and the child ends by a signal instead of with an exit status.
int HookKilled() {
    Mark("killed");
    raise(SIGKILL);
    return 1;
}

// Set by a hook and read back by the test process; a write made in a child changes the child's
// copy alone.
int gTouched = 0;
int HookTouchesMemory() {
    gTouched = 1;
    return 0;
}

// 0 when standard input, output and error are all /dev/null.
int HookChecksStdio() {
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st;
        // Character device 1:3 is /dev/null on Linux. The result tells which descriptor was wrong:
        // 10 for input, 11 for output, 12 for error.
        if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != makedev(1, 3)) {
            return 10 + fd;
        }
    }
    return 0;
}

}  // namespace

// A hook with build 0 runs on every release tried here; another runs when the recorded build is
// not above its own. With 23723 recorded, HookB (23722) is skipped and HookC (25000) still runs;
// at exactly 25000 HookC runs, at 25001 it does not. A record that can't be read, or a number of
// 16 digits, counts as no build number, so all three run, and the error is logged.
TEST(Hook, BuildRule) {
    const UPDT_HOOK_ENTRY table[] = {
        {0, HookA, UPDT_HOOK_HARD},
        {23722, HookB, UPDT_HOOK_SOFT},
        {25000, HookC, UPDT_HOOK_HARD},
        {0, nullptr, 0},
    };
    struct Case {
        const char *version;  // null: no release record
        const char *runs;
        bool readError;  // "Failed to get buildnum from" logged
    } cases[] = {
        {"buildnumber=\"23722\"\n", "a\nb\nc\n", false},
        {"buildnumber=\"23723\"\n", "a\nc\n", false},
        {"buildnumber=\"25000\"\n", "a\nc\n", false},
        {"buildnumber=\"25001\"\n", "a\n", false},
        {"majorversion=\"7\"\n", "a\nb\nc\n", false},  // no build number: every hook
        {"buildnumber=\"1234567890123456\"\n", "a\nb\nc\n", true},
        {nullptr, "a\nb\nc\n", true},
    };
    for (const auto &c : cases) {
        // Without this the case with no record would find the one written by the case before it.
        RemoveTree(kVersionFile);
        if (c.version != nullptr) {
            WriteFile(kVersionFile, c.version);
        }
        ClearSyslog();
        EXPECT_EQ(UPDTRunHookTable(table, true), 0) << c.version;
        EXPECT_EQ(Runs(), c.runs) << (c.version ? c.version : "no record");
        EXPECT_EQ(Logged("Failed to get buildnum from /etc.defaults/VERSION"), c.readError)
            << (c.version ? c.version : "no record");
    }
    // The logged version is the hook's own build, not the unit's: with 23722 recorded, the message
    // for 25000 appears as well.
    WriteFile(kVersionFile, "buildnumber=\"23722\"\n");
    ClearSyslog();
    UPDTRunHookTable(table, true);
    EXPECT_TRUE(Logged("execute hook action for version: 23722"));
    EXPECT_TRUE(Logged("execute hook action for version: 25000"));
    // Drops the lines of the run just made, which was checked through the log alone.
    Runs();
}

// Hard and soft differ only when the table is run as a pre-update one: the first hard failure ends
// it and the hook's exit status becomes the result, while a soft failure is logged and the next
// hook runs. Run as a post-update table, hard failures don't stop it either and the result is 0.
// All entries have build 0, so the build rule skips none of them.
TEST(Hook, FailuresOfHardAndSoftHooks) {
    WriteFile(kVersionFile, "buildnumber=\"42218\"\n");
    struct Case {
        const char *name;
        std::vector<UPDT_HOOK_ENTRY> table;
        bool pre;
        int result;
        const char *runs;
        const char *message;
    } cases[] = {
        {"soft failure goes on",
         {{0, HookFails, UPDT_HOOK_SOFT}, {0, HookA, UPDT_HOOK_HARD}},
         true,
         0,
         "fails\na\n",
         "failed to execute action: 0"},
        {"hard failure stops",
         {{0, HookA, UPDT_HOOK_HARD}, {0, HookFails, UPDT_HOOK_HARD}, {0, HookB, UPDT_HOOK_HARD}},
         true,
         1,
         "a\nfails\n",
         "upgrade flow is interruptted by hard type pre-hook, err=1"},
        {"-1 arrives as 255",
         {{0, HookMinusOne, UPDT_HOOK_HARD}, {0, HookB, UPDT_HOOK_HARD}},
         true,
         255,
         "minus\n",
         "upgrade flow is interruptted by hard type pre-hook, err=255"},
        {"killed by a signal counts as success",
         {{0, HookKilled, UPDT_HOOK_HARD}, {0, HookB, UPDT_HOOK_HARD}},
         true,
         0,
         "killed\nb\n",
         nullptr},
        {"post failures are only logged",
         {{0, HookFails, UPDT_HOOK_HARD}, {0, HookMinusOne, UPDT_HOOK_HARD}, {0, HookC, 0}},
         false,
         0,
         "fails\nminus\nc\n",
         "post-hook of version 0 failed, err=255"},
    };
    for (auto &c : cases) {
        // The table is passed without a length and ends at the entry with a null action. The cases
        // leave that entry out, and without it the dispatcher would read past the vector.
        c.table.push_back({0, nullptr, 0});
        ClearSyslog();
        EXPECT_EQ(UPDTRunHookTable(c.table.data(), c.pre), c.result) << c.name;
        EXPECT_EQ(Runs(), c.runs) << c.name;
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(c.message)) << c.name << "\n" << SyslogDump();
        }
    }
    ClearSyslog();
    EXPECT_EQ(RunHookEntry(nullptr, 0), -1);
    EXPECT_TRUE(Logged("bad parameter"));
}

TEST(Hook, EachHookRunsInAChildOfItsOwn) {
    // ExecuteHookAction takes the address of a function pointer, so the hook needs a variable to
    // point at.
    int (*const stdio)(void) = HookChecksStdio;
    EXPECT_EQ(ExecuteHookAction(&stdio), 0);
    int (*const touches)(void) = HookTouchesMemory;
    EXPECT_EQ(ExecuteHookAction(&touches), 0);
    // The hook returned 0 after setting this to 1, so a 0 here means it ran outside this process.
    EXPECT_EQ(gTouched, 0);
}

// Pins the order, builds and types of the real tables, so a hook added, moved or retyped there has
// to be changed here too.
TEST(Hook, Tables) {
    struct Row {
        uint32_t build;
        int (*action)(void);
        int32_t type;
    };
    const Row pre[] = {
        {0, AnalyzeVirtualizationCluster, 2}, {0, SyncHAUpdtPreHandler, 2},
        {0, SyncHALegacyHandlers, 2},         {0, CopyHARemoteDiskInfo, 2},
        {23722, UpdateVexoPKIVaultKey, 1},    {25000, SyncKPTISetting, 2},
    };
    size_t i = 0;
    for (; gUpdtPreHooks[i].action != nullptr; ++i) {
        // Stops at a real table longer than the expected one before pre[] is read past its end;
        // the count after the loop catches a shorter one.
        ASSERT_LT(i, std::size(pre));
        EXPECT_EQ(gUpdtPreHooks[i].build, pre[i].build) << i;
        EXPECT_EQ(gUpdtPreHooks[i].action, pre[i].action) << i;
        EXPECT_EQ(gUpdtPreHooks[i].type, pre[i].type) << i;
    }
    EXPECT_EQ(i, std::size(pre));
    EXPECT_EQ(gUpdtPostHooks[0].action, RollbackVirtualizationPrepare);
    EXPECT_EQ(gUpdtPostHooks[0].build, 0u);
    EXPECT_EQ(gUpdtPostHooks[1].action, nullptr);
}

// The jobs of the real program, with the virtualization cluster's tools as stand-ins: a hard
// failure ends the table, otherwise it runs to its last hook.
TEST(HookJob, PreUpdateRunsTheVirtualizationHookFirst) {
    // Build 23000 is below both 23722 and 25000, so the build rule skips no pre-update hook and
    // only a hard failure can keep the last one from running.
    WriteFile(kVersionFile, "majorversion=\"7\"\nbuildnumber=\"23000\"\n");
    // The tool's exit status is mapped to the job's: 2 gives 56, 3 gives 58 and 9 gives 57. The
    // passive case also sets 2 but expects 0, because the tool must not be called there.
    struct Case {
        const char *name;
        bool cluster;
        bool passive;  // this unit is the passive server of a pair
        int prepare;   // exit status of the cluster's preparation tool
        int status;    // of the job
        const char *message;
    } cases[] = {
        {"no cluster", false, false, 0, 0, "execute hook action for version: 23722"},
        {"prepared", true, false, 0, 0, "CCC upgrade prepare success"},
        {"prepare says 2", true, false, 2, 56,
         "upgrade flow is interruptted by hard type pre-hook, err=56"},
        {"prepare says 3", true, false, 3, 58, "CCC upgrade prepare result[3]"},
        {"prepare says 9", true, false, 9, 57, "CCC upgrade prepare result[9]"},
        {"passive server", true, true, 2, 0, "Passvie node for VHA, skip virtualization analyze"},
    };
    for (const auto &c : cases) {
        StandInReset();
        // The cases share one file system, so settings, tool and pair markers left by one would
        // turn the next into a different case.
        for (const char *p :
             {CCC_SETTINGS_FILE, CCC_FORCE_INCOMPATIBLE_MARKER, CCC_PREPARE_TOOL_SYSTEM,
              "/tmp/.ha.running", "/tmp/.ha.not.running"}) {
            RemoveTree(p);
        }
        if (c.cluster) {
            MakeDirs("/usr/vexo/etc/ccc");
            WriteFile(CCC_SETTINGS_FILE, "runccc=yes\n");
            WriteFile(CCC_FORCE_INCOMPATIBLE_MARKER, "");
            InstallStandIn(CCC_PREPARE_TOOL_SYSTEM);
            StandInAnswer(CCC_PREPARE_TOOL_SYSTEM, nullptr, c.prepare);
        }
        if (c.passive) {
            WriteFile("/tmp/.ha.running", "");
        }
        ClearSyslog();
        RunResult r = Updater({"-k", "pre"});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(Logged(c.message)) << c.name << "\n" << SyslogDump();
        // a hard failure ends the table; otherwise it runs to its last hook (the mitigation
        // setting's, for builds up to 25000)
        EXPECT_EQ(Logged("execute hook action for version: 25000"), c.status == 0) << c.name;
        // A recorded call is the tool's path, a space and its arguments; the bare trailing space
        // means it was called with none.
        EXPECT_EQ(StandInCalls(),
                  c.cluster && !c.passive
                      ? std::vector<std::string>{std::string(CCC_PREPARE_TOOL_SYSTEM) + " "}
                      : std::vector<std::string>{})
            << c.name;
    }
}

// The first case has the tool installed but no settings file and expects no call, so the settings
// decide whether a rollback is tried. With settings but no tool the hook fails with -1, logged as
// 255, and the job still exits with 0.
TEST(HookJob, PostUpdateRollsTheClusterBackAndAlwaysSucceeds) {
    struct Case {
        const char *name;
        bool cluster;
        bool tool;  // the cluster tool is installed
        std::vector<std::string> calls;
        const char *message;
    } cases[] = {
        {"no cluster", false, true, {}, nullptr},
        {"rolled back",
         true,
         true,
         {std::string(CCC_TOOL) + " --qor-upgrade-prepare-rollback"},
         "CCC upgrade prepare rollback result[0]"},
        {"no tool", true, false, {}, "post-hook of version 0 failed, err=255"},
    };
    for (const auto &c : cases) {
        StandInReset();
        RemoveTree(CCC_SETTINGS_FILE);
        RemoveTree(CCC_TOOL);
        if (c.cluster) {
            MakeDirs("/usr/vexo/etc/ccc");
            WriteFile(CCC_SETTINGS_FILE, "runccc=yes\n");
        }
        if (c.tool) {
            InstallStandIn(CCC_TOOL);
        }
        ClearSyslog();
        RunResult r = Updater({"-k", "post"});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(StandInCalls(), c.calls) << c.name;
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(c.message)) << c.name << "\n" << SyslogDump();
        }
    }
    // Reads the log left by the last case, since it is cleared only at the start of each one; "no
    // tool" therefore has to stay last in the list.
    EXPECT_TRUE(Logged("Failed to rollback upgrade prepare, ret: -1"));
}
