// The serial number from the appliance kernel's entries, and the variant for a high-availability
// pair.
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/serial.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

// A serial number of n characters needs n + 1 bytes: the 13-character entry succeeds with size 14
// and fails with 13, and one of 35 characters succeeds with 36. A trailing newline in the entry is
// neither returned nor counted. An empty entry is a success with an empty string, not an error.
TEST(SerialNumber, KernelEntry) {
    struct Case {
        std::string entry;
        int size;
        int rc;
        std::string want;
    };
    const std::string s35(35, 'S');
    const Case cases[] = {
        {"2150PDN123456", 64, 0, "2150PDN123456"},
        {"2150PDN123456\n", 64, 0, "2150PDN123456"},
        {"2150PDN123456\n", 14, 0, "2150PDN123456"},  // just fits
        {"2150PDN123456", 13, -1, ""},                // no room for the terminator
        {s35 + "\n", 36, 0, s35},
        {s35, 20, -1, ""},          // cleared, never cut
        {s35 + "XYZ", 64, 0, s35},  // the entry is read up to 35 characters
        {"", 8, 0, ""},
    };
    for (const Case &c : cases) {
        WriteFile(VEXO_SERIAL_FILE, c.entry);
        char buf[64];
        // The filler makes untouched bytes recognisable, so the checks below can tell cleared
        // bytes from those never written.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(VEXOSerialNumberGet(buf, c.size), c.rc) << c.entry << " " << c.size;
        if (c.rc == 0) {
            EXPECT_EQ(std::string(buf), c.want);
        } else {
            EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
            // The string is built with an explicit length, so all c.size bytes are compared and
            // not just those before the first terminator.
            EXPECT_EQ(std::string(buf, c.size), std::string(c.size, '\0'));
            // This index stays inside buf because the failing rows use sizes 13 and 20; a failing
            // row with size 64 would read past the array.
            EXPECT_EQ(buf[c.size], 'x');  // nothing beyond the buffer
        }
    }
    char buf[8];
    EXPECT_EQ(VEXOSerialNumberGet(nullptr, 8), -1);
    EXPECT_EQ(VEXOSerialNumberGet(buf, 0), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
}

TEST(SerialNumber, CustomEntryAndMissingEntry) {
    WriteFile(VEXO_CUSTOM_SERIAL_FILE, "CUSTOM-1\n");
    char buf[36];
    ASSERT_EQ(VEXOSerialNumberCustomGet(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "CUSTOM-1");
    // The entry is a mount point here, and a mount point cannot be unlinked while it is mounted,
    // so the unmount has to come first.
    ASSERT_EQ(umount(VEXO_SERIAL_FILE), 0);
    ASSERT_EQ(unlink(VEXO_SERIAL_FILE), 0);
    EXPECT_EQ(VEXOSerialNumberGet(buf, sizeof buf), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
}

TEST(SerialNumber, HighAvailabilityVariant) {
    char buf[36];
    // no pair configured: the unit's serial number, and the answer is remembered
    ASSERT_EQ(VEXOSerialNumberGetHA(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "2150PDN123456");
    EXPECT_TRUE(FileExists("/tmp/.ha.not.running"));

    // a running pair: the pair's serial number, from its configuration or else the kernel's
    WriteFile("/tmp/.ha.running", "");
    MakeDirs("/usr/vexo/etc/packages/HighAvailability");
    WriteFile("/usr/vexo/etc/packages/HighAvailability/ha.conf", "ha_sn=\"2150HAPAIR0001\"\n");
    // The marker written by the first call is still present, so this also shows that
    // /tmp/.ha.running wins over /tmp/.ha.not.running.
    ASSERT_EQ(VEXOSerialNumberGetHA(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "2150HAPAIR0001");
    RemoveTree("/tmp/.ha.conf");
    WriteFile("/usr/vexo/etc/packages/HighAvailability/ha.conf", "host0=\"a\"\n");
    ASSERT_EQ(VEXOSerialNumberGetHA(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "2150PDN123456");
    EXPECT_EQ(VEXOSerialNumberGetHA(nullptr, 8), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
}

TEST(SerialNumber, PairRunsByConfiguration) {
    // Both settings are appended to the existing text, which keeps the other keys of the two
    // files. The upper-case "YES" is accepted as well.
    WriteFile("/etc.defaults/vexoinfo.conf",
              ReadFile("/etc.defaults/vexoinfo.conf") + "support_ha=\"yes\"\n");
    WriteFile("/etc/vexoinfo.conf", ReadFile("/etc/vexoinfo.conf") + "runha=\"YES\"\n");
    MakeDirs("/usr/vexo/etc/packages/HighAvailability");
    WriteFile("/usr/vexo/etc/packages/HighAvailability/ha.conf", "ha_sn=\"PAIR-7\"\n");
    char buf[36];
    EXPECT_EQ(VEXOSerialNumberGetHA(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "PAIR-7");
    // A pair recognised from the configuration leaves no marker behind, unlike the first call of
    // the previous test.
    EXPECT_FALSE(FileExists("/tmp/.ha.not.running"));
    EXPECT_FALSE(FileExists("/tmp/.ha.running"));
    // the marker of a stopped pair wins over the configuration
    WriteFile("/tmp/.ha.not.running", "");
    EXPECT_EQ(VEXOSerialNumberGetHA(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "2150PDN123456");
}

TEST(SerialNumber, DualHeadWithoutPair) {
    // With this file and no pair, the call fails instead of falling back to the unit's own serial
    // number.
    WriteFile("/tmp/.dualhead", "");
    char buf[36];
    EXPECT_EQ(VEXOSerialNumberGetHA(buf, sizeof buf), -1);
}
