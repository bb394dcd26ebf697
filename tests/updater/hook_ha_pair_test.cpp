// The pre-update hooks of a high-availability pair, run on the active server of a simulated pair
// (profile ha_pair): a passive server in a network namespace of its own with its own rsync
// daemon, message handler and web API, reached over the replication link only. The handler's
// new cases travel by rsync and run in the passive server's shell when the cluster delivers their
// messages; the tests watch their effects there.
//
// Sandbox profile: ha_pair
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ha/ha.h"
#include "tests/support/child.h"
#include "tests/support/eventually.h"
#include "tests/support/pair.h"
#include "tests/support/sandbox.h"
#include "updater/hook/pre_lib_ha.h"

using namespace vexotest;

namespace {

constexpr const char *kCalls = "/tmp/standin/calls";
constexpr const char *kSystemTool = "/usr/vexo/vexoha/sbin/vexoha";
constexpr const char *kPackageTool = "/var/packages/HighAvailability/target/sbin/vexoha";
constexpr const char *kSecret = "simulated-pair-secret";
// The simulated web API's mitigation setting, on either server.
constexpr const char *kSetting = "/var/lib/vexo-sim/spectre_meltdown";
// Waits on the passive server: every look is a run of rsync, so not too often.
constexpr auto kPeerBound = std::chrono::seconds(60);
constexpr auto kPeerPoll = std::chrono::milliseconds(50);

std::string Calls() {
    return ReadFile(kCalls);
}

// The tail of the passive server's log.
std::string PeerSyslog() {
    return PeerReadFile("/sandbox/syslog");
}

size_t Count(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

bool PeerWaitForLog(const std::string &needle) {
    return Eventually([&] { return PeerSyslog().find(needle) != std::string::npos; }, kPeerBound,
                      kPeerPoll);
}

// Whether the passive server's stand-ins were asked for the cluster's status `n` times, once
// they have been.
bool PeerStatusCalls(size_t n) {
    Eventually([&] { return Count(PeerReadFile(kCalls), "crm_mon -1") >= n; }, kPeerBound,
               kPeerPoll);
    return Count(PeerReadFile(kCalls), "crm_mon -1") >= n;
}

// Whether the passive server's busy marker is gone, once it is.
bool PeerBusyMarkerGone() {
    Eventually([] { return PeerRun("test -f /tmp/ha/ha_remote_busy").status != 0; }, kPeerBound,
               kPeerPoll);
    return PeerRun("test -f /tmp/ha/ha_remote_busy").status != 0;
}

// Sends a cluster message from this server to the passive one, as the cluster's own tools do.
void SendToPeer(const std::string &message) {
    ASSERT_EQ(RunProgram({"/usr/bin/crm_node", "--node=vexo-b", "--mesg=" + message}).status, 0);
}

class HaPairHooks : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(PeerAddress().empty()) << "not the active server of a simulated pair";
        StandInReset();
        RemoveTree(HA_HANDLER_COPY);
        RemoveTree(HA_PACKAGE_INFO);
        RemoveTree(HA_CONF_RUNTIME_FILE);
        WriteFile(HA_ROLE_ACTIVE_MARKER, "");
        ASSERT_EQ(
            PeerRun("rm -rf /tmp/standin /tmp/ha/handle_ais.sh " + std::string(HA_PACKAGE_INFO))
                .status,
            0);
        ClearSyslog();
    }
};

// The working copy holds the new case `label` before the existing `old` one, and is valid shell.
void ExpectCaseFirst(const std::string &copy, const std::string &label, const std::string &old) {
    size_t added = copy.find("\n" + label + ")\n");
    size_t existing = copy.find("\n" + old + ")\n", added + 1);
    EXPECT_NE(added, std::string::npos) << copy;
    EXPECT_NE(existing, std::string::npos) << copy;
    EXPECT_LT(added, existing);
    EXPECT_EQ(RunProgram({"/bin/sh", "-n", HA_HANDLER_COPY}).status, 0) << copy;
}

TEST_F(HaPairHooks, SystemLayoutSendsUpdatePrepareCaseThatRunsOnThePassiveServer) {
    EXPECT_EQ(SyncHALegacyHandlers(), 0);  // the package layout's hook has nothing to do
    EXPECT_EQ(Calls(), "");
    ASSERT_EQ(SyncHAUpdtPreHandler(), 0) << SyslogDump();

    const std::string copy = ReadFile(HA_HANDLER_COPY);
    ExpectCaseFirst(copy, "\"UPDT_PRE\"", "\"STRUCT  \"");
    EXPECT_EQ(PeerReadFile(HA_HANDLER_COPY), copy);
    std::string calls = Calls();
    EXPECT_NE(calls.find(std::string(kSystemTool) + " --status"), std::string::npos);
    EXPECT_NE(calls.find("/bin/crm_node --node=vexo-b --mesg=UPDT_PRE"), std::string::npos);
    EXPECT_EQ(calls.find(kPackageTool), std::string::npos);
    EXPECT_FALSE(Logged(kSecret));

    // The passive server runs its new case: it waits for a package and its standby...
    ASSERT_TRUE(PeerWaitForCall("deliver /tmp/ha/handle_ais.sh UPDT_PRE")) << PeerSyslog();
    ASSERT_TRUE(PeerWaitForCall("vexoha --local-name"));
    PeerWriteFile("/sandbox/timewarp", "20");
    PeerWriteFile("/tmp/ha/ha_remote_busy", "");
    PeerStandInAnswer("crm_mon", "-1", 0, "Online: [ vexo-a vexo-b ]\n");
    PeerWriteFile("/upd@te.pat", "package");
    ASSERT_TRUE(PeerStatusCalls(3));
    EXPECT_EQ(PeerRun("test -f /tmp/ha/ha_remote_busy").status, 0) << "not in standby yet";
    PeerStandInAnswer("crm_mon", "-1", 0, "Node vexo-b: standby\nOnline: [ vexo-a ]\n");
    // ...then keeps the busy marker away until it is back online.
    EXPECT_TRUE(PeerBusyMarkerGone());
    PeerWriteFile("/tmp/ha/ha_remote_busy", "");
    EXPECT_TRUE(PeerBusyMarkerGone()) << "removed whenever it is there";
    EXPECT_EQ(PeerSyslog().find("[UPDT_PRE] online again"), std::string::npos);
    PeerStandInAnswer("crm_mon", "-1", 0, "Online: [ vexo-a vexo-b ]\n");
    EXPECT_TRUE(PeerWaitForLog("[UPDT_PRE] online again")) << PeerSyslog();
}

