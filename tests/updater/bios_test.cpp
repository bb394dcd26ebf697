// The BIOS job ("-b") and the factory-partition job ("-f") of the real updater: the vendor's
// flash tool, insmod and rmmod are stand-ins that record their calls and answer with the status
// a case sets; the hardware model comes from the appliance's kernel entry.
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/updater.h"
#include "updater/updater_fw.h"

using namespace vexotest;

namespace {

constexpr const char *kPackage = "/tmp/pkg";
constexpr const char *kModule = "/lib/modules/phy_alloc_0810_x64.ko";
constexpr const char *kCalls = "/tmp/standin/calls";

constexpr const char *kInsmodCall = "/sbin/insmod /lib/modules/phy_alloc_0810_x64.ko\n";
constexpr const char *kFlashCall = "./H2OFFT-Lx64 bios.ROM -BIOS -ALL -N\n";
constexpr const char *kRmmodCall = "/sbin/rmmod phy_alloc\n";

// A package with everything the flash needs, and stand-ins that succeed.
class BiosJob : public ::testing::Test {
  protected:
    // insmod and rmmod are the recording stand-in in every run of the appliance.
    void SetUp() override { Populate(); }

    // Restores the package and forgets the calls and statuses of an earlier case.
    void Populate() {
        StandInReset();
        MakeDirs(kPackage);
        WriteFile(std::string(kPackage) + "/bios.ROM", "bios image");
        WriteFile(std::string(kPackage) + "/platform.ini", "[FlashConfig]\n");
        InstallStandIn(std::string(kPackage) + "/H2OFFT-Lx64");
        MakeDirs("/lib/modules");
        WriteFile(kModule, "module");
        ClearSyslog();
    }

    static std::string Calls() { return FileExists(kCalls) ? ReadFile(kCalls) : ""; }
};

}  // namespace

