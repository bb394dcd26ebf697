// Two host adapters that reach the same expansion units (the sas-multipath profile): each
// path has its own folders and nodes, one expander stands behind both.
// Sandbox profile: sas-multipath
#include <glob.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enclosure/ses.h"
#include "tests/support/sandbox.h"
#include "tests/support/sas_sim.h"

using namespace vexotest;

TEST(SasMultipath, EachUnitIsSeenThroughBothHosts) {
    for (const char *unit : {"eu1", "eu2"}) {
        SCOPED_TRACE(unit);
        std::vector<SasPath> paths = SasPaths(unit);
        ASSERT_EQ(paths.size(), 2u);
        EXPECT_EQ(paths[0].expander.substr(0, 11), "expander-0:");
        EXPECT_EQ(paths[1].expander.substr(0, 11), "expander-1:");
        for (const auto &p : paths) {
            EXPECT_EQ(ReadFile("/sys/class/sas_device/" + p.expander + "/sas_address"),
                      ReadFile(SasDir(unit) + "/address"));
        }
        // one device: a download through one path resets into both paths' revision
        ASSERT_EQ(SasCount(unit, "WRITE_BUFFER"), 0);
        WriteFile("/tmp/fw", "VEXOSIM-REV=0210");
        ASSERT_EQ(VEXOSESFirmwareUpdate(paths[1].node.c_str(), "/tmp/fw", 0), 0);
        EXPECT_EQ(SasCount(unit, "WRITE_BUFFER"), 1);
        SasReset(unit);
        for (const auto &p : paths) {
            EXPECT_EQ(ReadFile("/sys/class/sas_expander/" + p.expander + "/product_rev"), "0210\n");
        }
    }
    // the first host reaches eu1 first, the second eu2
    EXPECT_EQ(ReadFile("/sys/class/sas_device/expander-0:0/sas_address"), "0x5001c45000b1003f\n");
    EXPECT_EQ(ReadFile("/sys/class/sas_device/expander-1:0/sas_address"), "0x5001c45000b2003f\n");
}

TEST(SasMultipath, TheSecondUnitsOutPortLeadsToTheSecondHost) {
    SMP_PHY_INFO *list = nullptr;
    ASSERT_EQ(VEXOSMPExpanderPhyEnum(SasAddress("eu2"), &list), 0);
    int outPort = 0;
    for (SMP_PHY_INFO *p = list; p != nullptr; p = p->next) {
        if (p->phy >= 20 && p->phy <= 23) {
            EXPECT_EQ(p->attachedDeviceType, SMP_DEVICE_END);
            EXPECT_EQ(p->attachedSASAddress, 0x500605b000b20000u);
            EXPECT_EQ(p->attachedPhy, p->phy - 16);
            ++outPort;
        }
    }
    EXPECT_EQ(outPort, 4);
    VEXOSMPPhyListFree(list);
}
