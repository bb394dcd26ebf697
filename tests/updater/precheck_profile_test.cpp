// Sandbox profile: precheck
// The "precheck" appliance of the demo: what its profile lays out (drives in sysfs, an add-on
// package, the installed drive database, a stand-in package tool) and the precheck's verdict on
// it with the sample package: blocked, then, with the operator's override, two warnings.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk/disk.h"
#include "tests/support/sandbox.h"
#include "tests/support/updater.h"
#include "updater/precheck/precheck.h"

using namespace vexotest;

namespace {

constexpr const char *kPkg = "/volume1/upd@te";

// the precheck runs as the installer starts it, from the package directory
const UpdaterProgram kFromPackage{.argv0 = std::string(kPkg) + "/updater"};

std::string Text(const std::string &key) {
    std::string dict = ReadFile(SourcePath("sim/packages/sample/files/texts/deu/strings"));
    size_t at = dict.find("\n" + key + "=\"");
    size_t begin = at + key.size() + 3;
    return dict.substr(begin, dict.find("\"\n", begin) - begin);
}

}  // namespace

TEST(PrecheckProfile, TheApplianceAsItsProfileLaysItOut) {
    VEXODiskInfo *drives = nullptr;
    ASSERT_EQ(EnumMakerDrives(&drives), 2);
    EXPECT_STREQ(drives->name, "sata1");
    EXPECT_STREQ(drives->next->name, "sata2");
    VEXODiskInfoListFree(drives);
    EXPECT_TRUE(FileExists("/var/packages/Mosaicbox/enabled"));
    EXPECT_TRUE(FileExists("/var/lib/disk-compatibility/vs3600_host_v7.db"));

    // the package tool is the scripted stand-in, answering what a test sets
    EXPECT_EQ(RunProgram({"/usr/vexo/bin/vexopkg", "version", "Vastgrid"}).status, 0);
    StandInAnswer("/usr/vexo/bin/vexopkg", "version_Vastgrid", 1);
    EXPECT_EQ(RunProgram({"/usr/vexo/bin/vexopkg", "version", "Vastgrid"}).status, 1);
    EXPECT_EQ(StandInCalls().size(), 2u);
}

TEST(PrecheckProfile, BlockedThenWarnedInGerman) {
    ASSERT_EQ(MakePackage(kPkg).status, 0);
    RunResult r = Updater({"-p", "-l", "deu"}, kFromPackage);
    EXPECT_EQ(r.status, 62);
    EXPECT_EQ(ReadFile(UPDT_REASON_FILE),
              "can_continue=no\nreason=" + Text("block_new_qor_dr_desc") + "<br>\n");

    WriteFile("/tmp/.skip_dr_upgrade_check", "");
    r = Updater({"-p", "-l", "deu"}, kFromPackage);
    EXPECT_EQ(r.status, 62);
    EXPECT_EQ(ReadFile(UPDT_REASON_FILE),
              "leading_note=" + Text("must_read_description_short") +
                  "\ncan_continue=yes\nreason=" + Text("incompatible_desc") +
                  "<li style=\"list-style-position: inside;\">Mosaicbox</li><br>" +
                  Text("fwupgrade_upgrade_qor_warning") + "<br>\n");
    // the package's newer database was installed and judged the second drive
    EXPECT_EQ(ReadFile("/var/lib/disk-compatibility/vs3600_host_v7.version"), "3\n");
}