TEST_F(BiosJob, FlashesWithTheVendorTool) {
    struct Case {
        int flashStatus;
        int rmmodStatus;
        int status;
    } cases[] = {
        {0, 0, 0},  {4, 0, 0},  // written; the tool asks for a restart
        {0, 1, 0},              // a failed unload does not matter
        {1, 0, 21}, {2, 0, 21},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "flash tool " << c.flashStatus);
        Populate();
        StandInAnswer("H2OFFT-Lx64", nullptr, c.flashStatus);
        StandInAnswer("rmmod", nullptr, c.rmmodStatus);
        RunResult r = Updater({"-b", kPackage});
        EXPECT_EQ(r.status, c.status) << SyslogDump();
        // the module is loaded for the tool, which runs in the package, and unloaded after it
        EXPECT_EQ(Calls(), std::string(kInsmodCall) + kFlashCall + kRmmodCall);
        if (c.status != 0) {
            EXPECT_TRUE(Logged("./H2OFFT-Lx64 bios.ROM -BIOS -ALL -N failed! " +
                               std::to_string(c.flashStatus)));
            EXPECT_TRUE(Logged("fail to upgrade BIOS"));
        }
    }
    // the tool's memory device (made by the first case, found existing by the others)
    struct stat st {};
    ASSERT_EQ(stat("/dev/mem", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(major(st.st_rdev), 1u);
    EXPECT_EQ(minor(st.st_rdev), 1u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(BiosJob, StopsBeforeTheFlashTool) {
    struct Case {
        const char *what;
        std::string remove;  // a file taken away, or empty
        int insmodStatus;
        int status;
        const char *message;
        std::string calls;
    } cases[] = {
        {"no image", std::string(kPackage) + "/bios.ROM", 0, 0,
         "No image provided, skip BIOS updating. System updating sequence continue...", kRmmodCall},
        {"no configuration", std::string(kPackage) + "/platform.ini", 0, 21,
         "Bios upgrade needed file not exist, skip BIOS updating", kRmmodCall},
        {"no flash tool", std::string(kPackage) + "/H2OFFT-Lx64", 0, 21,
         "Bios upgrade needed file not exist, skip BIOS updating", kRmmodCall},
        {"no module", kModule, 0, 21, "Bios upgrade needed file not exist, skip BIOS updating",
         kRmmodCall},
        {"module refused", "", 1, 21, "insert module failed!",
         std::string(kInsmodCall) + kRmmodCall},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Populate();
        if (!c.remove.empty()) {
            RemoveTree(c.remove);
        }
        StandInAnswer("insmod", nullptr, c.insmodStatus);
        RunResult r = Updater({"-b", kPackage});
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(Logged(c.message)) << SyslogDump();
        EXPECT_EQ(Calls(), c.calls);
    }
}

TEST_F(BiosJob, MemoryDeviceCannotBeMade) {
    ASSERT_EQ(mount(nullptr, "/dev", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    RunResult r = Updater({"-b", kPackage});
    EXPECT_EQ(r.status, 21);
    EXPECT_TRUE(Logged("fail to mknod /dev/mem, errno=30")) << SyslogDump();
    EXPECT_EQ(Calls(), kRmmodCall);
}

TEST_F(BiosJob, HardwareModelUnreadable) {
    // without the appliance kernel's entry only an empty placeholder is left
    ASSERT_EQ(umount(UPDT_HW_VERSION_FILE), 0);
    RunResult r = Updater({"-b", kPackage});
    EXPECT_EQ(r.status, 21);
    EXPECT_TRUE(Logged("Failed to get model"));
    EXPECT_EQ(Calls(), kRmmodCall);

    r = Updater({"-f", kPackage});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Logged("Failed to get HW version"));
}

TEST(FactoryJob, ReportsTheModelOnly) {
    MakeDirs(kPackage);
    struct Case {
        const char *model;
        const char *dir;
        int status;
        const char *message;
    } cases[] = {
        {nullptr, kPackage, 0, "This model VS3600 needs no factory upgrade"},
        {"RS4021xs+-j\n", kPackage, 0, "This model RS4021xs+ needs no factory upgrade"},
        {"VS900\n", kPackage, 0, "This model VS900 needs no factory upgrade"},
        {nullptr, "/no/such/dir", 3, "fail to chdir, errno = 2, No such file or directory"},
    };
    for (const auto &c : cases) {
        if (c.model != nullptr) {
            WriteFile(UPDT_HW_VERSION_FILE, c.model);
        }
        ClearSyslog();
        RunResult r = Updater({"-f", c.dir});
        EXPECT_EQ(r.status, c.status) << c.message;
        SyslogLine line = WaitForSyslog(c.message, 3000);
        EXPECT_NE(line.priority, -1) << SyslogDump();
        // the model's line feed does not split the message
        EXPECT_EQ(line.message.find('\n'), std::string::npos);
    }
    EXPECT_FALSE(FileExists("/dev/mem"));
    EXPECT_FALSE(FileExists("/tmp/standin/calls"));
}

TEST(HwVersion, FirstLineCutBeforeDashJ) {
    struct Case {
        const char *entry;
        int size;
        int result;
        const char *model;
    } cases[] = {
        {"VS3600", 32, 0, "VS3600"},
        {"VS3600\n", 32, 0, "VS3600\n"},  // kept with its line feed
        {"VS3600-j\n", 32, 0, "VS3600"},
        {"RS-jx-j\n", 32, 0, "RS"},
        {"VS3600\nsecond line\n", 32, 0, "VS3600\n"},
        {"VS3600", 4, 0, "VS3"},
        {"", 32, -1, ""},
    };
    for (const auto &c : cases) {
        WriteFile(UPDT_HW_VERSION_FILE, c.entry);
        char buf[32];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(HwVersionGet(buf, c.size), c.result) << c.entry;
        if (c.result == 0) {
            EXPECT_STREQ(buf, c.model) << c.entry;
        }
    }
    char buf[8];
    EXPECT_EQ(HwVersionGet(nullptr, 8), -1);
    EXPECT_EQ(HwVersionGet(buf, 0), -1);
}
