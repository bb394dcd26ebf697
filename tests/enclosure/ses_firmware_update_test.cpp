// Firmware and configuration downloads to a simulated expander: one WRITE BUFFER, mode 0x0E,
// the image type as buffer ID, the exact bytes; the size limit; every failure category.
// Sandbox profile: sas-chain
#include <string>

#include <gtest/gtest.h>

#include "core/error.h"
#include "enclosure/ses.h"
#include "tests/support/sandbox.h"
#include "tests/support/sas_sim.h"

using namespace vexotest;

namespace {

// Sends image files to one simulated expander through VEXOSESFirmwareUpdate and compares what
// arrived with the file. Image makes the content, WriteImage puts it under /tmp, and the
// simulator's command log, last data and buffer files show the far end. A refused size, type or
// path is checked by the absence of a WRITE BUFFER, and a failing command by its single attempt
// and its message. The fixture only clears the logs, so a test that sets a fault or takes the unit
// away undoes that itself.
constexpr const char *kUnit = "eu1";

std::string Device() {
    return SasPaths(kUnit).at(0).node;
}

// `size` bytes that differ from place to place, so that a shifted or cut copy shows.
std::string Image(size_t size) {
    std::string image(size, '\0');
    // A xorshift generator with a fixed start: images of one size are identical, and a shorter one
    // is the beginning of a longer one. The start must not be 0, which the shifts and XORs would
    // never leave.
    uint32_t x = 2463534242u;
    for (auto &c : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return image;
}

std::string WriteImage(const std::string &name, size_t size) {
    std::string path = "/tmp/" + name;
    WriteFile(path, Image(size));
    return path;
}

class SesFirmwareUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        SasClearCommands(kUnit);
        ClearSyslog();
    }
};

}  // namespace

TEST_F(SesFirmwareUpdate, OneWriteBufferPerImageWithItsTypeAsBufferId) {
    for (int type : {SES_IMAGE_FIRMWARE, SES_IMAGE_CONFIG}) {
        SCOPED_TRACE(type);
        SasClearCommands(kUnit);
        // The lengths differ by the type, 300000 and 300001, so the two transfers can be told
        // apart and one of them is odd.
        std::string image = WriteImage("image" + std::to_string(type), 300000 + type);
        ASSERT_EQ(VEXOSESFirmwareUpdate(Device().c_str(), image.c_str(), type), 0);
        std::vector<std::string> commands = SasCommands(kUnit);
        // Counts the whole command log, not only the WRITE BUFFERs: no other command, such as a
        // readiness check, may be sent around the download.
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_NE(commands[0].find("WRITE_BUFFER mode=0x0e id=" + std::to_string(type) +
                                   " offset=0 length=" + std::to_string(300000 + type)),
                  std::string::npos)
            << commands[0];
        EXPECT_NE(commands[0].find("-> good"), std::string::npos) << commands[0];
        EXPECT_EQ(SasLastData(kUnit), ReadFile(image));
        EXPECT_EQ(ReadFile(SasDir(kUnit) + "/buffer." + std::to_string(type)), ReadFile(image));
        // deferred activation: pending until the unit resets, still running its old firmware
        EXPECT_TRUE(FileExists(SasDir(kUnit) + "/pending." + std::to_string(type)));
        EXPECT_EQ(
            ReadFile("/sys/class/sas_expander/" + SasPaths(kUnit)[0].expander + "/product_rev"),
            "0209\n");
    }
}

TEST_F(SesFirmwareUpdate, ImagesOfEightMiBAreRefusedOneByteLessGoesInOneTransfer) {
    // The limit itself is refused: 8 * 1024 * 1024 = 8388608 bytes is too large, and 8388607 is
    // the most that is taken.
    std::string tooLarge = WriteImage("8m", SES_IMAGE_SIZE_MAX);
    EXPECT_EQ(VEXOSESFirmwareUpdate(Device().c_str(), tooLarge.c_str(), SES_IMAGE_FIRMWARE), -1);
    EXPECT_TRUE(Logged("firmware /tmp/8m size should smaller than 8388608[0x"));
    EXPECT_EQ(SasCount(kUnit, "WRITE_BUFFER"), 0);

    std::string largest = WriteImage("8m-1", SES_IMAGE_SIZE_MAX - 1);
    ASSERT_EQ(VEXOSESFirmwareUpdate(Device().c_str(), largest.c_str(), SES_IMAGE_FIRMWARE), 0);
    ASSERT_EQ(SasCount(kUnit, "WRITE_BUFFER"), 1);
    EXPECT_EQ(SasCount(kUnit, "mode=0x0e id=0 offset=0 length=8388607"), 1);
    // EXPECT_TRUE on the comparison keeps 8 MiB of bytes out of the output if it fails.
    EXPECT_TRUE(SasLastData(kUnit) == ReadFile(largest));
}