// The update-prepare case finds this server in the cluster status by its whole name: a line of
// another server whose name merely begins with it ("nas-2" for "nas") does not count.
TEST_F(HaPairHooks, UpdatePrepareCaseMatchesTheWholeHostName) {
    ASSERT_EQ(SyncHAUpdtPreHandler(), 0) << SyslogDump();
    ASSERT_TRUE(PeerWaitForCall("deliver /tmp/ha/handle_ais.sh UPDT_PRE")) << PeerSyslog();
    ASSERT_TRUE(PeerWaitForCall("vexoha --local-name"));
    PeerRun("rm -f /tmp/standin/calls");
    PeerWriteFile("/sandbox/timewarp", "20");
    PeerWriteFile("/upd@te.pat", "package");
    PeerWriteFile("/tmp/ha/ha_remote_busy", "");
    auto waitForStatusCalls = [](size_t n) {
        PeerRun("rm -f /tmp/standin/calls");
        return PeerStatusCalls(n);
    };
    // the peer's own name is "vexo-b": the decoys are a longer name and a name inside a word
    PeerStandInAnswer("crm_mon", "-1", 0,
                      "Node vexo-b-2: standby\nNode xvexo-b: standby\nOnline: [ vexo-a ]\n");
    ASSERT_TRUE(waitForStatusCalls(3));
    EXPECT_EQ(PeerRun("test -f /tmp/ha/ha_remote_busy").status, 0) << "not in standby yet";
    PeerStandInAnswer("crm_mon", "-1", 0, "Node vexo-b: standby\nOnline: [ vexo-a vexo-b-2 ]\n");
    EXPECT_TRUE(PeerBusyMarkerGone());
    // "vexo-b-2" online is not this server online
    ASSERT_TRUE(waitForStatusCalls(2));
    EXPECT_EQ(PeerSyslog().find("[UPDT_PRE] online again"), std::string::npos);
    PeerStandInAnswer("crm_mon", "-1", 0, "Online: [ vexo-a vexo-b ]\n");
    EXPECT_TRUE(PeerWaitForLog("[UPDT_PRE] online again")) << PeerSyslog();
    PeerRun("rm -f /upd@te.pat /sandbox/timewarp");
}

// The handler's labels are found however the existing case spells them; a handler without
// the label fails the hook, and no copy without the new case reaches the passive server.
TEST_F(HaPairHooks, HandlerLabelsAsTheyAreSpelled) {
    const std::string handler = "/tmp/handler.sh";
    auto withHandler = [&](const std::string &text) {
        WriteFile(handler, "#!/bin/sh\ncase \"$(head -c 8 \"$1\")\" in\n" + text + "esac\n");
        for (const char *path : {"/usr/vexo/vexoha/sbin/handle_ais.sh",
                                 "/var/packages/HighAvailability/target/sbin/handle_ais.sh"}) {
            umount2(path, MNT_DETACH);
            EXPECT_EQ(mount(handler.c_str(), path, nullptr, MS_BIND, nullptr), 0) << path;
        }
    };
    struct Case {
        const char *name;
        const char *cases;  // the existing handler's case branches
        bool found;
    } cases[] = {
        {"double quotes", "\"P_CHKREQ\") : ;;\n\"START   \") : ;;\n\"STRUCT  \") : ;;\n", true},
        {"single quotes", "'P_CHKREQ') : ;;\n'START   ') : ;;\n'STRUCT  ') : ;;\n", true},
        {"one of a list",
         "\"X\" | \"P_CHKREQ\") : ;;\n\"START   \" | 'Y') : ;;\n"
         "Z|\"STRUCT  \") : ;;\n",
         true},
        {"opening parenthesis", "(P_CHKREQ) : ;;\n( \"START   \" ) : ;;\n(\"STRUCT  \") : ;;\n",
         true},
        {"no such labels", "\"P_CHKRES\") : ;;\n\"STARTED \") : ;;\n\"STRUCT_X\") : ;;\n", false},
    };
    for (const auto &c : cases) {
        for (bool package : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (package ? " (package)" : " (system)"));
            withHandler(c.cases);
            RemoveTree(HA_HANDLER_COPY);
            RemoveTree(kCalls);
            PeerRun("rm -f /tmp/ha/handle_ais.sh");
            if (package) {
                WriteFile(HA_PACKAGE_INFO, "version=\"2.0.0-0550\"\n");
            } else {
                RemoveTree(HA_PACKAGE_INFO);
            }
            ClearSyslog();
            EXPECT_EQ(package ? SyncHALegacyHandlers() : SyncHAUpdtPreHandler(), c.found ? 0 : -1)
                << SyslogDump();
            const std::string copy = ReadFile(HA_HANDLER_COPY);
            if (c.found) {
                for (const char *mark :
                     package ? std::vector<const char *>{"[check patch_new]",
                                                         "[upg start for passive_qor]"}
                             : std::vector<const char *>{"[UPDT_PRE]"}) {
                    EXPECT_NE(copy.find(mark), std::string::npos) << copy;
                }
                EXPECT_EQ(RunProgram({"/bin/sh", "-n", HA_HANDLER_COPY}).status, 0) << copy;
                EXPECT_EQ(PeerReadFile(HA_HANDLER_COPY), copy);
            } else {
                EXPECT_TRUE(Logged(std::string("No \"") + (package ? "P_CHKREQ" : "STRUCT  ") +
                                   "\" case label in /tmp/ha/handle_ais.sh"))
                    << SyslogDump();
                EXPECT_EQ(PeerReadFile(HA_HANDLER_COPY), "");
                EXPECT_EQ(Calls().find("crm_node"), std::string::npos);
            }
        }
    }
    for (const char *path : {"/usr/vexo/vexoha/sbin/handle_ais.sh",
                             "/var/packages/HighAvailability/target/sbin/handle_ais.sh"}) {
        umount2(path, MNT_DETACH);
    }
}

