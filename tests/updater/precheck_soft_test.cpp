// The soft checks of the precheck through the real program: each warning fragment, their
// order in the reason, "can_continue" and "leading_note", and the drive check against the
// databases the package brings.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/disk/disk_test_util.h"
#include "tests/support/sandbox.h"
#include "tests/updater/precheck_test_util.h"

using namespace vexotest;
using namespace prechecktest;
using disktest::LayDisk;

namespace {

const std::string kItem = "<li style=\"list-style-position: inside;\">";
constexpr const char *kHostDb = "/var/lib/disk-compatibility/vs3600_host_v7.db";

// Creates "enabled" as a regular file, which is what makes a package count; its directory alone,
// or a directory named "enabled", does not.
void Enable(const char *id) {
    MakeDirs(std::string("/var/packages/") + id);
    WriteFile(std::string("/var/packages/") + id + "/enabled", "");
}

// Writes only INFO and no "enabled" file: the document suite is judged by its version whether or
// not it is enabled.
void Spreadsheet(const std::string &version) {
    MakeDirs("/var/packages/Spreadsheet");
    WriteFile("/var/packages/Spreadsheet/INFO", "version=\"" + version + "\"\n");
}

// The unit's database for the drive models: "OK" supported by every release, "GONE" not
// supported from build 42900 on, "MAYBE" unverified.
void InstallHostDb() {
    MakeDirs("/var/lib/disk-compatibility");
    // "qor_ver" holds the builds at which the verdict changes, so there is one interval more than
    // there are builds. For "GONE", builds below 42900 use the first interval and later ones the
    // second: the running 42218 would be supported, the package's 42962 is not.
    WriteFile(kHostDb, R"({ "disk_compatbility_info": {
        "OK": { "default": { "qor_ver": [], "compatibility_interval": [{ "compatibility": "support" }] } },
        "GONE": { "default": { "qor_ver": ["42900"], "compatibility_interval": [
            { "compatibility": "support" }, { "compatibility": "not_support" }] } },
        "MAYBE": { "default": { "qor_ver": [], "compatibility_interval": [{ "compatibility": "unverified" }] } }
    } })");
    // Lower than the "2" of the package's database in the test below, so that one counts as newer
    // and replaces this one.
    WriteFile("/var/lib/disk-compatibility/vs3600_host_v7.version", "1\n");
}

void Drive(const char *dev, const char *vendor, const char *model) {
    LayDisk(dev, {"--vendor", vendor, "--model", model, "--rev", "1"});
}

// KiB available on /volume1 to unprivileged users.
long long AvailableKiB() {
    // The product is formed before the shift, so bytes are turned into KiB, the unit
    // WritePackageVersion takes. f_bavail leaves out the blocks reserved for root.
    struct statvfs st;
    statvfs("/volume1", &st);
    return static_cast<long long>(st.f_bavail * st.f_bsize >> 10);
}

struct Case {
    const char *name;
    std::function<void()> setup;
    std::string reason;  // "" : nothing to warn about, exit status 0
};

// The reason file is expected in both outcomes, only with an empty reason when nothing warns. The
// exit status is 62 for warnings too; "can_continue=yes" is what separates them from a block.
void RunCases(const std::vector<Case> &cases) {
    for (const auto &c : cases) {
        Reset();
        c.setup();
        RunResult r = Updater({"-p"}, kFromPackage);
        EXPECT_EQ(r.status, c.reason.empty() ? 0 : 62) << c.name;
        EXPECT_EQ(ReasonEntries(), Warned(c.reason)) << c.name << "\n" << SyslogDump();
        if (!c.reason.empty()) {
            EXPECT_TRUE(Logged("Inform user or block update flow")) << c.name;
        }
    }
}

}  // namespace

TEST(PrecheckSoft, Packages) {
    RunCases({
        {"nothing installed", [] {}, ""},
        {"a never supported package", [] { Enable("Callhub"); },
         "T:never_support_desc" + kItem + "Callhub</li><br>"},
        {"both lists, shown names",
         [] {
             // Enabled in mixed order on purpose: the reason groups them by list, incompatible
             // before never supported, and shows "SnapRewind" and "ThreatGuard" under names with a
             // space.
             Enable("SnapRewind");
             Enable("Nimbix");
             Enable("Mosaicbox");
             Enable("ThreatGuard");
         },
         "T:incompatible_desc" + kItem + "Mosaicbox</li>" + kItem + "Nimbix</li><br>" +
             "T:never_support_desc" + kItem + "Snap Rewind</li>" + kItem + "Threat Guard</li><br>"},
        {"installed but not enabled",
         [] {
             MakeDirs("/var/packages/Callhub");
             MakeDirs("/var/packages/Nimbix/enabled");  // not a regular file
         },
         ""},
    });
}

