// The out-of-band controller's firmware version, read from the controller that the sandbox's
// device layer simulates (/sandbox/oob/<interface>/<register>) and from image files, and the
// staging of a newer image on the volume.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/file_key_value.h"
#include "oob/oob.h"
#include "tests/support/sandbox.h"
#include "updater/updater_fw.h"
#include "updater/updater_settings.h"

using namespace vexotest;

namespace {

constexpr const char *kCapabilities = "/etc.defaults/vexoinfo.conf";
constexpr const char *kInterface = "eth9";

void SetCapability(const char *key, const char *value) {
    ASSERT_EQ(VXLIBFileSetKeyValue(kCapabilities, key, value, "%s=\"%s\"\n"), 1) << key;
}

// The simulated controller behind `ifname` answers register `reg` with `text`.
void SimulateRegister(const std::string &ifname, int reg, const std::string &text) {
    MakeDirs("/sandbox/oob/" + ifname);
    WriteFile("/sandbox/oob/" + ifname + "/" + std::to_string(reg), text);
}

// An image whose version block holds `block`, every other byte 0xEE.
std::string Image(std::string_view block) {
    std::string image(OOB_IMG_VERSION_OFFSET + 8, '\xEE');
    image.replace(OOB_IMG_VERSION_OFFSET, block.size(), block);
    return image;
}

// True when nobody holds the controller's lock (a fresh descriptor can take it at once).
bool LockIsFree() {
    int fd = open(OOB_IOCTL_LOCK_FILE, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// The appliance's /var/lock is /run/lock, which its start-up creates in the fresh /run.
class OobController : public ::testing::Test {
  protected:
    void SetUp() override { MakeDirs("/run/lock"); }
};

}  // namespace

TEST_F(OobController, VersionFromTheFirmwareRegister) {
    struct Case {
        const char *value;
        uint32_t major, minor, model;
    } cases[] = {
        {"0x00001A45", 2, 26, 5}, {"0", 0, 0, 0}, {"0xFFFF", 7, 255, 31},
        {"0xFFFF1A45", 2, 26, 5},  // the upper half is not part of the version
        {"6725\n", 2, 26, 5},
    };
    for (const auto &c : cases) {
        SimulateRegister(kInterface, OOB_REG_FW_VERSION, c.value);
        OOBFwVersion v{99, 99, 99};
        ASSERT_EQ(OOBFwVersionGet(&v, kInterface), 0) << c.value << SyslogDump();
        EXPECT_EQ(v.major, c.major) << c.value;
        EXPECT_EQ(v.minor, c.minor) << c.value;
        EXPECT_EQ(v.model, c.model) << c.value;
    }
    EXPECT_TRUE(FileExists(OOB_IOCTL_LOCK_FILE));
    EXPECT_TRUE(LockIsFree());
}

TEST_F(OobController, InterfaceFromTheCapabilityFile) {
    SetCapability("oob_interface", "bmc0");
    SimulateRegister("bmc0", OOB_REG_FW_VERSION, "0x1A45");
    SimulateRegister(kInterface, OOB_REG_FW_VERSION, "0x0000");
    OOBFwVersion v{};
    ASSERT_EQ(OOBFwVersionGet(&v, nullptr), 0) << SyslogDump();
    EXPECT_EQ(v.minor, 26u);
    // read once: a later change of the file does not move the reads to another interface
    SetCapability("oob_interface", kInterface);
    ASSERT_EQ(OOBFwVersionGet(&v, nullptr), 0);
    EXPECT_EQ(v.minor, 26u);
}

TEST_F(OobController, VersionReadFailures) {
    OOBFwVersion v{};
    EXPECT_EQ(OOBFwVersionGet(nullptr, kInterface), -1);
    EXPECT_TRUE(Logged("Bad parameter"));
    // no "oob_interface" in the capability file: nothing is locked or read
    EXPECT_EQ(OOBFwVersionGet(&v, nullptr), -1);
    EXPECT_FALSE(FileExists(OOB_IOCTL_LOCK_FILE));
    EXPECT_EQ(OOBFwVersionGet(&v, std::string(64, 'e').c_str()), -1);
    // an interface that is not the controller's: the kernel refuses the request
    ClearSyslog();
    EXPECT_EQ(OOBFwVersionGet(&v, "nosuch0"), -1);
    EXPECT_TRUE(Logged("Read OOB reg 288 failed, ret=-1")) << SyslogDump();
    EXPECT_TRUE(LockIsFree());
    // the controller without the version register
    SimulateRegister(kInterface, 5, "1");
    EXPECT_EQ(OOBFwVersionGet(&v, kInterface), -1);
    EXPECT_TRUE(LockIsFree());
}

TEST_F(OobController, RegisterReads) {
    SimulateRegister(kInterface, 5, "17\n");
    SimulateRegister(kInterface, OOB_REG_FW_VERSION, "0x1A45");
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    uint32_t value = 0;
    ASSERT_EQ(OOBRegRead(sock, kInterface, 5, &value), 0);
    EXPECT_EQ(value, 17u);
    ASSERT_EQ(OOBRegRead(sock, kInterface, OOB_REG_FW_VERSION, &value), 0);
    EXPECT_EQ(value, 0x1A45u);
    EXPECT_EQ(OOBRegRead(sock, kInterface, 7, &value), -1);
    EXPECT_TRUE(Logged("Read OOB reg 7 failed, ret=-1"));

    struct Case {
        int sock;
        const char *ifname;
        uint32_t *value;
    } bad[] = {
        {-1, kInterface, &value},
        {sock, nullptr, &value},
        {sock, kInterface, nullptr},
        {sock, "abcdefghijklmnop", &value},  // 16 characters do not fit an interface name
    };
    for (const auto &c : bad) {
        ClearSyslog();
        EXPECT_EQ(OOBRegRead(c.sock, c.ifname, 5, c.value), -1);
        EXPECT_TRUE(Logged("parameter error"));
    }
    close(sock);
}

TEST_F(OobController, ReadsWaitForTheLockAtMostTenSeconds) {
    SimulateRegister(kInterface, OOB_REG_FW_VERSION, "0x1A45");
    int holder = open(OOB_IOCTL_LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);

    // held throughout: given up after ten seconds (a hundredth of that with the time warp)
    WriteFile("/sandbox/timewarp", "100");
    OOBFwVersion v{};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OOBFwVersionGet(&v, kInterface), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_TRUE(Logged("fail to VXLIBFileLockTimeByFile /var/lock/oob_ioctl.lock"));
    EXPECT_FALSE(Logged("Read OOB reg"));

    // released within the wait: the read goes on
    RemoveTree("/sandbox/timewarp");
    std::thread release([holder] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        flock(holder, LOCK_UN);
    });
    EXPECT_EQ(OOBFwVersionGet(&v, kInterface), 0);
    release.join();
    EXPECT_EQ(v.minor, 26u);
    EXPECT_TRUE(LockIsFree());
    close(holder);
}

TEST(OobImage, VersionBlock) {
    struct Case {
        std::string block;
        uint32_t major, minor, model;
    } cases[] = {
        {std::string("\x02\x1B\x05\x00", 4), 2, 27, 5},
        {std::string("\x01\x02\x34\x12\xFF\xFF\xFF\xFF", 8), 1, 2, 0x1234},
    };
    for (const auto &c : cases) {
        WriteFile("/tmp/oob.ROM", Image(c.block));
        OOBFwVersion v{};
        ASSERT_EQ(OOBImgFwVersionGet(&v, "/tmp/oob.ROM"), 0);
        EXPECT_EQ(v.major, c.major);
        EXPECT_EQ(v.minor, c.minor);
        EXPECT_EQ(v.model, c.model);
    }

    OOBFwVersion v{};
    WriteFile("/tmp/short.ROM", Image("\x02\x1B\x05").substr(0, OOB_IMG_VERSION_OFFSET + 7));
    EXPECT_EQ(OOBImgFwVersionGet(&v, "/tmp/short.ROM"), -1);
    EXPECT_TRUE(Logged("Read version from /tmp/short.ROM failed"));
    EXPECT_EQ(OOBImgFwVersionGet(&v, "/tmp/none.ROM"), -1);
    EXPECT_TRUE(Logged("Open /tmp/none.ROM failed"));
    ClearSyslog();
    EXPECT_EQ(OOBImgFwVersionGet(nullptr, "/tmp/oob.ROM"), -1);
    EXPECT_EQ(OOBImgFwVersionGet(&v, nullptr), -1);
    EXPECT_TRUE(Logged("Bad parameter"));
}

// The update step: a package directory holding "oob.ROM", the controller at firmware 2.26 of
// model 5, staging on /volume1.
class OobFirmwareUpdate : public OobController {
  protected:
    void SetUp() override {
        OobController::SetUp();
        SetCapability("support_oob_ctl", "yes");
        SetCapability("oob_interface", kInterface);
        SimulateRegister(kInterface, OOB_REG_FW_VERSION, "0x1A45");
        MakeDirs(kPackage);
        ASSERT_EQ(chdir(kPackage), 0);
        std::snprintf(gUpdater.volumePath, sizeof gUpdater.volumePath, "%s", "/volume1");
    }
    void TearDown() override { chdir("/"); }