TEST_F(HaPairHooks, PackageLayoutSendsCheckAndStartCases) {
    WriteFile(HA_PACKAGE_INFO, "version=\"2.0.0-0550\"\n");
    EXPECT_EQ(SyncHAUpdtPreHandler(), 0);  // the system layout's hook has nothing to do
    EXPECT_EQ(Calls(), "");
    ASSERT_EQ(SyncHALegacyHandlers(), 0) << SyslogDump();

    const std::string copy = ReadFile(HA_HANDLER_COPY);
    ExpectCaseFirst(copy, "\"P_CHKREQ\"", "\"P_CHKREQ\"");
    ExpectCaseFirst(copy, "\"START   \"", "\"START   \"");
    EXPECT_EQ(PeerReadFile(HA_HANDLER_COPY), copy);
    std::string calls = Calls();
    EXPECT_NE(calls.find(std::string(kPackageTool) +
                         " --send-webapi-to-remote VEXO.Core.Upgrade status 1"),
              std::string::npos);
    EXPECT_EQ(calls.find(kSystemTool), std::string::npos);
    EXPECT_EQ(calls.find("crm_node"), std::string::npos);
    EXPECT_FALSE(Logged(kSecret));
}

// Sends a package check request for `package` as process 4242 would, and waits for the reply
// file that comes back to this server.
std::string CheckPackageOnPeer(const std::string &package) {
    char message[600];
    std::snprintf(message, sizeof message, "P_CHKREQ%8d%s", 4242, package.c_str());
    SendToPeer(message);
    WaitForCall("deliver ");
    RunResult found = RunProgram({"/bin/sh", "-c", "cat /tmp/ha/.ha.patch.check.*"});
    return found.status == 0 ? found.out : std::string();
}

