// The hard checks of the precheck through the real program: each one blocks with its text and
// closing message, the ones that go on do, and the run's own failures leave no verdict.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/updater/precheck_test_util.h"

using namespace vexotest;
using namespace prechecktest;

namespace {

// Expected file when no check objects: "leading_note" and "can_continue=yes" are still written,
// next to an empty reason. The cases below pair it with exit status 0, so a missing file would
// fail them.
const Entries kNothing = Warned("");

void ClusterWith(int clusterSize, int vmStop) {
    MakeDirs("/usr/vexo/etc/ccc");
    WriteFile(CCC_SETTINGS_FILE, "runccc=yes\n");
    WriteFile(CCC_FORCE_INCOMPATIBLE_MARKER, "");
    InstallStandIn(CCC_TOOL);
    StandInAnswer(CCC_TOOL, "--cluster-size", clusterSize);
    StandInAnswer(CCC_TOOL, "--is-all-vm-stop-in-cluster", vmStop);
}

// Both markers are needed: with ".ha.running" alone the precheck takes the unit for the passive
// server and leaves without a verdict.
void ActivePair() {
    WriteFile("/tmp/.ha.running", "");
    WriteFile("/tmp/ha_role_active", "");
}

void LdapEnabled() {
    MakeDirs("/usr/vexo/etc/vexoservice.d");
    WriteFile("/usr/vexo/etc/vexoservice.d/ldap-server.cfg",
              R"({ "auto_start": "yes", "init_job_map": { "upstart": [ "ldap-server" ] } })");
}

// Takes the whole INFO text rather than a version, so that a case can leave the version out or
// malform it.
void VideoPackage(const std::string &info) {
    MakeDirs("/var/packages/ReelDeck");
    WriteFile("/var/packages/ReelDeck/INFO", info);
}

// Paths relative to the volume's root, as MountVolume expects them in its fill list. The two
// layouts are found separately and log different messages when space is short.
const std::string kLun = "@iSCSITrg/iscsi_lun.conf";
const std::string kLunOld = "@iSCSI/LUN/iscsi_lun.conf";
// 100 * 1024 * 1024 bytes. A volume with exactly this much available still counts as full; the
// passing case adds one block of 4096 bytes.
constexpr unsigned long long k100MiB = 104857600;

struct Case {
    const char *name;
    std::function<void()> setup;
    int status;
    Entries reason;       // the reason file's lines; "missing" as the only key: no file
    const char *message;  // logged, or null
};

// A marker value, compared with before the file is read. It tells "no reason file at all" apart
// from a file with an empty reason, which is kNothing.
const Entries kNoFile = {{"missing", ""}};

// Each case starts from Reset, which also deletes the reason file, so what is read afterwards
// comes from this case's setup or run. Entries are compared as an ordered list: the same keys in
// another order fail.
void RunCases(const std::vector<Case> &cases) {
    for (const auto &c : cases) {
        Reset();
        c.setup();
        RunResult r = Updater({"-p"}, kFromPackage);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.reason == kNoFile) {
            EXPECT_FALSE(FileExists(kReason)) << c.name << ": " << ReadFile(kReason);
        } else {
            EXPECT_EQ(ReasonEntries(), c.reason) << c.name << "\n" << SyslogDump();
        }
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(c.message)) << c.name << ": " << c.message << "\n" << SyslogDump();
        }
    }
}

}  // namespace

