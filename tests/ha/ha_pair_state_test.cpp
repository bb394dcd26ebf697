// The cluster stack's running tests and the states of the pair's nodes and of the pair, read
// from the stack's process-id files and the cluster's node status file.
#include <syslog.h>

#include <string>

#include <gtest/gtest.h>

#include "ha/ha.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

constexpr const char *kConfDir = "/usr/vexo/etc/packages/HighAvailability";

// The id of a process that has ended.
std::string EndedProcess() {
    // The child returns at once and `Wait` collects it, so its id no longer names a running
    // process. The PID file tests need such an id: well formed, but with nothing behind it.
    Child ended([] { return 0; });
    ended.Wait();
    return std::to_string(ended.pid());
}

// Starts each test from a pair that runs with both halves of the stack up; a test then removes or
// rewrites just the piece it is about.
class HaPairState : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile(HA_RUNNING_MARKER, "");
        WriteFile(HA_COROSYNC_PID_FILE, "1\n");  // the appliance's first process
        WriteFile(HA_PACEMAKER_PID_FILE, "1\n");
        MakeDirs(kConfDir);
        WriteFile(HA_CONF_FILE, "host0=\"vexo-a\"\nhost1=\"vexo-b\"\n");
        // Values already in the run-time copy win over the configuration, so a leftover copy would
        // hide the host names written above.
        RemoveTree(HA_CONF_RUNTIME_FILE);
        MakeDirs(HA_TMP_DIR);
        ClearSyslog();
    }
};

TEST_F(HaPairState, ClusterStack) {
    // Must outlive `cases`, which keeps a pointer into this string.
    const std::string ended = EndedProcess();
    struct Case {
        const char *corosync;  // PID file content, null: no file
        const char *pacemaker;
        int corosyncRunning;
        int pacemakerRunning;
    } cases[] = {
        {"1\n", "1\n", 1, 1},         {"1\n", nullptr, 1, 0},      {nullptr, "1", 0, 1},
        {ended.c_str(), "1\n", 0, 1}, {"corosync\n", "1\n", 0, 1}, {nullptr, nullptr, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.corosync ? c.corosync : "-") + " / " +
                     (c.pacemaker ? c.pacemaker : "-"));
        RemoveTree(HA_COROSYNC_PID_FILE);
        RemoveTree(HA_PACEMAKER_PID_FILE);
        if (c.corosync != nullptr) {
            WriteFile(HA_COROSYNC_PID_FILE, c.corosync);
        }
        if (c.pacemaker != nullptr) {
            WriteFile(HA_PACEMAKER_PID_FILE, c.pacemaker);
        }
        EXPECT_EQ(HACorosyncRunning(), c.corosyncRunning);
        EXPECT_EQ(HAPacemakerRunning(), c.pacemakerRunning);
        // The stack counts as running only with both halves up; one alone gives 0, the same as
        // none.
        EXPECT_EQ(HAStackRunning(), c.corosyncRunning == 1 && c.pacemakerRunning == 1);
        // a stack half up is reported
        std::string disagreement = "ERROR. corosync:" + std::to_string(c.corosyncRunning) +
                                   ". pcmk:" + std::to_string(c.pacemakerRunning) + ".";
        // An expected line gets a long wait, while its absence is accepted after a short one to
        // keep the even rows quick. For corosync "1" and no pacemaker file the text is "ERROR.
        // corosync:1. pcmk:0.".
        bool logged =
            WaitForSyslog(disagreement, c.corosyncRunning != c.pacemakerRunning ? 5000 : 100)
                .priority == LOG_ERR;
        EXPECT_EQ(logged, c.corosyncRunning != c.pacemakerRunning);
        // Three rows in a line expect the same text, corosync:0 and pcmk:1, so an old entry would
        // satisfy the next row.
        ClearSyslog();
    }
}

TEST_F(HaPairState, NodeStates) {
    struct Case {
        const char *words;  // vexo-b's status words, null: no line for it
        int state;
        // Each status word adds its own bit: UNCLEAN 0x2, ONLINE 0x4, OFFLINE 0x8, STANDBY 0x10,
        // ONFAIL 0x20, PENDING 0x40. "OFFLINE UNCLEAN STANDBY" is thus 0x8 + 0x2 + 0x10 = 0x1a.
        // ONFAIL decides the state whichever of ONLINE or OFFLINE it comes with, and UNCLEAN
        // leaves an OFFLINE state as it is.
        int flags;
    } cases[] = {
        {"ONLINE", HA_NODE_ONLINE, 0x4},
        {"ONLINE STANDBY", HA_NODE_ONLINE_FLAGGED, 0x14},
        {"ONLINE PENDING", HA_NODE_ONLINE_FLAGGED, 0x44},
        {"OFFLINE", HA_NODE_OFFLINE, 0x8},
        {"OFFLINE UNCLEAN", HA_NODE_OFFLINE, 0xa},
        {"OFFLINE STANDBY", HA_NODE_OFFLINE_FLAGGED, 0x18},
        {"OFFLINE UNCLEAN STANDBY", HA_NODE_OFFLINE_FLAGGED, 0x1a},
        {"ONLINE ONFAIL", HA_NODE_FAILED, 0x24},
        {"OFFLINE,ONFAIL", HA_NODE_FAILED, 0x28},
        {"UNCLEAN", HA_NODE_UNKNOWN, 0x2},
        {"", HA_NODE_UNKNOWN, 0},
        {nullptr, HA_NODE_UNKNOWN, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words ? c.words : "no line");
        // The first line belongs to the other node, and the row without a line has "vexo-bb"
        // instead: the name must match whole, not just as a prefix.
        WriteFile(HA_NODE_STATUS_FILE, std::string("vexo-a:OFFLINE\n") +
                                           (c.words ? std::string("vexo-b:") + c.words + "\n"
                                                    : std::string("vexo-bb:ONLINE\n")));
        EXPECT_EQ(HANodeState(1, "vexo-b"), c.state);
        char flags[32];
        std::snprintf(flags, sizeof flags, "node:1. crmst:0x%x", c.flags);
        EXPECT_TRUE(WaitForSyslog(flags).priority == LOG_INFO) << SyslogDump();
        ClearSyslog();
    }
    // A node without a name is absent even while the cluster runs.
    EXPECT_EQ(HANodeState(0, ""), HA_NODE_ABSENT);

    // without a running pair or stack the answer is fixed
    RemoveTree(HA_PACEMAKER_PID_FILE);
    // The index picks the fixed answer: node 0 reports that there is no cluster, node 1 that it is
    // absent.
    EXPECT_EQ(HANodeState(0, "vexo-a"), HA_NODE_NO_CLUSTER);
    EXPECT_EQ(HANodeState(1, "vexo-b"), HA_NODE_ABSENT);
    WriteFile(HA_PACEMAKER_PID_FILE, "1\n");
    RemoveTree(HA_RUNNING_MARKER);
    // `SetUp` need not remove this marker, because the running marker wins when both exist.
    WriteFile(HA_NOT_RUNNING_MARKER, "");
    EXPECT_EQ(HANodeState(0, "vexo-a"), HA_NODE_NO_CLUSTER);
}

