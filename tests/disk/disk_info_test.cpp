// The disk queries against disks laid into the run's sysfs as the appliance's kernel shows
// them: the list of disks, the drive attributes, the M.2 adapter card and the location.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "disk/disk.h"
#include "tests/disk/disk_test_util.h"
#include "tests/support/sandbox.h"

using namespace vexotest;
using disktest::ClearDisks;
using disktest::LayDisk;

namespace {

// Walks the list through `next` and copies each name into the vector, so the result keeps the
// list's order and stays valid after the list is freed. A null list gives an empty vector.
std::vector<std::string> Names(const VEXODiskInfo *list) {
    std::vector<std::string> v;
    for (; list != nullptr; list = list->next) {
        v.emplace_back(list->name);
    }
    return v;
}

// Shared by several tests. The sata1 rows in the Attributes table expect exactly these three
// values, so a change here must be made there too.
const std::vector<std::string> kSata = {"--vendor",   "Vexotron", "--model",
                                        "HAT5300-8T", "--rev",    "1403"};

}  // namespace

// The return value is the number of disks and the list comes back through the pointer, so both are
// checked: first on an empty sysfs, then on a mix of entries that do and do not count.
TEST(DiskInfo, EnumListsDisksInVersionOrderOnly) {
    ClearDisks();
    VEXODiskInfo *list = nullptr;
    EXPECT_EQ(VEXODiskEnumAll(&list), 0);  // the host's disks are not the appliance's
    EXPECT_EQ(list, nullptr);

    // Laid out of order on purpose. A plain string sort would put sata10 before sata2, while the
    // expected list has sata2 first because the digits compare as a number.
    for (const char *name : {"sata10", "sata2", "sata1"}) {
        LayDisk(name, kSata);
    }
    LayDisk("nvme0n1", {"--nvme", "--model", "Vexotron SNV3410-400G", "--rev", "R1.0"});
    // SCSI type 5 is an optical drive. It is laid like the others but must be missing from the
    // count and the names.
    LayDisk("sr0", {"--vendor", "HL-DT-ST", "--model", "DVDRAM", "--type", "5"});
    LayDisk("sysd1", kSata);
    // devices without a device behind them (loop, RAID) and hidden names are no disks
    MakeDirs("/sys/block/md2");
    // This one does have a device entry, so only the leading dot of its name can keep it out.
    MakeDirs("/sys/block/.hidden/device");

    // Eight entries lie in /sys/block by now; sr0, md2 and .hidden drop out, which leaves five.
    ASSERT_EQ(VEXODiskEnumAll(&list), 5);
    EXPECT_EQ(Names(list),
              (std::vector<std::string>{"nvme0n1", "sata1", "sata2", "sata10", "sysd1"}));
    VEXODiskInfoListFree(list);
    EXPECT_EQ(VEXODiskEnumAll(nullptr), -1);
}

TEST(DiskInfo, Attributes) {
    ClearDisks();
    LayDisk("sata1", kSata);
    LayDisk("sas3", {"--vendor", "SEAGATE", "--model", "ST4000NM0025", "--rev", "-"});
    LayDisk("nvme0n1", {"--nvme", "--model", "Vexotron SNV3410-400G", "--rev", "R1.0"});
    LayDisk("nvme1n1", {"--nvme", "--model", "-", "--rev", "-"});
    // With its terminating NUL this model needs 65 bytes, one more than the 64-byte buffer used
    // below.
    LayDisk("sata9", {"--vendor", "X", "--model", std::string(64, 'M'), "--rev", "1"});

    using Query = int (*)(const char *, char *, int);
    // The three queries share one signature, so a function pointer in each row lets a single loop
    // run them all.
    struct Case {
        const char *dev;
        Query query;
        const char *expected;  // null: the query fails
    } cases[] = {
        {"sata1", VEXODiskVendorGet, "Vexotron"},  // the kernel's padding removed
        {"sata1", VEXODiskModelGet, "HAT5300-8T"},
        {"sata1", VEXODiskFirmwareGet, "1403"},
        {"sas3", VEXODiskVendorGet, "SEAGATE"},
        {"sas3", VEXODiskFirmwareGet, nullptr},
        {"nvme0n1", VEXODiskVendorGet, "Vexotron"},  // first word of the model
        {"nvme0n1", VEXODiskModelGet, "Vexotron SNV3410-400G"},
        {"nvme0n1", VEXODiskFirmwareGet, "R1.0"},
        {"nvme1n1", VEXODiskVendorGet, nullptr},
        {"sata9", VEXODiskModelGet, nullptr},  // 64 characters: longer than a model
        {"sata4", VEXODiskVendorGet, nullptr},
        {"../block/sata1", VEXODiskVendorGet, nullptr},
        {"..", VEXODiskModelGet, nullptr},
        {"", VEXODiskModelGet, nullptr},
    };
    for (const auto &c : cases) {
        // Refilled for each row, so an answer left from the row before cannot satisfy the
        // comparison.
        char buf[64] = "unchanged";
        int rc = c.query(c.dev, buf, sizeof buf);
        if (c.expected == nullptr) {
            EXPECT_EQ(rc, -1) << c.dev << " gave " << buf;
        } else {
            EXPECT_EQ(rc, 0) << c.dev;
            EXPECT_STREQ(buf, c.expected) << c.dev;
        }
    }
    // "Vexotron" needs nine bytes with its NUL. The call must fail rather than cut the name short,
    // and the error code tells this from a missing disk.
    char small[4];
    EXPECT_EQ(VEXODiskVendorGet("sata1", small, sizeof small), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BUFFER_TOO_SMALL);
}