// Every case expects status 62 and the two lines of Blocked, without a "leading_note". Warnings
// also exit with 62, so the status alone would not prove a block; "can_continue=no" does.
TEST(PrecheckHard, EachCheckBlocksWithItsText) {
    RunCases({
        {"virtualization cluster not healthy", [] { ClusterWith(3, 1); }, 62,
         Blocked("T:vmm_incompatible_upgrade_suggest"), "vmm related check fail 1."},
        {"guests still running", [] { ClusterWith(3, 2); }, 62,
         Blocked("T:vmm_incompatible_upgrade_suggest"), "vmm related check fail 2."},
        {"minimum version", [] { WriteSysVersion(6, 0, 7320); }, 62,
         Blocked("T:not_enough_version QOR 6.0-7321"), "Version not enough"},
        {"iSCSI LUN on a full volume",
         [] {
             // The LUN file is part of the fill, and MountVolume sizes the volume after writing
             // it, so exactly 100 MiB remain with the file in place.
             MountVolume("/volume2", k100MiB, {{kLun, "[lun1]\nname=a\n"}});
         },
         62, Blocked("T:full_volume_desc<br>[/volume2]"),
         "Failed to pass free volume space hard check for iSCSI LUN updater."},
        {"older iSCSI LUN layout",
         [] {
             MountVolume("/volume2", k100MiB, {{kLunOld, "[lun1]\n"}});
         },
         62, Blocked("T:full_volume_desc<br>[/volume2]"),
         "Out of free space for iSCSI LUN updater. root path: /volume2"},
        {"directory server on a pair",
         [] {
             ActivePair();
             // The last build that blocks: 15016 fails here, while 15017 passes in ChecksThatPass.
             WriteSysVersion(7, 0, 15016);
             LdapEnabled();
         },
         62, Blocked("T:ldap_with_vha_desc<br>"), "Failed to check ldap server enable state."},
        {"conflicting package on a pair",
         [] {
             ActivePair();
             // No answer is set, so the tool exits with 0, which means the package asked about is
             // installed. Reset left the system at build 42218, too new for the directory server
             // check to block first.
             InstallStandIn(kPackageTool);
         },
         62, Blocked("T:not_supported_pkg_for_vha Vastgrid"),
         "Failed to check if any conflict pkg exists."},
        {"disaster recovery", [] { WriteFile(kSettings, "runsystemdr=\"yes\"\n"); }, 62,
         Blocked("T:block_new_qor_dr_desc<br>"), "Failed to upgrade due to some reason in K7DR."},
        {"override of another user",
         [] {
             WriteFile(kSettings, "runsystemdr=\"yes\"\n");
             WriteFile("/tmp/.skip_dr_upgrade_check", "");
             // The override counts only with the right owner. The same file left as the test
             // created it lifts the block in ChecksThatPass, so the change of owner alone makes
             // the difference here.
             ASSERT_EQ(chown("/tmp/.skip_dr_upgrade_check", 1000, 1000), 0);
         },
         62, Blocked("T:block_new_qor_dr_desc<br>"), nullptr},
        {"override that is a second link of root's file",
         [] {
             WriteFile(kSettings, "runsystemdr=\"yes\"\n");
             WriteFile("/tmp/root.file", "");
             // A hard link shares the owner and mode of root's file, so an ownership test alone
             // would accept it; the link count of 2 is what sets it apart.
             ASSERT_EQ(link("/tmp/root.file", "/tmp/.skip_dr_upgrade_check"), 0);
         },
         62, Blocked("T:block_new_qor_dr_desc<br>"), nullptr},
        {"override that is a link to root's file",
         [] {
             WriteFile(kSettings, "runsystemdr=\"yes\"\n");
             WriteFile("/tmp/root.file", "");
             // Following the link would lead to a file with the right owner, so the link itself
             // has to be looked at for this case to block.
             ASSERT_EQ(symlink("/tmp/root.file", "/tmp/.skip_dr_upgrade_check"), 0);
         },
         62, Blocked("T:block_new_qor_dr_desc<br>"), nullptr},
        {"role marker of another user",
         [] {
             WriteFile(kSettings, "runsystemdr=\"yes\"\n");
             WriteFile("/tmp/.systemdr.not.running", "");
             ASSERT_EQ(chown("/tmp/.systemdr.not.running", 1000, 1000), 0);
         },
         62, Blocked("T:block_new_qor_dr_desc<br>"), nullptr},
        {"containerised system",
         [] {
             InstallStandIn(kContainerTool);
             // Exit status 0 means a containerised system exists, and blocks. Status 1, or a tool
             // that is killed, lets the update go on.
             StandInAnswer(kContainerTool, "--check-dqor-exist", 0);
         },
         62, Blocked("T:QOR7_not_support_dqor"), "Failed to upgrade because DQOR exists."},
        {"video package without build", [] { VideoPackage("version=\"2.0\"\n"); }, 62,
         Blocked("T:update_to_new_reeldeck QOR QOR"), "Version not enough: ReelDeck"},
        {"video package build 1554", [] { VideoPackage("version=\"2.0-1554\"\n"); }, 62,
         Blocked("T:update_to_new_reeldeck QOR QOR"), "Version not enough: ReelDeck"},
    });
}