TEST_F(HaPairHooks, CheckRequestCaseRunsOnThePassiveServer) {
    WriteFile(HA_PACKAGE_INFO, "version=\"2.0.0-0550\"\n");
    ASSERT_EQ(SyncHALegacyHandlers(), 0) << SyslogDump();

    const char *allowed = R"({"data":{"allow_upgrade":true},"success":true})";
    struct Case {
        const char *name;
        const char *status;  // the passive server's upgrade status answer
        int checkStatus;     // exit status of the package check
        const char *path;    // the package path the request names
        const char *result;
        bool kept;  // the package is still there (where it was checked last)
    } cases[] = {
        {"allowed and valid", allowed, 0, "/upd@te.pat", "0", true},
        {"not allowed", R"({"data":{"allow_upgrade":false},"success":true})", 0, "/upd@te.pat", "1",
         false},
        {"no space", R"({"data":{"allow_upgrade":false,"reason":"no enough volume space"}})", 0,
         "/upd@te.pat", "2", false},
        {"invalid package", allowed, 1, "/upd@te.pat", "3", false},
        // a request is refused for any other path: nothing is moved or removed
        {"path with ..", allowed, 1, "/volume1/../upd@te.pat", "1", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StandInReset();
        RunProgram({"/bin/sh", "-c", "rm -f /tmp/ha/.ha.patch.check.*"});
        PeerRun("rm -rf /tmp/standin /run/upd@te.pat");
        PeerStandInAnswer("vexowebapi", "--exec_api=VEXO.Core.Upgrade_method=status_version=1", 0,
                          c.status);
        PeerStandInAnswer("vexoupgrade", nullptr, c.checkStatus);
        PeerWriteFile("/upd@te.pat", std::string(1000, 'p'));

        std::string reply = CheckPackageOnPeer(c.path);
        EXPECT_EQ(reply, std::string("P_CHKRES\n4242\n") + c.result);
        std::string peerCalls = PeerReadFile(kCalls);
        EXPECT_NE(peerCalls.find("deliver /tmp/ha/handle_ais.sh P_CHKREQ"), std::string::npos);
        if (c.result == std::string("0")) {
            EXPECT_NE(peerCalls.find("vexoupgrade --check-pat /upd@te.pat"), std::string::npos);
        } else if (c.kept) {
            EXPECT_EQ(peerCalls.find("vexoupgrade"), std::string::npos);
        } else {
            // checked a second time below /run, then removed
            EXPECT_TRUE(PeerWaitForLog("move patch and try again"));
        }
        EXPECT_EQ(PeerRun("test -f /upd@te.pat || test -f /run/upd@te.pat").status == 0, c.kept)
            << peerCalls;
        EXPECT_NE(PeerRun("test -e /tmp/server.pat.size").status, 0);
        EXPECT_EQ(PeerSyslog().find("[check patch]"), std::string::npos) << "the old case ran";
    }
}

// A check request may name only a regular file at one of the pair's package paths: the check
// moves a failing package below /run and then deletes it, so anything else is answered as a
// failed check and left where and as it is.
TEST_F(HaPairHooks, CheckRequestTouchesNothingButThePairsPackage) {
    WriteFile(HA_PACKAGE_INFO, "version=\"2.0.0-0550\"\n");
    ASSERT_EQ(SyncHALegacyHandlers(), 0) << SyslogDump();
    // every check would fail, so a path taken as a package would be moved and deleted
    PeerStandInAnswer("vexowebapi", "--exec_api=VEXO.Core.Upgrade_method=status_version=1", 0,
                      R"({"data":{"allow_upgrade":false},"success":true})");
    PeerStandInAnswer("vexoupgrade", nullptr, 1);

    struct Case {
        const char *name;
        const char *setup;  // shell text run on the passive server first
        const char *path;   // the package path the request names
        const char *check;  // shell text that holds when nothing was touched
    } cases[] = {
        {"a folder of user files", "mkdir -p /volume1/share && echo doc >/volume1/share/doc",
         "/volume1/share", "[ \"$(cat /volume1/share/doc)\" = doc ] && [ ! -e /run/volume1 ]"},
        {"a system file", "echo keep >/etc/precious.conf", "/etc/precious.conf",
         "[ \"$(cat /etc/precious.conf)\" = keep ] && [ ! -e /run/etc ]"},
        {"a link at the package path",
         "echo mine >/volume1/target && ln -s /volume1/target /upd@te.pat", "/upd@te.pat",
         "[ -L /upd@te.pat ] && [ \"$(cat /volume1/target)\" = mine ] && [ ! -e /run/upd@te.pat ]"},
        {"a folder at the package path", "mkdir /upd@te_passv.pat && echo x >/upd@te_passv.pat/x",
         "/upd@te_passv.pat", "[ -f /upd@te_passv.pat/x ] && [ ! -e /run/upd@te_passv.pat ]"},
        {"shell characters", "echo keep >/upd@te.pat",
         "/upd@te.pat;rm -f /upd@te.pat $(touch /tmp/owned)`touch /tmp/owned`",
         "[ -f /upd@te.pat ] && [ ! -e /tmp/owned ] && [ ! -e /run/upd@te.pat ]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(kCalls);
        RunProgram({"/bin/sh", "-c", "rm -f /tmp/ha/.ha.patch.check.*"});
        PeerRun(
            "rm -rf /tmp/standin/calls /upd@te.pat /upd@te_passv.pat /run/upd@te.pat "
            "/run/upd@te_passv.pat /volume1/share /volume1/target /run/volume1 /run/etc "
            "/tmp/owned");
        ASSERT_EQ(PeerRun(c.setup).status, 0);

        EXPECT_EQ(CheckPackageOnPeer(c.path), "P_CHKRES\n4242\n1");
        EXPECT_TRUE(PeerWaitForLog(std::string("not a patch file: ") + c.path)) << PeerSyslog();
        RunResult kept = PeerRun(c.check);
        EXPECT_EQ(kept.status, 0) << kept.out << PeerRun("ls -la / /run /volume1").out;
        std::string peerCalls = PeerReadFile(kCalls);
        EXPECT_EQ(peerCalls.find("vexoupgrade"), std::string::npos) << peerCalls;
    }
    PeerRun("rm -rf /upd@te.pat /upd@te_passv.pat /volume1/share /volume1/target");
}

TEST_F(HaPairHooks, StartCaseRunsOnThePassiveServer) {
    WriteFile(HA_PACKAGE_INFO, "version=\"2.0.0-0550\"\n");
    ASSERT_EQ(SyncHALegacyHandlers(), 0) << SyslogDump();

    struct Case {
        const char *name;
        const char *haVersion;  // of the passive server's package
        const char *package;    // present on the passive server, or null
        bool hybrid;
        int installStatus;
        const char *expected;    // the passive server's call that starts its update
        const char *unexpected;  // a call that must not happen
    } cases[] = {
        {"new package starts itself", "2.1.0-0557", "/upd@te.pat", false, 0,
         "vexoha --upg-start-passive", "--unbind-local"},
        {"old package, package present", "2.0.0-0556", "/upd@te.pat", false, 0,
         "vexoha --upg-start-passive", "vexoupgrade"},
        {"hybrid pair", "2.0.0-0550", "/upd@te_passv.pat", true, 0, "vexoha --upg-start-passive",
         "vexoupgrade"},
        {"installed from /run", "2.0.0-0550", nullptr, false, 0,
         "vexoupgrade --patch /run/upd@te.pat", "--upg-start-passive"},
        {"install fails", "2.0.0-0550", nullptr, false, 1, "vexoha --unbind-local",
         "--upg-start-passive"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PeerRun(
            "rm -rf /tmp/standin /upd@te.pat /upd@te_passv.pat /var/lib/ha/ha.upg "
            "/tmp/.ha.conf");
        PeerWriteFile(HA_PACKAGE_INFO, std::string("version=\"") + c.haVersion + "\"\n");
        if (c.package != nullptr) {
            PeerWriteFile(c.package, "package");
        }
        PeerWriteFile(HA_CONF_RUNTIME_FILE, c.hybrid ? "is_hybrid=true\n" : "is_hybrid=false\n");
        PeerStandInAnswer("vexoupgrade", nullptr, c.installStatus);

        SendToPeer("START   ");
        ASSERT_TRUE(PeerWaitForCall(c.expected)) << PeerReadFile(kCalls);
        EXPECT_TRUE(PeerWaitForCall("initctl stop pkg-vexoha-upgrade-passive-prestart"));
        std::string peerCalls = PeerReadFile(kCalls);
        EXPECT_EQ(peerCalls.find(c.unexpected), std::string::npos) << peerCalls;
        bool old = std::string(c.haVersion) != "2.1.0-0557";
        EXPECT_EQ(PeerReadFile("/var/lib/ha/ha.upg"), old ? "role=\"passive\"\n" : "");
    }
    EXPECT_EQ(PeerSyslog().find("[upg start]"), std::string::npos) << "the old case ran";
    EXPECT_NE(PeerSyslog().find("upgrade passive by modified ais"), std::string::npos);
}

TEST_F(HaPairHooks, PairNotReadyOrUnknown) {
    struct Case {
        const char *name;
        const char *option;  // the cluster tool's call whose answer differs
        const char *out;
        int result;
        const char *message;
        bool copied;  // the handler's working copy was made
    } cases[] = {
        {"not healthy", "--status", "degraded\n", 0, "HA is not healthy(degraded), skip", false},
        {"only begins with healthy", "--status", "healthyish\n", 0, "HA is not healthy(healthyish)",
         false},
        {"no status", "--status", "\n", -1, "Failed to get HA status", false},
        {"no peer name", "--remote-name", "", -1, "Failed to get remote host name", false},
        {"no peer address", "--remote-drbdip", "\n", -1, "Failed to get remote drbd ip", false},
        {"unreachable peer", "--remote-drbdip", "192.0.2.1\n", -1,
         "Failed to sync the updated handle ais file to remote", true},
        // an address is an argument of rsync, never shell text
        {"address with shell text", "--remote-drbdip", "10.254.0.2;touch /tmp/owned\n", -1,
         "Failed to sync the updated handle ais file to remote", true},
    };
    for (const auto &c : cases) {
        for (bool package : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (package ? " (package)" : " (system)"));
            StandInReset();
            RemoveTree(HA_HANDLER_COPY);
            if (package) {
                WriteFile(HA_PACKAGE_INFO, "version=\"2.0.0-0550\"\n");
            } else {
                RemoveTree(HA_PACKAGE_INFO);
            }
            StandInAnswer("vexoha", c.option, 0, c.out);
            EXPECT_EQ(package ? SyncHALegacyHandlers() : SyncHAUpdtPreHandler(), c.result);
            EXPECT_TRUE(WaitForSyslog(c.message).priority == LOG_ERR) << SyslogDump();
            EXPECT_EQ(FileExists(HA_HANDLER_COPY), c.copied);
            EXPECT_EQ(Calls().find("crm_node"), std::string::npos);
            EXPECT_FALSE(FileExists("/tmp/owned"));
            ClearSyslog();
        }
    }
}

// A replication link on IPv6: the address goes to rsync in brackets (else its ":" would end
// the host name), plain or already bracketed.
TEST_F(HaPairHooks, IPv6ReplicationAddress) {
    const std::string link =
        RunProgram({"/bin/sh", "-c", "ip -o -4 addr show | awk '$4 ~ /^10\\.254\\./ {print $2}'"})
            .out;
    ASSERT_FALSE(link.empty());
    const std::string dev = link.substr(0, link.find('\n'));
    ASSERT_EQ(
        RunProgram({"/sbin/ip", "-6", "addr", "add", "fd00::1/64", "dev", dev, "nodad"}).status, 0);
    RunResult peer = PeerRun(
        "dev=$(ip -o -4 addr show | awk '$4 ~ /^10\\.254\\./ {print $2}'); "
        "ip -6 addr add fd00::2/64 dev \"$dev\" nodad");
    ASSERT_EQ(peer.status, 0) << peer.out;
    for (const char *address : {"fd00::2\n", "[fd00::2]\n"}) {
        SCOPED_TRACE(address);
        StandInReset();
        RemoveTree(HA_HANDLER_COPY);
        PeerRun("rm -f /tmp/ha/handle_ais.sh");
        StandInAnswer("vexoha", "--remote-drbdip", 0, address);
        EXPECT_EQ(SyncHAUpdtPreHandler(), 0) << SyslogDump();
        EXPECT_NE(PeerReadFile(HA_HANDLER_COPY).find("[UPDT_PRE]"), std::string::npos);
    }
}

// Every wait on the passive server has a bound: a program that never ends (a cluster tool, the
// web-API tool, rsync to a daemon that accepts connections but never answers) is stopped when
// its bound passes, with its process group, and the hook ends with its status and message.
// The bounds are kept by a sleeping watchdog, which the time warp shortens.
TEST_F(HaPairHooks, WaitsOnThePeerAreBounded) {
    const std::string standin = std::string(VEXO_SOURCE_DIR) + "/sim/standins/ha/vexoha.sh";
    // a program that never ends, and leaves a child of its own behind
    WriteFile("/tmp/hang.sh", "#!/bin/sh\ntail -f /dev/null &\ntail -f /dev/null\n");
    // the cluster tool, never ending for one option only
    WriteFile("/tmp/vexoha-hang.sh",
              "#!/bin/sh\ncase \"$1\" in\n\"$(cat /tmp/hang.option)\") exec /bin/sh /tmp/hang.sh "
              ";;\nesac\n"
              "exec /bin/sh " +
                  standin + " \"$@\"\n");
    ASSERT_EQ(RunProgram({"/bin/chmod", "755", "/tmp/hang.sh", "/tmp/vexoha-hang.sh"}).status, 0);
    std::vector<std::string> replaced;
    auto replace = [&](const char *path, const char *with) {
        EXPECT_EQ(mount(with, path, nullptr, MS_BIND, nullptr), 0) << path;
        replaced.push_back(path);
    };
    auto leftovers = [] {
        // the brackets keep pgrep's own shell out of the match
        return RunProgram({"/bin/sh", "-c",
                           "pgrep -a -f 'tail -f /dev/nul[l]|rsync --port=874 -ltsR[c]p'"})
            .out;
    };
    struct Case {
        const char *name;
        bool package;
        std::function<void()> setup;
        std::function<int()> hook;
        int result;
        const char *bound;    // the program stopped and its bound
        const char *message;  // the hook's own
    } cases[] = {
        {"cluster tool's status", false,
         [&] {
             WriteFile("/tmp/hang.option", "--status");
             replace("/usr/vexo/vexoha/sbin/vexoha", "/tmp/vexoha-hang.sh");
         },
         SyncHAUpdtPreHandler, -1, "/usr/vexo/vexoha/sbin/vexoha did not end within 30 s",
         "Failed to get HA status"},
        {"cluster tool's web-API request", true,
         [&] {
             WriteFile("/tmp/hang.option", "--send-webapi-to-remote");
             replace("/var/packages/HighAvailability/target/sbin/vexoha", "/tmp/vexoha-hang.sh");
         },
         SyncHALegacyHandlers, 0,
         "/var/packages/HighAvailability/target/sbin/vexoha did not end within 30 s",
         "Failed to send remote webapi, continue"},
        {"crm_node", false, [&] { replace("/usr/bin/crm_node", "/tmp/hang.sh"); },
         SyncHAUpdtPreHandler, -1, "/bin/crm_node did not end within 30 s",
         "Failed to send ais to remote"},
        {"web-API tool", false, [&] { replace("/usr/vexo/bin/vexowebapi", "/tmp/hang.sh"); },
         SyncKPTISetting, -1, "/usr/vexo/bin/vexowebapi did not end within 30 s",
         "Failed to get KPTI setting"},
        // last: the passive server cannot be reached any more
        {"peer's rsync daemon stopped", false,
         [] { ASSERT_EQ(PeerRun("kill -STOP $(cat /run/vexoha-sim/rsyncd.pid)").status, 0); },
         SyncHAUpdtPreHandler, -1, "/usr/bin/rsync did not end within 60 s",
         "Failed to sync the updated handle ais file to remote"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StandInReset();
        RemoveTree(HA_HANDLER_COPY);
        if (c.package) {
            WriteFile(HA_PACKAGE_INFO, "version=\"2.0.0-0550\"\n");
        } else {
            RemoveTree(HA_PACKAGE_INFO);
        }
        WriteFile(kSetting, "true\n");
        c.setup();
        // the bounds pass in some seconds, the programs that do end still end within them
        WriteFile("/sandbox/timewarp", "5");
        ClearSyslog();
        EXPECT_EQ(c.hook(), c.result) << SyslogDump();
        RemoveTree("/sandbox/timewarp");
        EXPECT_TRUE(Logged(c.bound)) << SyslogDump();
        EXPECT_TRUE(Logged(c.message)) << SyslogDump();
        EXPECT_EQ(leftovers(), "") << "a child outlived the hook";
        for (const std::string &path : replaced) {
            umount2(path.c_str(), MNT_DETACH);  // the test's own mount, over the stand-in's
        }
        replaced.clear();
        RemoveTree("/tmp/hang.option");
    }
}

TEST_F(HaPairHooks, PeerNameIsAnArgument) {
    // a name the cluster tool gives goes to crm_node as it is: that node is unknown to it
    StandInAnswer("vexoha", "--remote-name", 0, "vexo-b;touch${IFS}/tmp/owned\n");
    EXPECT_EQ(SyncHAUpdtPreHandler(), 0);  // crm_node's exit status is not examined
    EXPECT_NE(Calls().find("/bin/crm_node --node=vexo-b;touch${IFS}/tmp/owned --mesg=UPDT_PRE"),
              std::string::npos);
    EXPECT_FALSE(FileExists("/tmp/owned"));

    StandInAnswer("crm_node", nullptr, 1);
    EXPECT_EQ(SyncHAUpdtPreHandler(), 0);
}

TEST_F(HaPairHooks, ExchangeFolderMustBeRootsOwn) {
    struct Case {
        const char *name;
        const char *setup;
    } cases[] = {
        {"writable by all", "chmod 1777 /tmp/ha"},
        {"another user's", "chown 1234 /tmp/ha"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RunProgram({"/bin/sh", "-c", c.setup}).status, 0);
        EXPECT_EQ(SyncHAUpdtPreHandler(), -1);
        EXPECT_TRUE(WaitForSyslog("Failed to recover file: /tmp/ha/handle_ais.sh").priority ==
                    LOG_ERR);
        EXPECT_EQ(SetRemoteKPTI(1), 0);
        EXPECT_EQ(Calls().find("crm_node"), std::string::npos);
        ASSERT_EQ(RunProgram({"/bin/sh", "-c", "chmod 755 /tmp/ha; chown 0 /tmp/ha"}).status, 0);
        ClearSyslog();
    }
    // a link in its place is never followed: a folder of root's replaces it
    ASSERT_EQ(RunProgram({"/bin/sh", "-c", "mv /tmp/ha /tmp/ha.real && ln -s /tmp/ha.real /tmp/ha"})
                  .status,
              0);
    EXPECT_EQ(SyncHAUpdtPreHandler(), 0);
    EXPECT_FALSE(FileExists("/tmp/ha.real/handle_ais.sh"));
    struct stat st;
    ASSERT_EQ(lstat("/tmp/ha", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(HaPairHooks, PassiveServerKeepsOnlyThePeersDiskInfo) {
    RemoveTree(HA_ROLE_ACTIVE_MARKER);
    WriteFile(HA_REMOTE_DISK_INFO, "disk info of the peer\n");
    WriteFile(HA_PACKAGE_INFO, "version=\"2.0.0-0550\"\n");
    EXPECT_EQ(SyncHALegacyHandlers(), 0);
    RemoveTree(HA_PACKAGE_INFO);
    EXPECT_EQ(SyncHAUpdtPreHandler(), 0);
    EXPECT_EQ(SyncKPTISetting(), 0);
    EXPECT_EQ(Calls(), "");
    EXPECT_FALSE(FileExists(HA_HANDLER_COPY));

    EXPECT_EQ(CopyHARemoteDiskInfo(), 0);
    EXPECT_EQ(ReadFile(HA_REMOTE_DISK_INFO_KEPT), "disk info of the peer\n");

    RemoveTree(HA_REMOTE_DISK_INFO);
    EXPECT_EQ(CopyHARemoteDiskInfo(), 0);
    EXPECT_TRUE(WaitForSyslog("Failed to copy /tmp/ha/info_hd.remote").priority == LOG_ERR);
}

// --- the mitigation setting ---

TEST_F(HaPairHooks, MitigationSettingIsCarriedOver) {
    for (const char *setting : {"true", "false", "true"}) {
        SCOPED_TRACE(setting);
        WriteFile(kSetting, std::string(setting) + "\n");
        ASSERT_EQ(SyncKPTISetting(), 0) << SyslogDump();
        EXPECT_EQ(PeerReadFile(kSetting), std::string(setting) + "\n");
        EXPECT_TRUE(WaitForSyslog("Succeeded in synchronizing KPTI setting").priority == LOG_ERR);
        EXPECT_TRUE(WaitForSyslog(std::string("KPTI setting: ") +
                                  (setting[0] == 't' ? "enabled" : "disabled"))
                        .priority == LOG_ERR);
        ClearSyslog();
    }
    // the answer stays where it came
    RunResult answers = RunProgram({"/bin/sh", "-c", "cat /tmp/ha/ha.webapi.return.*"});
    EXPECT_NE(answers.out.find("\"success\":true"), std::string::npos);
    std::string calls = Calls();
    EXPECT_NE(calls.find("/usr/vexo/vexoha/sbin/vexoha --remote-name"), std::string::npos);
    EXPECT_NE(calls.find("/usr/bin/crm_node --node vexo-b --mesg API_REQ "), std::string::npos);
}

TEST_F(HaPairHooks, MitigationSettingInThePackageLayout) {
    WriteFile(HA_PACKAGE_INFO, "version=\"2.0.0-0550\"\n");
    WriteFile(kSetting, "true\n");
    ASSERT_EQ(SyncKPTISetting(), 0) << SyslogDump();
    EXPECT_EQ(PeerReadFile(kSetting), "true\n");
    std::string calls = Calls();
    EXPECT_NE(calls.find("/usr/local/bin/vexoha --remote-name"), std::string::npos);
    EXPECT_NE(calls.find("/usr/local/bin/crm_node --node vexo-b --mesg API_REQ "),
              std::string::npos);
}

TEST_F(HaPairHooks, MitigationSettingAndThePairsState) {
    struct Case {
        const char *name;
        const char *nodes;  // the node status file
        const char *host1;  // the second server's name in the configuration
        int result;
        bool carried;
    } cases[] = {
        {"second server without a name", "vexo-a:ONLINE\n", "", 0, false},
        {"second server offline", "vexo-a:ONLINE\nvexo-b:OFFLINE\n", "vexo-b", 0, true},
        {"second server failed", "vexo-a:ONLINE\nvexo-b:ONLINE ONFAIL\n", "vexo-b", 0, true},
    };
    const std::string conf = ReadFile(HA_CONF_FILE);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(HA_CONF_RUNTIME_FILE);
        std::string changed = conf;
        changed.replace(changed.find("host1=\"vexo-b\""), 14,
                        std::string("host1=\"") + c.host1 + "\"");
        WriteFile(HA_CONF_FILE, changed);
        WriteFile(HA_NODE_STATUS_FILE, c.nodes);
        WriteFile(kSetting, "true\n");
        PeerWriteFile(kSetting, "false\n");
        EXPECT_EQ(SyncKPTISetting(), c.result);
        EXPECT_EQ(PeerReadFile(kSetting), c.carried ? "true\n" : "false\n");
        if (!c.carried) {
            EXPECT_TRUE(
                WaitForSyslog("Cluster without passive server, skip synchronizing KPTI setting")
                    .priority == LOG_ERR);
        }
        ClearSyslog();
    }
    WriteFile(HA_CONF_FILE, conf);
}

TEST_F(HaPairHooks, MitigationSettingFailures) {
    const char *kRemoteFailed = "Failed to set remote KPTI";
    const char *kLocalFailed = "Failed to get local KPTI setting";
    const std::string setTrue =
        "--exec_api=VEXO.Core.Hardware.SpectreMeltdown_method=set_version=1_enable_"
        "spectre_meltdown_mitigation=true";
    const std::string get = "--exec_api=VEXO.Core.Hardware.SpectreMeltdown_method=get_version=1";
    struct Case {
        const char *name;
        bool peer;  // the answer is the passive server's (else this server's)
        const char *tool;
        std::string option;
        const char *out;
        const char *message;
        const char *then;  // how the hook ends
    } cases[] = {
        {"remote success false", true, "vexowebapi", setTrue, R"({"success":false})",
         "WebAPI failure: /tmp/ha/ha.webapi.return.", kRemoteFailed},
        {"remote success a string", true, "vexowebapi", setTrue, R"({"success":"true"})",
         "WebAPI failure: /tmp/ha/ha.webapi.return.", kRemoteFailed},
        {"remote answer not JSON", true, "vexowebapi", setTrue, "done", "WebAPI failure",
         kRemoteFailed},
        {"local setting a number", false, "vexowebapi", get,
         R"({"data":{"enable_spectre_meltdown_mitigation":1},"success":true})",
         "Failed to check KPTI resposne", kLocalFailed},
        {"local answer without data", false, "vexowebapi", get, R"({"success":true})",
         "Failed to check KPTI resposne", kLocalFailed},
        {"local answer empty", false, "vexowebapi", get, "", "Failed to read process output",
         kLocalFailed},
        {"no peer name", false, "vexoha", "--remote-name", "\n", "Failed to get remote hostname",
         kRemoteFailed},
    };
    WriteFile(kSetting, "true\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StandInReset();
        PeerRun("rm -rf /tmp/standin");
        if (c.peer) {
            PeerStandInAnswer(c.tool, c.option.c_str(), 0, c.out);
        } else {
            StandInAnswer(c.tool, c.option.c_str(), 0, c.out);
        }
        EXPECT_EQ(SyncKPTISetting(), -1);
        EXPECT_TRUE(WaitForSyslog(c.message).priority == LOG_ERR) << SyslogDump();
        EXPECT_TRUE(WaitForSyslog(c.then).priority == LOG_ERR) << SyslogDump();
        ClearSyslog();
    }

    // without the capability nothing is asked
    StandInReset();
    const std::string capabilities = ReadFile("/etc.defaults/vexoinfo.conf");
    WriteFile("/etc.defaults/vexoinfo.conf",
              capabilities.substr(0, capabilities.find("support_spectre_meltdown_mitigation")));
    EXPECT_EQ(SyncKPTISetting(), 0);
    EXPECT_TRUE(WaitForSyslog("Do not support KPTI").priority == LOG_ERR);
    EXPECT_EQ(Calls(), "");
    WriteFile("/etc.defaults/vexoinfo.conf", capabilities);
}

// Runs SetRemoteKPTI(1) in a child process whose requests reach no one; an answer staged in
// advance appears once the child has finished `sleeps` sleeps (0: never). `stale`: an answer to
// an earlier process of the same id is already there. Returns the child's result.
int SetRemoteKptiWithAnswerAfter(int sleeps, bool stale = false) {
    StandInAnswer("crm_node", nullptr, 0);  // delivers nothing
    WriteFile("/tmp/ha/staged", R"({"success":true})");
    // shortens the pauses, and keeps the bounds of the programs run (30 s) above what they take
    WriteFile("/sandbox/timewarp", "5");
    int go[2];
    if (pipe(go) != 0) {
        return -1;
    }
    Child child([&] {
        char c;
        close(go[1]);
        return read(go[0], &c, 1) == 1 ? SetRemoteKPTI(1) : 99;
    });
    const pid_t pid = child.pid();
    close(go[0]);
    char answer[64];
    std::snprintf(answer, sizeof answer, HA_WEBAPI_RETURN_FORMAT, static_cast<int>(pid));
    RemoveTree(answer);
    if (stale) {
        WriteFile(answer, R"({"success":true})");
    }
    RemoveTree("/sandbox/sleep.rename");
    if (sleeps > 0) {
        WriteFile("/sandbox/sleep.rename", std::to_string(pid) + " " + std::to_string(sleeps) +
                                               " /tmp/ha/staged " + answer + "\n");
    }
    char c = 1;
    EXPECT_EQ(write(go[1], &c, 1), 1);
    close(go[1]);
    const int status = child.Wait();
    RemoveTree("/sandbox/sleep.rename");
    RemoveTree("/sandbox/timewarp");
    return status;
}

TEST_F(HaPairHooks, AnswerIsAwaitedFor42Checks) {
    // there at the 42nd check, after 41 pauses of 250 ms
    EXPECT_EQ(SetRemoteKptiWithAnswerAfter(41), 1) << SyslogDump();
    // one pause later the waiting is over
    EXPECT_EQ(SetRemoteKptiWithAnswerAfter(42), 0);
    EXPECT_TRUE(WaitForSyslog("No response: /tmp/ha/ha.webapi.return.").priority == LOG_ERR);
    EXPECT_TRUE(FileExists("/tmp/ha/staged")) << "the answer came after the last check";
    // an answer left by an earlier process of the same id is not this request's answer
    EXPECT_EQ(SetRemoteKptiWithAnswerAfter(0, true), 0);
}

}  // namespace