// The result has three values: 1 for a drive on a known card, 0 for a drive without one, and -1
// when there is no such drive. The model string stays empty in the last two cases.
TEST(DiskInfo, M2AdapterCard) {
    ClearDisks();
    const std::vector<std::string> nvme = {"--nvme", "--model", "Vexotron SNV3410", "--rev", "1"};
    // `extra` is taken by value and the common options go in front of it, so `nvme` itself is
    // never changed and can be laid alone for the on-board drive.
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.begin(), nvme.begin(), nvme.end());
        return extra;
    };
    LayDisk("nvme0n1", with({"--card", "7e5a:0c20"}));
    LayDisk("nvme1n1", with({"--card", "7e5a:0e10"}));
    LayDisk("nvme2n1", nvme);                           // an on-board slot
    // The second half equals that of nvme0n1's card, so a match on that half alone would wrongly
    // report M2C20.
    LayDisk("nvme3n1", with({"--card", "1000:0c20"}));  // another maker's card
    LayDisk("sata1", with({"--card", "7e5a:0c18"}));    // a SATA drive on a card

    struct Case {
        const char *dev;
        int result;
        const char *model;
    } cases[] = {
        {"nvme0n1", 1, "M2C20"}, {"nvme1n1", 1, "E10M2C"}, {"nvme2n1", 0, ""},
        {"nvme3n1", 0, ""},      {"sata1", 1, "M2C18"},    {"nvme9n1", -1, ""},
    };
    for (const auto &c : cases) {
        char model[32] = "";
        EXPECT_EQ(VEXODiskM2CardGet(c.dev, model, sizeof model), c.result) << c.dev;
        EXPECT_STREQ(model, c.model) << c.dev;
    }
}

TEST(DiskInfo, Location) {
    ClearDisks();
    // sas3 and sas4 depend on this name: an expander called HU01 is taken as part of the head and
    // not counted as a unit.
    WriteFile("/proc/sys/kernel/vexo_hw_version", "HU01\n");
    LayDisk("sata1", kSata);
    LayDisk("sas1", {"--vendor", "Vexotron", "--expander", "EU04"});
    LayDisk("sas2", {"--vendor", "Vexotron", "--expander", "EU04", "--expander", "EU05"});
    LayDisk("sas3", {"--vendor", "Vexotron", "--expander", "HU01"});  // the head's own expander
    // The unit number counts expanders along the chain without the head's own, so EU04 is unit 1
    // here although it comes second. On sas2 both expanders are units, which makes EU05 number 2.
    LayDisk("sas4", {"--vendor", "Vexotron", "--expander", "HU01", "--expander", "EU04"});
    LayDisk("sas5", {"--vendor", "Vexotron", "--expander", "-"});

    struct Case {
        const char *dev;
        int location;
        int number;
        const char *name;
    } cases[] = {
        {"sata1", VEXO_DISK_LOCATION_INTERNAL, 0, ""},
        {"sas1", VEXO_DISK_LOCATION_EUNIT, 1, "EU04-1"},
        {"sas2", VEXO_DISK_LOCATION_EUNIT, 2, "EU05-2"},
        {"sas3", VEXO_DISK_LOCATION_INTERNAL, 0, ""},
        {"sas4", VEXO_DISK_LOCATION_EUNIT, 1, "EU04-1"},
        {"sas5", VEXO_DISK_LOCATION_EUNIT, 1, ""},  // a unit whose name cannot be read
    };
    for (const auto &c : cases) {
        VEXODiskLocation where{};
        // Stops the test on failure, since the fields checked next mean nothing unless the call
        // succeeded.
        ASSERT_EQ(VEXODiskLocateHostGet(c.dev, &where), 0) << c.dev;
        EXPECT_EQ(where.location, c.location) << c.dev;
        EXPECT_EQ(where.unitNumber, c.number) << c.dev;
        EXPECT_STREQ(where.unitName, c.name) << c.dev;
    }
    VEXODiskLocation where{};
    EXPECT_EQ(VEXODiskLocateHostGet("sas9", &where), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_FILE_NOT_FOUND);
    EXPECT_EQ(VEXODiskLocateHostGet("sata1", nullptr), -1);
}