// The space must exceed twice the packages' size. With 1000 KiB available, a size of 500 needs
// exactly 1000 and warns, while (1000 - 2) / 2 = 499 needs 998 and passes.
TEST(PrecheckSoft, VolumeSpace) {
    RunCases({
        {"exactly twice the packages' size is not enough",
         [] { WritePackageVersion(AvailableKiB() / 2); }, "T:full_volume_desc<br>"},
        {"a little more room is enough", [] { WritePackageVersion((AvailableKiB() - 2) / 2); }, ""},
    });
    // A unit whose only writable volume is a USB one has nowhere internal to run short.
    Reset();
    // 2^40 KiB is 1 PiB, so the check would warn if it looked at either volume. It must be written
    // before /volume1 becomes read-only, since the package lies there.
    WritePackageVersion(1LL << 40);
    MakeDirs("/volumeUSB1/usbshare");
    ASSERT_EQ(mount("tmpfs", "/volumeUSB1/usbshare", "tmpfs", 0, "size=1M"), 0);
    ASSERT_EQ(mount(nullptr, "/volume1", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    RunResult r = Updater({"-p"}, kFromPackage);
    // Made writable again before the result is checked, because the Reset of a later test has to
    // delete and rewrite the package on this volume.
    ASSERT_EQ(mount(nullptr, "/volume1", nullptr, MS_REMOUNT, nullptr), 0);
    umount("/volumeUSB1/usbshare");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReasonEntries(), Warned(""));
    // Shows that the space check ran and passed, rather than being skipped.
    EXPECT_TRUE(Logged("CheckPackageSizeFullVolume, err=0"));
}

TEST(PrecheckSoft, DocumentSuite) {
    RunCases({
        {"version 2", [] { Spreadsheet("2.4.1-0123"); }, "T:update_to_tabula3<br>"},
        {"version 1 with the cloud package",
         [] {
             // Version 1 by itself does not pick this text: the cloud package's INFO file next to
             // it selects the variant that also speaks of replacing the cloud package.
             Spreadsheet("1.0");
             MakeDirs("/var/packages/SkyLocker");
             WriteFile("/var/packages/SkyLocker/INFO", "version=\"1\"\n");
         },
         "T:update_to_tabula3_and_replace_cloud<br>"},
        {"version 3", [] { Spreadsheet("3.0.0"); }, ""},
        {"version 0", [] { Spreadsheet("0.9"); }, ""},
        {"no version", [] { Spreadsheet(""); }, ""},
    });
}

TEST(PrecheckSoft, Drives) {
    RunCases({
        {"all supported",
         [] {
             InstallHostDb();
             Drive("sata1", "Vexotron", "OK");
             // A model that would warn under the vendor "Vexotron", as the next case shows, so the
             // empty reason comes from the vendor alone.
             Drive("sata2", "SEAGATE", "GONE");  // not the house brand: not asked about
         },
         ""},
        {"second drive not supported by the new release",
         [] {
             InstallHostDb();
             Drive("sata1", "Vexotron", "OK");
             Drive("sata2", "Vexotron", "GONE");
         },
         "T:fwupgrade_upgrade_qor_warning<br>"},
        {"unverified",
         [] {
             InstallHostDb();
             Drive("sata1", "Vexotron", "MAYBE");
         },
         "T:fwupgrade_upgrade_qor_warning<br>"},
        {"not in the database",
         [] {
             InstallHostDb();
             // A model absent from the database warns just like an unverified or unsupported one;
             // silence is reserved for models listed as supported.
             Drive("sata1", "Vexotron", "NEW-1");
         },
         "T:fwupgrade_upgrade_qor_warning<br>"},
        {"a system disk is not asked about",
         [] {
             InstallHostDb();
             // The same unknown model as in the case before; only the device name differs, so the
             // name is what exempts it.
             Drive("sysd1", "Vexotron", "NEW-1");
         },
         ""},
    });
}

// The package brings a newer database: it is installed first, and the drives are judged by it.
TEST(PrecheckSoft, DrivesJudgedByThePackagesDatabase) {
    Reset();
    InstallHostDb();
    Drive("sata1", "Vexotron", "OK");
    std::string folder = std::string(kPkg) + "/new/disk-compatibility";
    MakeDirs(folder);
    // Turns the verdict on "OK" around: supported in the unit's database, not supported here from
    // build 42962 on. That is exactly the package's build, so the case also shows that the
    // boundary build belongs to the later interval.
    WriteFile(folder + "/vs3600_host_v7.db",
              R"({ "disk_compatbility_info": { "OK": { "default": { "qor_ver": ["42962"],
                   "compatibility_interval": [{ "compatibility": "support" },
                                              { "compatibility": "not_support" }] } } } })");
    WriteFile(folder + "/vs3600_host_v7.version", "2\n");
    // "-C" makes the names in the archive start at "disk-compatibility/" instead of carrying the
    // path of the package directory.
    ASSERT_EQ(RunProgram({"/bin/tar", "-C", std::string(kPkg) + "/new", "-cf",
                          std::string(kPkg) + "/DiskCompatibilityDB.tar", "disk-compatibility"})
                  .status,
              0);
    // Leaves the archive as the only source, so the new database can reach the unit only by being
    // unpacked from it.
    RemoveTree(std::string(kPkg) + "/new");
    RunResult r = Updater({"-p"}, kFromPackage);
    EXPECT_EQ(r.status, 62);
    EXPECT_EQ(ReasonEntries(), Warned("T:fwupgrade_upgrade_qor_warning<br>"));
    EXPECT_EQ(ReadFile("/var/lib/disk-compatibility/vs3600_host_v7.version"), "2\n");
}

