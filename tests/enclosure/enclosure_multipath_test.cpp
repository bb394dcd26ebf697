// Enumeration on a unit with multipath support and the dual-head capability (the flags are read
// once per process, so these cases have a program of their own): the two paths of a unit merged
// into one enclosure, the chain walked over the merged records, and a dual-head unit without
// expanders.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enclosure/enclosure.h"
#include "enclosure/enclosure_fw.h"
#include "tests/enclosure/sas_fixture.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

class Multipath : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        WriteCapabilities({{"support_multipath", "yes"}, {"support_dual_head", "yes"}});
    }
    void SetUp() override {
        SetHardware("HU10");
        ClearSyslog();
    }
};

TEST_F(Multipath, TwoPathsMergeIntoOneEnclosure) {
    LayOut(kDualPathConf);
    Enum e;
    ASSERT_EQ(e.rc, 0) << SyslogDump();
    auto infos = e.Infos();
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0]->isMultipath, 0);
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        const ENC_INFO *u = infos[i];
        EXPECT_EQ(u->isMultipath, 1);
        EXPECT_EQ(u->pathCount, 2);
        ASSERT_NE(u->paths[0], nullptr);
        ASSERT_NE(u->paths[1], nullptr);
        EXPECT_EQ(u->paths[0]->unique, u->unique);
        EXPECT_EQ(u->paths[1]->unique, u->unique);
        // path 1 goes through the adapter of the first path (host0)
        EXPECT_EQ(u->paths[0]->hostId, 0);
        EXPECT_EQ(u->paths[1]->hostId, 1);
        ASSERT_NE(u->expanderInfoList, nullptr);
        EXPECT_STREQ(u->expanderInfoList->name, u->paths[0]->expanderInfoList->name);
        EXPECT_NE(u->expanderInfoList, u->paths[0]->expanderInfoList);  // a copy
    }
    EXPECT_EQ(infos[1]->unique, 0x5001c45000b1003fULL);
    EXPECT_EQ(infos[1]->disks[0], 31);
    EXPECT_EQ(infos[2]->unique, 0x5001c45000b2003fULL);
    EXPECT_EQ(e.Chain(), (std::vector<unsigned long long>{
                             0x500605b000b10000ULL, 0x5001c45000b1003fULL, 0x5001c45000b2003fULL}));
}

TEST_F(Multipath, UnitOnOnePathOnly) {
    // only the first adapter is cabled: each unit has one path, in the first slot
    LayOut(
        "host host0 board=VEXOHBA-A_1 address=0x500605b000b10000\n"
        "host host1 board=VEXOHBA-A_2 address=0x500605b000b20000\n"
        "expander eu1 address=0x5001c45000b1003f vendor=Vexotron product=EU04 rev=0209 "
        "serial=P7N0000000033 slots=12\n"
        "link host0:4-7 eu1:16-19\n");
    Enum e;
    ASSERT_EQ(e.rc, 0) << SyslogDump();
    auto infos = e.Infos();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[1]->isMultipath, 1);
    EXPECT_EQ(infos[1]->pathCount, 1);
    EXPECT_NE(infos[1]->paths[0], nullptr);
    EXPECT_EQ(infos[1]->paths[1], nullptr);
}

TEST_F(Multipath, VersionCheckOverMergedUnits) {
    std::string conf = kDualPathConf;
    conf.replace(conf.rfind("rev=0209"), 8, "rev=0208");  // the second unit
    LayOut(conf);
    ENC_FW_UPDATE_INFO *list = nullptr;
    ASSERT_EQ(VEXOEnclosureFirmwareNeedUpdateListGet(&list), 0) << SyslogDump();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->unique, 0x5001c45000b2003fULL);
    EXPECT_EQ(list->encID, 2);
    EXPECT_EQ(list->next, nullptr);
    VEXOEnclosureFwInfoListFree(list);
}

TEST_F(Multipath, DualHeadWithoutExpandersHasNothingToEnumerate) {
    LayOut("host host0 board=VEXOHBA-A_1 address=0x500605b000b10000\n");
    Enum e;
    EXPECT_EQ(e.rc, 0);
    EXPECT_EQ(e.head, nullptr);
}

}  // namespace