    static constexpr const char *kPackage = "/tmp/pkg";
    static constexpr const char *kStaged = "/volume1/oob.ROM";
};

TEST_F(OobFirmwareUpdate, StagesOnlyANewerImageOfTheSameModel) {
    struct Case {
        std::string block;
        int result;
        bool staged;
        const char *message;
    } cases[] = {
        {std::string("\x02\x1B\x05\x00", 4), 0, true, nullptr},   // minor 27 > 26
        {std::string("\x03\x00\x05\x00", 4), 0, true, nullptr},   // major 3 > 2
        {std::string("\x02\x1A\x05\x00", 4), 0, false, nullptr},  // the same version
        {std::string("\x02\x19\x05\x00", 4), 0, false, nullptr},  // older minor
        {std::string("\x01\xFF\x05\x00", 4), 0, false, nullptr},  // older major
        {std::string("\x03\x00\x06\x00", 4), -1, false, "oob fw is not suitable for this model"},
        {std::string("\x03\x00\x05\x01", 4), -1, false, "oob fw is not suitable for this model"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.block));
        RemoveTree(kStaged);
        ClearSyslog();
        std::string image = Image(c.block);
        WriteFile("oob.ROM", image);
        EXPECT_EQ(UpdateOobFirmware(), c.result) << SyslogDump();
        EXPECT_EQ(FileExists(kStaged), c.staged);
        if (c.staged) {
            EXPECT_EQ(ReadFile(kStaged), image);
        }
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(c.message)) << SyslogDump();
        }
    }
    // an image too short to hold a version block
    WriteFile("oob.ROM", "tiny");
    EXPECT_EQ(UpdateOobFirmware(), -1);
    EXPECT_TRUE(Logged("oob fw is corrupted"));
    EXPECT_FALSE(FileExists(kStaged));
}

