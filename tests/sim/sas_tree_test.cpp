// The sandbox's SAS hardware as the product reads it: the kernel's SAS transport folders laid
// out from the profile's sas.conf, the device nodes behind them, deferred firmware activation
// at a reset, and a topology replaced inside a run.
// Sandbox profile: sas-chain
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enclosure/ses.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"
#include "tests/support/sas_sim.h"

using namespace vexotest;

namespace {

std::vector<std::string> Glob(const std::string &pattern) {
    glob_t g{};
    std::vector<std::string> out;
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
        out.assign(g.gl_pathv, g.gl_pathv + g.gl_pathc);
    }
    globfree(&g);
    return out;
}

std::string Base(const std::string &path) {
    return path.substr(path.find_last_of('/') + 1);
}

std::string RealBase(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? Base(buf) : "";
}

std::string Rdev(const std::string &node) {
    struct stat st;
    if (stat(node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return "";
    }
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + "\n";
}

std::string InquiryRevision(const std::string &node) {
    RunResult r = RunProgram({"/usr/bin/sg_inq", node});
    size_t at = r.out.find("Product revision level: ");
    return at == std::string::npos ? "" : r.out.substr(at + 24, 4);
}

}  // namespace

TEST(SasTree, TheFoldersAndLinksTheEnumerationReads) {
    const std::string cls = "/sys/class/sas_expander/";
    ASSERT_EQ(Glob(cls + "*"),
              (std::vector<std::string>{cls + "expander-3:0", cls + "expander-3:1"}));
    EXPECT_EQ(ReadFile(cls + "expander-3:0/vendor_id"), "Vexotron\n");
    EXPECT_EQ(ReadFile(cls + "expander-3:0/product_id"), "EU04\n");
    EXPECT_EQ(ReadFile(cls + "expander-3:1/product_rev"), "0208\n");
    EXPECT_EQ(ReadFile("/sys/class/sas_device/expander-3:1/sas_address"), "0x5001c45000a2003f\n");

    for (const char *name : {"expander-3:0", "expander-3:1"}) {
        SCOPED_TRACE(name);
        // the enclosure-services device and its node
        std::vector<std::string> sg = Glob(
            cls + name + "/device/port-*/end_device-*/target*/*/enclosure/*/device/scsi_generic/*");
        ASSERT_EQ(sg.size(), 1u);
        EXPECT_EQ(ReadFile(sg[0] + "/dev"), Rdev("/dev/" + Base(sg[0])));
        // the SMP target's bsg folder and node
        EXPECT_EQ(ReadFile(std::string("/sys/class/bsg/") + name + "/dev"),
                  Rdev(std::string("/dev/bsg/") + name));
    }
    // the device above each expander: the host adapter, then the first unit's expander
    EXPECT_EQ(RealBase(cls + "expander-3:0/../../../../"), "host3");
    EXPECT_EQ(RealBase(cls + "expander-3:1/../../../../"), "expander-3:0");

    // the host adapters
    EXPECT_EQ(Glob("/sys/class/sas_host/host*").size(), 4u);
    EXPECT_EQ(ReadFile("/sys/class/scsi_host/host3/board_name"), "SAS9300-8e_0\n");
    EXPECT_EQ(ReadFile("/sys/class/sas_host/host3/device/scsi_host/host3/host_sas_address"),
              "0x500605b000a40000\n");

    // the disks behind an expander, and a head-unit disk's adapter phys
    std::vector<std::string> disks =
        Glob(cls + "expander-3:0/device/port-*/end_device-*/target*/*/block:*");
    ASSERT_EQ(disks.size(), 3u);
    EXPECT_EQ(Base(disks[0]), "block:sas11");
    EXPECT_EQ(ReadFile(disks[0] + "/device/sas_address"), "0x5000c50000a10001\n");
    EXPECT_EQ(Glob("/sys/block/sas1/device/../../../phy-*").size(), 1u);
    EXPECT_EQ(Base(Glob("/sys/block/sas1/device/../../../phy-*")[0]), "phy-0:0");

    // the host's own classes stay; its disks are not the appliance's
    EXPECT_FALSE(Glob("/sys/class/net/*").empty());
    EXPECT_TRUE(Glob("/sys/block/loop*").empty());
}

TEST(SasTree, ANodeMadeAgainFromItsDeviceNumberReachesTheSameDevice) {
    std::string node = SasPaths("eu1").at(0).node;
    std::string numbers = Rdev(node);
    ASSERT_EQ(unlink(node.c_str()), 0);
    unsigned maj = 0, min = 0;
    ASSERT_EQ(std::sscanf(numbers.c_str(), "%u:%u", &maj, &min), 2);
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0644, makedev(maj, min)), 0);
    RunResult r = RunProgram({"/usr/bin/sg_vpd", "--page", "sn", node});
    EXPECT_NE(r.out.find("Unit serial number: P7N0000000011"), std::string::npos) << r.err;

    // a device that is gone no longer opens
    WriteFile(SasDir("eu1") + "/gone", "");
    errno = 0;
    EXPECT_EQ(open(node.c_str(), O_RDWR | O_NONBLOCK), -1);
    EXPECT_EQ(errno, ENXIO);
    std::remove((SasDir("eu1") + "/gone").c_str());
}