// The setup order differs from the expected order of the reason, so the sequence checked below
// comes from the precheck and not from the order in which things were laid out.
TEST(PrecheckSoft, FragmentsInTheirOrder) {
    Reset();
    InstallHostDb();
    Drive("sata1", "Vexotron", "GONE");
    Enable("Callhub");
    Spreadsheet("2.0");
    WritePackageVersion(1LL << 40);
    MakeDirs("/usr/vexo/etc/ccc");
    WriteFile(CCC_SETTINGS_FILE, "runccc=yes\n");
    WriteFile(CCC_FORCE_INCOMPATIBLE_MARKER, "");
    InstallStandIn(CCC_TOOL);
    StandInAnswer(CCC_TOOL, "--cluster-size", 3);
    // Status 0 gets the cluster past the hard check. Any of the blocking answers would end the run
    // with a single blocked reason and none of the fragments below.
    StandInAnswer(CCC_TOOL, "--is-all-vm-stop-in-cluster", 0);
    // Expansion units are asked about on a unit that supports them (here none can be listed:
    // no limit of units is set, so no warning).
    WriteFile(kCapabilities,
              "unique=\"vexo_x86_64_vs3600\"\nos_name=\"QOR\"\n"
              "upnpmodelname=\"VS3600\"\nsupportsas=\"Yes\"\n");
    RunResult r = Updater({"-p"}, kFromPackage);
    EXPECT_EQ(r.status, 62);
    EXPECT_EQ(ReasonEntries(), Warned("T:never_support_desc" + kItem + "Callhub</li><br>" +
                                      "T:full_volume_desc<br>" + "T:update_to_tabula3<br>" +
                                      "T:fwupgrade_upgrade_qor_warning<br>" +
                                      "T:vmm_will_enter_incompatible_after_update_desc<br>"));
    // The expansion check failed to get its list, yet the run still wrote the other fragments:
    // that failure is logged and adds no warning.
    EXPECT_TRUE(Logged("Failed to get list of enclosure needed to be update"));
}

// A missing text still warns: the fragment is just the line break.
TEST(PrecheckSoft, MissingTextStillWarns) {
    Reset();
    Enable("Nimbix");
    WriteDictionary({"incompatible_desc", "must_read_description_short"});
    RunResult r = Updater({"-p"}, kFromPackage);
    EXPECT_EQ(r.status, 62);
    // Both keys are written with empty texts instead of being left out. The package's list item
    // remains in the reason, so it is not empty and the run still exits with 62.
    EXPECT_EQ(ReasonEntries(), Entries({{"leading_note", ""},
                                        {"can_continue", "yes"},
                                        {"reason", kItem + "Nimbix</li><br>"}}));
}