TEST_F(SesFirmwareUpdate, NoImageSendsAnEmptyTransfer) {
    ASSERT_EQ(VEXOSESFirmwareUpdate(Device().c_str(), nullptr, SES_IMAGE_CONFIG), 0);
    EXPECT_EQ(SasCount(kUnit, "WRITE_BUFFER mode=0x0e id=1 offset=0 length=0 -> good"), 1);
}

TEST_F(SesFirmwareUpdate, BadArgumentsSendNothing) {
    std::string image = WriteImage("small", 64);
    EXPECT_EQ(VEXOSESFirmwareUpdate(nullptr, image.c_str(), 0), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VEXOSESFirmwareUpdate(Device().c_str(), image.c_str(), 2), -1);
    EXPECT_TRUE(Logged("firmware type is not supported, device:" + Device() + "[0x0D00 "));
    EXPECT_EQ(VEXOSESFirmwareUpdate(Device().c_str(), "/tmp/no-such-image", 0), -1);
    EXPECT_TRUE(Logged("failed to open firmware file:/tmp/no-such-image[0x0900 "));
    EXPECT_EQ(VEXOSESFirmwareUpdate("/dev/sg99", image.c_str(), 0), -1);
    EXPECT_TRUE(Logged("failed to open device /dev/sg99[0x0900 "));
    EXPECT_EQ(SasCount(kUnit, "WRITE_BUFFER"), 0);
}

TEST_F(SesFirmwareUpdate, EachFailureCategoryHasItsMessage) {
    // The sense key picks the message, and for key 5 the additional code decides: 0x20 is an
    // unsupported command, 0x24 a bad field. What has no text of its own is reported by number, so
    // errno 5 gives 50 + 5 = 55.
    const struct {
        const char *fault;
        const char *message;
    } kCases[] = {
        {"sense 0x2 0x04 0x00", "Write buffer failed, device not ready, device:"},
        {"sense 0x6 0x29 0x00", "Write buffer not done, unit attention, device:"},
        {"sense 0xb 0x47 0x00", "Write buffer, aborted command, device:"},
        {"sense 0x5 0x20 0x00", "Write buffer command not supported, device:"},
        {"sense 0x5 0x24 0x00", "bad field in Write buffer cdb, device:"},
        {"sense 0x3 0x0c 0x00", "Write buffer failed res=3, device:"},
        {"status 0x08", "Write buffer failed res=26, device:"},  // busy
        {"errno 5", "Write buffer failed res=55, device:"},      // sg3_utils: 50 + errno
    };
    std::string image = WriteImage("fw", 4096);
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.fault);
        ClearSyslog();
        SasClearCommands(kUnit);
        // An earlier download may have left this file, and the check below that nothing was kept
        // would then fail.
        std::remove((SasDir(kUnit) + "/buffer.0").c_str());
        SasFault(kUnit, "ses", c.fault);
        EXPECT_EQ(VEXOSESFirmwareUpdate(Device().c_str(), image.c_str(), 0), -1);
        EXPECT_TRUE(Logged(c.message + Device() + "[0x8100 ")) << SyslogDump();
        // one attempt, and the expander kept nothing
        EXPECT_EQ(SasCount(kUnit, "WRITE_BUFFER"), 1);
        EXPECT_FALSE(FileExists(SasDir(kUnit) + "/buffer.0"));
    }
    SasFault(kUnit, "ses", "");
}

TEST_F(SesFirmwareUpdate, DeviceGoneBeforeTheDownload) {
    std::string image = WriteImage("fw", 4096);
    WriteFile(SasDir(kUnit) + "/gone", "");
    EXPECT_EQ(VEXOSESFirmwareUpdate(Device().c_str(), image.c_str(), 0), -1);
    EXPECT_TRUE(Logged("failed to open device " + Device()));
    std::remove((SasDir(kUnit) + "/gone").c_str());
}