TEST_F(OobFirmwareUpdate, StagedWithoutComparison) {
    // the controller cannot be read: the image is taken as it is, even one that is unreadable
    RemoveTree("/sandbox/oob");
    WriteFile("oob.ROM", "tiny");
    EXPECT_EQ(UpdateOobFirmware(), 0) << SyslogDump();
    EXPECT_EQ(ReadFile(kStaged), "tiny");

    // told to skip the check: no version is read at all, the lock is never taken
    RemoveTree(kStaged);
    RemoveTree(OOB_IOCTL_LOCK_FILE);
    SimulateRegister(kInterface, OOB_REG_FW_VERSION, "0x1A45");
    SetCapability("skip_oob_update_check", "yes");
    WriteFile("oob.ROM", Image(std::string("\x01\x00\x06\x00", 4)));
    EXPECT_EQ(UpdateOobFirmware(), 0);
    EXPECT_TRUE(FileExists(kStaged));
    EXPECT_FALSE(FileExists(OOB_IOCTL_LOCK_FILE));
}

TEST_F(OobFirmwareUpdate, NoImageOrNoVolume) {
    EXPECT_EQ(UpdateOobFirmware(), 0);
    EXPECT_TRUE(
        Logged("No oob fw found, skip OOB fw updating. System updating sequence continue..."));
    EXPECT_FALSE(FileExists(kStaged));

    WriteFile("oob.ROM", Image(std::string("\x02\x1B\x05\x00", 4)));
    std::snprintf(gUpdater.volumePath, sizeof gUpdater.volumePath, "%s", "/volume9");
    EXPECT_EQ(UpdateOobFirmware(), -1);
    EXPECT_TRUE(Logged("Failed to copy fw img to /volume9/oob.ROM"));
}

TEST_F(OobController, NoFirmwareUpdateWithoutTheController) {
    // the default unit has no controller ("support_oob_ctl" is "no")
    SetCapability("oob_interface", kInterface);
    SimulateRegister(kInterface, OOB_REG_FW_VERSION, "0x1A45");
    MakeDirs("/tmp/pkg");
    ASSERT_EQ(chdir("/tmp/pkg"), 0);
    WriteFile("oob.ROM", Image(std::string("\x02\x1B\x05\x00", 4)));
    std::snprintf(gUpdater.volumePath, sizeof gUpdater.volumePath, "%s", "/volume1");
    EXPECT_EQ(UpdateOobFirmware(), 0);
    EXPECT_FALSE(FileExists("/volume1/oob.ROM"));
    EXPECT_FALSE(FileExists(OOB_IOCTL_LOCK_FILE));
    chdir("/");
}