TEST(SasTree, DeferredFirmwareRunsAfterAReset) {
    const std::string node = SasPaths("eu2").at(0).node;
    const std::string rev = "/sys/class/sas_expander/expander-3:1/product_rev";
    WriteFile("/tmp/fw", std::string(5000, 'x') + "VEXOSIM-REV=0209" + std::string(5000, 'y'));
    ASSERT_EQ(VEXOSESFirmwareUpdate(node.c_str(), "/tmp/fw", SES_IMAGE_FIRMWARE), 0);
    EXPECT_EQ(ReadFile(rev), "0208\n");
    EXPECT_EQ(InquiryRevision(node), "0208");

    SasReset("eu2");
    EXPECT_EQ(ReadFile(rev), "0209\n");
    EXPECT_EQ(InquiryRevision(node), "0209");
    EXPECT_EQ(SasCount("eu2", "RESET -> revision 0209"), 1);
    EXPECT_FALSE(FileExists(SasDir("eu2") + "/pending.0"));
    SasReset("eu2");  // nothing pending: nothing changes
    EXPECT_EQ(SasCount("eu2", "RESET -> revision unchanged"), 1);

    // a power cycle requested through the enclosure element resets too
    WriteFile("/tmp/fw", "VEXOSIM-REV=020A");
    ASSERT_EQ(VEXOSESFirmwareUpdate(node.c_str(), "/tmp/fw", SES_IMAGE_FIRMWARE), 0);
    ASSERT_EQ(VEXOSESSendEncCtl(node.c_str(), SES_OP_ENC_POWER_CYCLE, 1, 0), 0);
    EXPECT_EQ(ReadFile(rev), "020A\n");

    // download-and-activate modes take effect at once (Debian's sg_write_buffer here)
    WriteFile("/tmp/fw", "VEXOSIM-REV=0300");
    RunResult r = RunProgram({"/usr/bin/sg_write_buffer", "--mode=7", "--in=/tmp/fw", node});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(rev), "0300\n");
}

