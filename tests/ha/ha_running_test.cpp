// Whether a high-availability pair runs here: marker files first, then the settings, with a
// "not running" answer remembered for later calls and processes.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "ha/ha.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

constexpr const char *kCapabilities = "/etc.defaults/vexoinfo.conf";
constexpr const char *kSettings = "/etc/vexoinfo.conf";

enum Marker { kNone, kFile, kDirectory };

void Place(const char *path, Marker m) {
    RemoveTree(path);
    if (m == kFile) {
        WriteFile(path, "");
    } else if (m == kDirectory) {
        MakeDirs(path);
    }
}

bool IsRegular(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TEST(HaRunning, MarkersAndSettings) {
    struct Case {
        const char *name;
        Marker running;
        Marker notRunning;
        const char *supportHa;  // value in the capability file, null: no key
        const char *runHa;      // value in the run-time settings, null: no key
        int result;
        bool remembersNotRunning;  // "/tmp/.ha.not.running" is a regular file afterwards
    } cases[] = {
        {"running marker wins", kFile, kFile, "no", "no", 1, true},
        {"not-running marker", kNone, kFile, "yes", "yes", 0, true},
        {"settings say yes", kNone, kNone, "yes", "yes", 1, false},
        {"any letter case", kNone, kNone, "YES", "\"Yes\"", 1, false},
        {"not supported", kNone, kNone, "no", "yes", 0, true},
        {"not enabled", kNone, kNone, "yes", "no", 0, true},
        {"no keys", kNone, kNone, nullptr, nullptr, 0, true},
        {"support key missing", kNone, kNone, nullptr, "yes", 0, true},
        {"run key missing", kNone, kNone, "yes", nullptr, 0, true},
        {"markers that are not files", kDirectory, kDirectory, "yes", "yes", 1, false},
        {"running marker not a file", kDirectory, kNone, "no", "no", 0, true},
    };
    const std::string capabilities = ReadFile(kCapabilities);
    const std::string settings = ReadFile(kSettings);
    for (const auto &c : cases) {
        Place(HA_RUNNING_MARKER, c.running);
        Place(HA_NOT_RUNNING_MARKER, c.notRunning);
        WriteFile(
            kCapabilities,
            capabilities + (c.supportHa ? std::string("support_ha=") + c.supportHa + "\n" : ""));
        WriteFile(kSettings, settings + (c.runHa ? std::string("runha=") + c.runHa + "\n" : ""));

        EXPECT_EQ(HAIsRunning(), c.result) << c.name;
        EXPECT_EQ(IsRegular(HA_NOT_RUNNING_MARKER), c.remembersNotRunning) << c.name;
        // the running marker belongs to the cluster stack
        EXPECT_EQ(FileExists(HA_RUNNING_MARKER), c.running != kNone) << c.name;
    }
}

TEST(HaRunning, NotRunningIsRemembered) {
    RemoveTree(HA_RUNNING_MARKER);
    RemoveTree(HA_NOT_RUNNING_MARKER);
    RemoveTree(kSettings);
    EXPECT_EQ(HAIsRunning(), 0);
    EXPECT_EQ(ReadFile(HA_NOT_RUNNING_MARKER), "");
    // the pair enabled later is not seen until the marker goes
    WriteFile(kCapabilities, ReadFile(kCapabilities) + "support_ha=yes\n");
    WriteFile(kSettings, "runha=yes\n");
    EXPECT_EQ(HAIsRunning(), 0);
    RemoveTree(HA_NOT_RUNNING_MARKER);
    EXPECT_EQ(HAIsRunning(), 1);
    EXPECT_FALSE(FileExists(HA_RUNNING_MARKER));
}

TEST(HaRunning, ActiveNode) {
    struct Case {
        bool running;
        Marker active;
        int result;
    } cases[] = {
        {true, kFile, 1},
        {true, kNone, 0},
        {true, kDirectory, 0},
        {false, kFile, 0},
    };
    for (const auto &c : cases) {
        Place(HA_RUNNING_MARKER, c.running ? kFile : kNone);
        Place(HA_NOT_RUNNING_MARKER, c.running ? kNone : kFile);
        Place(HA_ROLE_ACTIVE_MARKER, c.active);
        EXPECT_EQ(HAIsActiveNode(), c.result) << c.running << " " << c.active;
    }
}

TEST(HaRunning, MarkersOfOthersDoNotCount) {
    RemoveTree(kSettings);  // the settings say no pair runs
    struct Case {
        const char *name;
        const char *setup;  // shell commands that plant the running marker
    } cases[] = {
        {"another user's marker", "touch /tmp/.ha.running; chown 1234 /tmp/.ha.running"},
        {"a link to a file of root's", "ln -s /etc.defaults/VERSION /tmp/.ha.running"},
    };
    for (const auto &c : cases) {
        RemoveTree(HA_RUNNING_MARKER);
        RemoveTree(HA_NOT_RUNNING_MARKER);
        ASSERT_EQ(RunProgram({"/bin/sh", "-c", c.setup}).status, 0);
        EXPECT_EQ(HAIsRunning(), 0) << c.name;
        EXPECT_TRUE(IsRegular(HA_NOT_RUNNING_MARKER)) << c.name;
    }
    // another user's "not running" marker is replaced by root's when the settings agree...
    RemoveTree(HA_RUNNING_MARKER);
    ASSERT_EQ(RunProgram({"/bin/chown", "1234", HA_NOT_RUNNING_MARKER}).status, 0);
    EXPECT_EQ(HAIsRunning(), 0);
    struct stat st;
    ASSERT_EQ(lstat(HA_NOT_RUNNING_MARKER, &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // ...and does not stop a pair that runs
    ASSERT_EQ(RunProgram({"/bin/chown", "1234", HA_NOT_RUNNING_MARKER}).status, 0);
    WriteFile(kCapabilities, ReadFile(kCapabilities) + "support_ha=yes\n");
    WriteFile(kSettings, "runha=yes\n");
    EXPECT_EQ(HAIsRunning(), 1);
    // nor does another user's role marker make this the active server
    WriteFile(HA_ROLE_ACTIVE_MARKER, "");
    EXPECT_EQ(HAIsActiveNode(), 1);
    ASSERT_EQ(RunProgram({"/bin/chown", "1234", HA_ROLE_ACTIVE_MARKER}).status, 0);
    EXPECT_EQ(HAIsActiveNode(), 0);
}