// Passing the hard checks does not mean status 0: the two cluster cases get through them and then
// end with 62 because the soft check on the same cluster warns.
TEST(PrecheckHard, ChecksThatPass) {
    RunCases({
        {"nothing at all", [] {}, 0, kNothing, "ReelDeck INFO access failed"},
        {"healthy cluster, its soft check warns", [] { ClusterWith(3, 0); }, 62,
         Warned("T:vmm_will_enter_incompatible_after_update_desc<br>"), nullptr},
        {"cluster check error", [] { ClusterWith(0, 0); }, 62,
         Warned("T:vmm_will_enter_incompatible_after_update_desc<br>"),
         "Unknown error -1 when precheck"},
        {"build 7321", [] { WriteSysVersion(5, 2, 7321); }, 0, kNothing, nullptr},
        {"one block more than 100 MiB",
         [] {
             MountVolume("/volume2", k100MiB + 4096, {{kLun, "[lun1]\n"}});
         },
         0, kNothing, nullptr},
        {"LUN configuration without a section",
         [] {
             // Same full volume as in the blocking case, but without a "[...]" header the file
             // describes no LUN, so the space is not held against it.
             MountVolume("/volume2", k100MiB, {{kLun, "name=a\n"}});
         },
         0, kNothing, nullptr},
        {"directory server above build 15016",
         [] {
             ActivePair();
             WriteSysVersion(7, 0, 15017);
             LdapEnabled();
             InstallStandIn(kPackageTool);
             StandInAnswer(kPackageTool, "version_Vastgrid", 1);
         },
         0, kNothing, nullptr},
        {"disaster recovery overridden",
         [] {
             WriteFile(kSettings, "runsystemdr=\"yes\"\n");
             WriteFile("/tmp/.skip_dr_upgrade_check", "");
         },
         0, kNothing, nullptr},
        {"no containerised system",
         [] {
             InstallStandIn(kContainerTool);
             StandInAnswer(kContainerTool, "--check-dqor-exist", 1);
         },
         0, kNothing, nullptr},
        {"container tool killed",
         [] {
             InstallStandIn(kContainerTool);
             StandInAnswer(kContainerTool, "--check-dqor-exist", kStandInKill);
         },
         0, kNothing, nullptr},
        {"video package build 1555", [] { VideoPackage("version=\"2.0-1555\"\n"); }, 0, kNothing,
         nullptr},
    });

    // Without a pair neither the directory server nor the package tool is asked about.
    Reset();
    // On an active pair this build with the directory server enabled would block, and so would the
    // installed package. Status 0 shows that the pair is the condition for both.
    WriteSysVersion(7, 0, 15016);
    LdapEnabled();
    InstallStandIn(kPackageTool);  // would answer "installed"
    EXPECT_EQ(Updater({"-p"}, kFromPackage).status, 0);
    // An empty call list proves the tool was not even started, which the exit status could not
    // show.
    EXPECT_EQ(StandInCalls(), std::vector<std::string>{});
}

// A dictionary without the text gives an empty reason: the version check writes its two keys
// but lets the checks go on, and the soft path writes the verdict.
TEST(PrecheckHard, EmptyVersionTextGoesOn) {
    Reset();
    WriteSysVersion(6, 0, 7320);
    WriteDictionary({"not_enough_version"});
    RunResult r = Updater({"-p"}, kFromPackage);
    EXPECT_EQ(r.status, 0);
    // The order tells who wrote what: "can_continue" and "reason" stand first because the version
    // check wrote them, and the soft path then appended "leading_note". In an ordinary warning
    // "leading_note" comes first, so Warned("") would not match.
    EXPECT_EQ(ReasonEntries(), Entries({{"can_continue", "yes"},
                                        {"reason", ""},
                                        {"leading_note", "T:must_read_description_short"}}));
    EXPECT_TRUE(Logged("orgQORVersion=600"));
    EXPECT_TRUE(Logged("Failed to find key [0x2000"));

    // Other texts still block when missing: with an empty text.
    Reset();
    WriteFile(kSettings, "runsystemdr=\"yes\"\n");
    WriteDictionary({"block_new_qor_dr_desc"});
    EXPECT_EQ(Updater({"-p"}, kFromPackage).status, 62);
    // This text gets a "<br>" appended, so the reason is not empty even when the text is missing,
    // and the block stands. The version text has no such suffix, which is why its reason could
    // come out empty above.
    EXPECT_EQ(ReasonEntries(), Blocked("<br>"));
}

// Failures exit with 62 like a block, but without a reason file. The passive server is the
// exception: it exits with 0 and leaves the file as it was.
TEST(PrecheckHard, NoVerdictWhenThePrecheckItselfFails) {
    RunCases({
        {"passive server of a pair",
         [] {
             WriteFile("/tmp/.ha.running", "");
             // Has to be written in the setup, after Reset has deleted the file. Finding this one
             // line unchanged shows that the passive server neither adds to an old verdict nor
             // removes it.
             WriteFile(kReason, "can_continue=no\n");  // left by an earlier run
         },
         0,
         {{"can_continue", "no"}},
         nullptr},
        {"no dictionary in the language", [] { RemoveTree(std::string(kPkg) + "/texts"); }, 62,
         kNoFile, "Failed to get strings! /volume1/upd@te/texts/enu/strings[0x0700"},
        {"unreadable system record", [] { WriteFile(kSysVersion, "majorversion=\"7\"\n"); }, 62,
         kNoFile, "Failed to parse version to update"},
        {"video package without version", [] { VideoPackage("name=\"ReelDeck\"\n"); }, 62, kNoFile,
         "Failed to get ReelDeck's version [0x2000"},
        {"video package version of hyphens", [] { VideoPackage("version=\"--\"\n"); }, 62, kNoFile,
         "Failed to get ReelDeck version from --"},
        {"no package record", [] { RemoveTree(std::string(kPkg) + "/VERSION"); }, 62, kNoFile,
         "Failed to get patch info, errorNum = 7"},
    });
    // The language of "-l".
    Reset();
    WriteDictionary({}, "deu");
    // With only "deu" left, the run with "-l deu" succeeds, and the run without "-l" looks for
    // "enu" and fails. There is no fallback from one language to the other.
    RemoveTree(std::string(kPkg) + "/texts/enu");
    EXPECT_EQ(Updater({"-p", "-l", "deu"}, kFromPackage).status, 0);
    EXPECT_EQ(Updater({"-p"}, kFromPackage).status, 62);
}