TEST(SasTree, ATopologyReplacedInsideTheRun) {
    // one unit with a secondary expander hanging on the primary's phys 0-3
    SasLoadTopology(
        "host host7 board=\"VEXOHBA-A\" address=0x500605b000c00000\n"
        "expander p unit=U address=0x5001c45000c1003f vendor=Vexotron product=HU18 rev=0101 "
        "serial=P7N0000000077 slots=4\n"
        "expander s unit=U address=0x5001c45000c2003f vendor=Vexotron product=HU18_S1 rev=0101 "
        "serial=P7N0000000078 phys=28 vacant=5-6\n"
        "link host7:0-3 p:16-19\n"
        "link p:0-3 s:0-3\n"
        "disk sas5 at=s:12 address=0x5000c50000c00005\n");
    EXPECT_EQ(Glob("/sys/class/sas_expander/*").size(), 2u);
    EXPECT_EQ(Glob("/sys/class/sas_host/*").size(), 1u);
    EXPECT_EQ(RealBase("/sys/class/sas_expander/expander-7:1/../../../../"), "expander-7:0");
    EXPECT_EQ(ReadFile("/sys/class/sas_expander/expander-7:1/product_id"), "HU18_S1\n");
    EXPECT_FALSE(FileExists("/sandbox/sas/by-name/eu1"));  // the profile's units are gone
    EXPECT_FALSE(FileExists("/dev/bsg/expander-3:0"));
    EXPECT_EQ(Glob("/sys/block/sas*"), std::vector<std::string>{"/sys/block/sas5"});

    SMP_PHY_INFO *list = nullptr;
    ASSERT_EQ(VEXOSMPExpanderPhyEnum(SasAddress("s"), &list), 0);
    int n = 0;
    for (SMP_PHY_INFO *p = list; p != nullptr; p = p->next, ++n) {
        EXPECT_NE(p->phy, 5);
        EXPECT_NE(p->phy, 6);
    }
    EXPECT_EQ(n, 26);
    VEXOSMPPhyListFree(list);

    // a description with a fault is refused and changes nothing
    WriteFile("/tmp/bad.conf", "link host7:0 nowhere:1\n");
    RunResult r = RunProgram({BinaryPath("sim/sas-topology"), "/tmp/bad.conf"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sas.conf:"), std::string::npos) << r.err;
    EXPECT_EQ(Glob("/sys/class/sas_expander/*").size(), 2u);
}

TEST(SasTree, RevisionSetAndUnitUnplugged) {
    SasSetRevision("eu1", "020A");
    EXPECT_EQ(ReadFile("/sys/class/sas_expander/expander-3:0/product_rev"), "020A\n");
    EXPECT_EQ(InquiryRevision(SasPaths("eu1").at(0).node), "020A");

    const std::string node = SasPaths("eu2").at(0).node;
    SasUnplug("eu2");
    EXPECT_EQ(Glob("/sys/class/sas_expander/*"),
              std::vector<std::string>{"/sys/class/sas_expander/expander-3:0"});
    EXPECT_FALSE(FileExists(node));
    SMP_PHY_INFO *list = nullptr;
    EXPECT_EQ(VEXOSMPExpanderPhyEnum(SasAddress("eu2"), &list), -1);
    EXPECT_EQ(VEXOSESFirmwareUpdate(node.c_str(), nullptr, SES_IMAGE_FIRMWARE), -1);
}

namespace {

// An expander that reports another's address has a folder of its own; a duplicate of an address
// nobody has is refused. A crash fault for one buffer ID kills the sending program before that
// download only, once.
// A fault that spares the first commands, and an expander unplugged by the command it answers.
TEST(SasTree, UnplugAtTheSecondDiscoverList) {
    SasFault("eu2", "smp", "unplug after=1 op=0x20");
    const unsigned long long address = SasAddress("eu2");
    SMP_PHY_INFO *list = nullptr;
    ASSERT_EQ(VEXOSMPExpanderPhyEnum(address, &list), 0);
    VEXOSMPPhyListFree(list);
    EXPECT_EQ(ReadFile(SasDir("eu2") + "/fault.smp"), "unplug op=0x20\n");
    EXPECT_EQ(Glob("/sys/class/sas_expander/*").size(), 2u);
    // the second one finds the expander gone, and so does every later look for it
    list = nullptr;
    EXPECT_EQ(VEXOSMPExpanderPhyEnum(address, &list), -1);
    EXPECT_EQ(Glob("/sys/class/sas_expander/*"),
              std::vector<std::string>{"/sys/class/sas_expander/expander-3:0"});
    EXPECT_FALSE(FileExists(SasPaths("eu2").at(0).node));
    EXPECT_TRUE(FileExists(SasDir("eu2") + "/gone"));
}

TEST(SasTree, DuplicateAddressAndCrashBeforeOneBuffer) {
    const std::string units =
        "host host3 board=SAS9300-8e_0 address=0x500605b000a40000\n"
        "expander eu1 address=0x5001c45000a1003f vendor=Vexotron product=EU04 rev=0208 "
        "serial=P7N0000000011 slots=12\n"
        "expander eu2 duplicate=yes address=0x5001c45000a1003f vendor=Vexotron product=EU04 "
        "rev=0208 serial=P7N0000000022 slots=12\n"
        "link host3:0-3 eu1:16-19\nlink eu1:20-23 eu2:16-19\n";
    SasLoadTopology(units);
    EXPECT_EQ(SasAddress("eu2"), SasAddress("eu1"));
    EXPECT_EQ(Base(SasDir("eu2")), "5001c45000a1003f-eu2");
    EXPECT_NE(SasDir("eu1"), SasDir("eu2"));
    std::vector<std::string> expanders = Glob("/sys/class/sas_expander/*");
    ASSERT_EQ(expanders.size(), 2u);
    for (const std::string &e : expanders) {
        EXPECT_EQ(ReadFile("/sys/class/sas_device/" + Base(e) + "/sas_address"),
                  "0x5001c45000a1003f\n");
    }
    WriteFile("/tmp/dup.conf",
              "expander x duplicate=yes address=0x5001c45000ffff3f vendor=V "
              "product=EU04 rev=0208 serial=S\n");
    RunResult r = RunProgram({BinaryPath("sim/sas-topology"), "/tmp/dup.conf"});
    EXPECT_EQ(r.status, 1);

    WriteFile("/tmp/fw.img", "image VEXOSIM-REV=0209\n");
    const std::string node = SasPaths("eu2").at(0).node;
    SasFault("eu2", "ses", "crash op=0x3b buffer=1 count=1");
    EXPECT_EQ(InChild([&] {
                  int fw = VEXOSESFirmwareUpdate(node.c_str(), "/tmp/fw.img", SES_IMAGE_FIRMWARE);
                  VEXOSESFirmwareUpdate(node.c_str(), "/tmp/fw.img", SES_IMAGE_CONFIG);
                  return fw == 0 ? 0 : 1;
              }),
              128 + SIGKILL);
    EXPECT_TRUE(FileExists(SasDir("eu2") + "/buffer.0"));
    EXPECT_FALSE(FileExists(SasDir("eu2") + "/buffer.1"));
    EXPECT_FALSE(FileExists(SasDir("eu1") + "/buffer.0"));
    // the fault is used up: the next configuration download goes through
    EXPECT_EQ(VEXOSESFirmwareUpdate(node.c_str(), "/tmp/fw.img", SES_IMAGE_CONFIG), 0);
    EXPECT_TRUE(FileExists(SasDir("eu2") + "/buffer.1"));
}

}  // namespace