TEST_F(HaPairState, NodeStatusOnlyFromRootsOwnFolder) {
    WriteFile(HA_NODE_STATUS_FILE, "vexo-a:ONLINE\n");
    // Shows that the file itself is readable and valid, so the UNKNOWN results below can only come
    // from the folder.
    EXPECT_EQ(HANodeState(0, "vexo-a"), HA_NODE_ONLINE);
    // The second command restores the mode first, leaving the foreign owner as the sole reason for
    // refusal.
    for (const char *setup : {"chmod 777 /tmp/ha", "chmod 755 /tmp/ha; chown 1234 /tmp/ha"}) {
        ASSERT_EQ(RunProgram({"/bin/sh", "-c", setup}).status, 0);
        EXPECT_EQ(HANodeState(0, "vexo-a"), HA_NODE_UNKNOWN) << setup;
        EXPECT_TRUE(WaitForSyslog("Failed to open /tmp/ha/ha_node_status").priority == LOG_ERR);
        ClearSyslog();
    }
    RemoveTree(HA_TMP_DIR);
    EXPECT_EQ(HANodeState(0, "vexo-a"), HA_NODE_UNKNOWN);
    EXPECT_TRUE(WaitForSyslog("Failed to open /tmp/ha/ha_node_status").priority == LOG_ERR);
}

TEST_F(HaPairState, PairStates) {
    struct Case {
        const char *name;
        const char *nodes;
        const char *host1;
        int pair;
        // 1 or 0 for whether there is a second server, -1 when that can't be told. An offline or
        // standby server still counts as one.
        int passive;  // HAHasPassiveServer
    } cases[] = {
        {"both online", "vexo-a:ONLINE\nvexo-b:ONLINE\n", "vexo-b", HA_PAIR_BOTH_ONLINE, 1},
        {"second server without a name", "vexo-a:ONLINE\n", "", HA_PAIR_ONE_NODE, 0},
        {"second server offline", "vexo-a:ONLINE\nvexo-b:OFFLINE\n", "vexo-b", HA_PAIR_OTHER, 1},
        {"standby", "vexo-a:ONLINE\nvexo-b:ONLINE STANDBY\n", "vexo-b", HA_PAIR_OTHER, 1},
        {"a node failed", "vexo-a:ONLINE ONFAIL\nvexo-b:ONLINE\n", "vexo-b", HA_PAIR_NODE_FAILED,
         -1},
        {"no status file", nullptr, "vexo-b", HA_PAIR_OTHER, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // `host1` changes between rows; a copied "vexo-b" would otherwise hide the empty name of
        // the second row.
        RemoveTree(HA_CONF_RUNTIME_FILE);
        WriteFile(HA_CONF_FILE, std::string("host0=\"vexo-a\"\nhost1=\"") + c.host1 + "\"\n");
        // The last row needs the file gone: both nodes are then unknown, which makes the pair
        // HA_PAIR_OTHER rather than failed or not running.
        RemoveTree(HA_NODE_STATUS_FILE);
        if (c.nodes != nullptr) {
            WriteFile(HA_NODE_STATUS_FILE, c.nodes);
        }
        EXPECT_EQ(HAPairState(), c.pair);
        EXPECT_EQ(HAHasPassiveServer(), c.passive);
    }

    // no cluster: neither answer can be given
    RemoveTree(HA_COROSYNC_PID_FILE);
    EXPECT_EQ(HAPairState(), HA_PAIR_NOT_RUNNING);
    EXPECT_EQ(HAHasPassiveServer(), -1);
    // Brings the stack back, so that the last answer depends on the markers alone.
    WriteFile(HA_COROSYNC_PID_FILE, "1\n");
    RemoveTree(HA_RUNNING_MARKER);
    WriteFile(HA_NOT_RUNNING_MARKER, "");
    EXPECT_EQ(HAPairState(), HA_PAIR_NOT_RUNNING);
}

}  // namespace
