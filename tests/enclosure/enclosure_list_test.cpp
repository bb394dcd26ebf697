// Enclosure enumeration over simulated SAS hardware: the head unit's bays and the expansion
// units in a chain, their ports, disks and identities; secondary expanders; the multipath
// merge; the tables; and sysfs entries a device or driver got wrong.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "enclosure/enclosure.h"
#include "tests/enclosure/sas_fixture.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

// Walks the list in its own order, so a comparison with a literal vector checks the names, their
// order and their number at once. An enclosure with an empty expander list gives an empty vector.
std::vector<std::string> ExpanderNames(const ENC_INFO *info) {
    std::vector<std::string> v;
    for (auto *e = info->expanderInfoList; e != nullptr; e = e->next) {
        v.push_back(e->name);
    }
    return v;
}

// Starts each test from the same capabilities and an HU09 head, with the log emptied last so that
// a later search finds only what the test itself caused. The SAS layout is left to the tests, and
// one that needs another head calls SetHardware() again before it enumerates.
class EnclosureList : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteCapabilities();
        SetHardware("HU09");
        ClearSyslog();
    }
};

TEST_F(EnclosureList, HeadUnitAndChain) {
    LayOut(ChainConf(2));
    Enum e;
    ASSERT_EQ(e.rc, 0) << SyslogDump();
    auto infos = e.Infos();
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(e.head->linkError, 0) << SyslogDump();

    const ENC_INFO *head = infos[0];
    EXPECT_EQ(head->isInternal, 1);
    EXPECT_EQ(head->modelId, 15);
    EXPECT_STREQ(head->modelName, "Vexotron-HU09");
    EXPECT_EQ(head->unique, kFirstHostAddress);
    EXPECT_EQ(head->handlerKind, 1);
    EXPECT_EQ(head->ledSetOne, VEXOEnclosureHostLedSetOne);
    // The counter is both the expected host number and, plus one, the expected adapter model, so
    // the loop fails if the adapters are out of order as well as if one is missing.
    int hosts = 0;
    for (auto *h = head->HBAInfoList; h != nullptr; h = h->next, ++hosts) {
        EXPECT_EQ(h->hostNo, hosts);
        EXPECT_EQ(h->directHostModelId, hosts + 1);
    }
    EXPECT_EQ(hosts, 4);
    EXPECT_EQ(head->disks[16], 1);  // adapter 1, phy 0
    // The head's first port leads to the in port of unit 1. The usage code 1 is that of the phys
    // at the far end: on this expander model phys 16-19 carry code 1 (in) and 20-23 code 2 (out).
    EXPECT_EQ(head->ports[0].remoteAddress, UnitAddress(1));
    EXPECT_EQ(head->ports[0].targetPhyUsage, 1);
    EXPECT_EQ(head->ports[0].remotePortLabel, ENC_PORT_LABEL_IN);
    EXPECT_EQ(head->ports[0].portLabel, ENC_PORT_LABEL_OUT);

    // infos[0] is the head, so the list index doubles as the unit's number in UnitAddress(i). That
    // holds for short chains only, since discovery follows the glob order of the expander names.
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE(i);
        const ENC_INFO *u = infos[i];
        EXPECT_EQ(u->isInternal, 0);
        EXPECT_EQ(u->modelId, 9);
        EXPECT_STREQ(u->modelName, "Vexotron-EU04");
        EXPECT_EQ(u->unique, UnitAddress(i));
        EXPECT_EQ(u->hostId, 3);
        EXPECT_EQ(u->handlerKind, 0);
        EXPECT_EQ(u->ledSetOne, VEXOEnclosureSESLedSetOne);
        EXPECT_EQ(u->c1, 8);
        EXPECT_EQ(u->c3, 1);
        const ENC_EXPANDER_INFO *x = u->expanderInfoList;
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->isMaster, 1);
        EXPECT_EQ(x->sasAddress, UnitAddress(i));
        EXPECT_STREQ(x->model, "Vexotron-EU04");
        // Expanders and enclosures are numbered separately: expander model 8 belongs to enclosure
        // model 9, the mapping checked in the tables test below.
        EXPECT_EQ(x->expanderModelId, 8);
        EXPECT_EQ(x->next, nullptr);
        struct stat st;
        // devNode holds the name without its directory, so "/dev/" has to be put in front before
        // the node can be looked up.
        EXPECT_EQ(stat(("/dev/" + std::string(x->devNode)).c_str(), &st), 0) << x->devNode;
        EXPECT_EQ(u->disks[0], 100 + i);
        // in port: the host (first unit, after the host link correction) or the unit before
        const ENC_WIDE_PORT_INFO &in = u->ports[0];
        EXPECT_EQ(in.portLabel, ENC_PORT_LABEL_IN);
        EXPECT_EQ(in.remoteAddress, i == 1 ? kFirstHostAddress : UnitAddress(i - 1));
        // Unit 1 hangs on the head's port of code 1, while unit 2 hangs on the out port of unit 1,
        // whose phys have code 2.
        EXPECT_EQ(in.targetPhyUsage, i == 1 ? 1 : 2);
        EXPECT_EQ(in.remotePortLabel, ENC_PORT_LABEL_OUT);
        const ENC_WIDE_PORT_INFO &out = u->ports[1];
        EXPECT_EQ(out.portLabel, ENC_PORT_LABEL_OUT);
        // The last unit has nothing on its out port: address and label stay 0, yet the link counts
        // as valid. An open end of the chain is no cabling error.
        EXPECT_EQ(out.remoteAddress, i == 1 ? UnitAddress(2) : 0);
        EXPECT_EQ(out.remotePortLabel, i == 1 ? ENC_PORT_LABEL_IN : 0);
        EXPECT_EQ(out.linkValid, 1);
    }
    EXPECT_EQ(e.Chain(),
              (std::vector<unsigned long long>{kFirstHostAddress, UnitAddress(1), UnitAddress(2)}));

    ENC_INFO *found = nullptr;
    EXPECT_EQ(VEXOEnclosureGet(e.head, &found, UnitAddress(2)), 0);
    EXPECT_EQ(found, infos[2]);
    // An address that no enclosure has is not an error: the call returns 0 and sets the pointer to
    // null. `found` still held unit 2 here, so this also shows that a stale result is overwritten.
    // Callers must test the pointer, not just the return value. Address 0 is refused with -1.
    EXPECT_EQ(VEXOEnclosureGet(e.head, &found, 0x1234), 0);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(VEXOEnclosureGet(e.head, &found, 0), -1);
    EXPECT_EQ(VEXOEnclosurePortCountGet(infos[1]), 2);
    EXPECT_EQ(VEXOEnclosureIsInternal(infos[0]), 1);
    EXPECT_EQ(VEXOEnclosureIsInternal(nullptr), -1);
}

TEST_F(EnclosureList, UnitsInGlobOrderOfTheirExpanderNames) {
    LayOut(
        "host host6 board=SAS9300-8e_0 address=0x500605b000a60000\n"
        "host host10 board=SAS9300-8e_0 address=0x500605b000aa0000\n"
        "expander a address=0x5001c45000a6003f vendor=Vexotron product=EU04 rev=0209 "
        "serial=P7N0000000006\n"
        "expander b address=0x5001c45000aa003f vendor=Vexotron product=EU05 rev=0209 "
        "serial=P7N0000000010\n"
        "link host6:0-3 a:16-19\n"
        "link host10:0-3 b:16-19\n");
    Enum e;
    ASSERT_EQ(e.rc, 0) << SyslogDump();
    auto infos = e.Infos();
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0]->isInternal, 1);
    // Names are compared as text, so "expander-10:0" comes before "expander-6:0" because '1' sorts
    // before '6', although host6 has the lower number and is laid out first. The different
    // products make a swap visible in the model as well.
    EXPECT_EQ(ExpanderNames(infos[1]), std::vector<std::string>{"expander-10:0"});
    EXPECT_EQ(infos[1]->modelId, 10);
    EXPECT_EQ(ExpanderNames(infos[2]), std::vector<std::string>{"expander-6:0"});
}

TEST_F(EnclosureList, NoExpanders) {
    // without known adapters there is no head
    LayOut("host host0 board=\"Eval Board\" address=0x500605b000a10000\n");
    Enum e;
    EXPECT_EQ(e.rc, -1);
    EXPECT_EQ(e.head, nullptr);
    // A priority of -1 stands for a message that was not found, so "not -1" means that it was
    // logged.
    EXPECT_NE(WaitForSyslog("failed to get enclosure head, please check enclosure "
                            "firmware/hardware")
                  .priority,
              -1);
    // the head unit's bays alone
    LayOut(
        "host host0 board=SAS9300-8i_1 address=0x500605b000a10000\n"
        "disk sas3 at=host0:2 address=0x5000c50000010003\n");
    Enum h;
    ASSERT_EQ(h.rc, 0);
    ASSERT_EQ(h.Infos().size(), 1u);
    // Phy 2 of this adapter is bay 18, and the value stored is the number from the disk's name,
    // sas3. The direct mapping gives code 23 for phy 0; bay codes start at 7, so phy 0 is bay 16
    // and phy 2 two bays further.
    EXPECT_EQ(h.head->info->disks[18], 3);
    EXPECT_EQ(h.Chain(), std::vector<unsigned long long>{0x500605b000a10000ULL});
}

TEST_F(EnclosureList, ExpandersWithoutAnEnclosureOfTheirOwn) {
    // EU09 heads an enclosure model without a spec: logged and left out; its secondary
    // expander has no enclosure to join. A secondary string is never taken as a primary.
    LayOut(ChainConf(1) +
           "expander s9 address=0x5001c45000f9003f vendor=Vexotron product=EU09 rev=0100 "
           "serial=P7N0000000099\n"
           "expander s9a address=0x5001c45000f8003f vendor=Vexotron product=EU09_S1 rev=0100 "
           "serial=P7N0000000098\n"
           "link eu1:20-23 s9:16-19\n"
           "link s9:20-23 s9a:16-19\n");
    Enum e;
    ASSERT_EQ(e.rc, 0) << SyslogDump();
    auto infos = e.Infos();
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[1]->unique, UnitAddress(1));
    // The cable from eu1 to s9 must not make s9 or s9a part of unit 1, so its list still ends
    // after its own primary.
    EXPECT_EQ(infos[1]->expanderInfoList->next, nullptr);
    // 24 is the enclosure model that expander model 17 (EU09) maps to. The failure drops that
    // enclosure only, and the enumeration itself still returns 0.
    EXPECT_NE(WaitForSyslog("VEXOEnclosureInfoInit() failed. encID:24").priority, -1);
}

TEST_F(EnclosureList, SecondaryExpanders) {
    // the 60-bay head unit: three secondary expanders behind its adapter serve its bays
    SetHardware("HU08");
    LayOut(
        "host host0 board=VEXOHBA-A address=0x500605b000c10000\n"
        "expander l address=0x5001c45000c1003f vendor=\"AIC 12G\" product=\"4U60: Edge-L\" "
        "rev=0100 serial=P7N0000000071 phys=28\n"
        "expander c address=0x5001c45000c2003f vendor=\"AIC 12G\" product=\"4U60: Edge-C\" "
        "rev=0100 serial=P7N0000000072 phys=28\n"
        "expander r address=0x5001c45000c3003f vendor=\"AIC 12G\" product=\"4U60: Edge-R\" "
        "rev=0100 serial=P7N0000000073 phys=28\n"
        "link host0:0-1 l:0-1\n"
        "link host0:2-3 c:0-1\n"
        "link host0:4-5 r:0-1\n"
        "disk sas5 at=l:4 address=0x5000c50000c10001\n"
        "disk sas6 at=c:4 address=0x5000c50000c20001\n"
        "disk sas7 at=r:23 address=0x5000c50000c30001\n");
    Enum e;
    ASSERT_EQ(e.rc, 0) << SyslogDump();
    auto infos = e.Infos();
    ASSERT_EQ(infos.size(), 1u);
    const ENC_INFO *head = infos[0];
    EXPECT_EQ(head->modelId, 14);
    EXPECT_EQ(head->handlerKind, 0);
    EXPECT_EQ(head->unique, 0x500605b000c10000ULL);
    std::vector<int> models;
    for (auto *x = head->expanderInfoList; x != nullptr; x = x->next) {
        // None of the three is a master, so they cannot form enclosures of their own; they are
        // attached to the head, whose identity is the adapter's address.
        EXPECT_EQ(x->isMaster, 0);
        models.push_back(x->expanderModelId);
    }
    EXPECT_EQ(models, (std::vector<int>{11, 12, 13}));
    // A bay depends on the expander as well as the phy: phy 4 is bay 0 behind the first expander
    // and bay 20 behind the second. Phy 23 of the third is bay 59, the last of the 60.
    EXPECT_EQ(head->disks[0], 5);
    EXPECT_EQ(head->disks[20], 6);
    EXPECT_EQ(head->disks[59], 7);
    EXPECT_EQ(e.head->linkError, 0) << SyslogDump();

    // a secondary expander behind a unit's primary joins that unit
    SetHardware("HU09");
    LayOut(ChainConf(1) +
           "expander s address=0x5001c45000f1003f vendor=Vexotron product=HU18_S1 rev=0100 "
           "serial=P7N0000000081 phys=36\n"
           "link eu1:20-23 s:0-3\n");
    Enum u;
    ASSERT_EQ(u.rc, 0) << SyslogDump();
    ASSERT_EQ(u.Infos().size(), 2u);
    const ENC_EXPANDER_INFO *x = u.Infos()[1]->expanderInfoList;
    // The primary stays first in the list and the secondary follows it. Expander model 14 belongs
    // to enclosure model 22 and has no spec, but neither keeps it from joining: what counts is the
    // primary it is cabled to.
    ASSERT_NE(x->next, nullptr);
    EXPECT_EQ(x->next->isMaster, 0);
    EXPECT_EQ(x->next->expanderModelId, 14);
    EXPECT_EQ(x->next->sasAddress, 0x5001c45000f1003fULL);
}

TEST_F(EnclosureList, EachPathIsAnEnclosureWithoutMultipathSupport) {
    SetHardware("HU10");
    LayOut(kDualPathConf);
    Enum e;
    ASSERT_EQ(e.rc, 0) << SyslogDump();
    // Two units, each seen through two adapters, give four records, and the head makes five. With
    // multipath support the same layout gives three.
    EXPECT_EQ(e.Infos().size(), 5u);
}

TEST_F(EnclosureList, ChainLongerThanItsLimitIsStillEnumerated) {
    LayOut(ChainConf(6));
    Enum e;
    ASSERT_EQ(e.rc, 0) << SyslogDump();
    // Six units and the head make seven, in the list and in the walk over the links alike. The
    // limit is applied when the list is put in cabling order, not here.
    EXPECT_EQ(e.Infos().size(), 7u);
    EXPECT_EQ(e.Chain().size(), 7u);
}

TEST_F(EnclosureList, SysfsEntriesFromABrokenDriver) {
    LayOut(ChainConf(2));
    // an address without its "0x": the unit's expander cannot be described, which fails the
    // enumeration rather than give it another unit's address
    std::string addr = "/sys/class/sas_device/expander-3:1/sas_address";
    WriteFile(addr, "5001c45000020003f\n");
    {
        Enum e;
        EXPECT_EQ(e.rc, -1);
        EXPECT_EQ(e.head, nullptr);
        EXPECT_NE(WaitForSyslog("Enum master expander enclosure failed.").priority, -1);
    }
    LayOut(ChainConf(2));
    // a product string longer than its field: the expander is of no known model and left out
    WriteFile("/sys/class/sas_expander/expander-3:1/vendor_id", std::string(70, 'V') + "\n");
    {
        Enum e;
        ASSERT_EQ(e.rc, 0) << SyslogDump();
        // Only the vendor file is spoiled, but the model is looked up by vendor and product joined
        // as "vendor-product", so the joined string is what overflows. The head and the first unit
        // remain.
        EXPECT_EQ(e.Infos().size(), 2u);
        EXPECT_NE(WaitForSyslog("Product string of expander-3:1 is longer than 63 bytes").priority,
                  -1);
    }
    LayOut(ChainConf(2));
    // a missing node of the enclosure-services device is made from the kernel's numbers
    Enum first;
    ASSERT_EQ(first.rc, 0);
    std::string node = "/dev/" + std::string(first.Infos()[2]->expanderInfoList->devNode);
    // The device number has to be recorded before the node is removed; it is what the recreated
    // node is compared with.
    struct stat before;
    ASSERT_EQ(stat(node.c_str(), &before), 0);
    ASSERT_EQ(unlink(node.c_str()), 0);
    Enum again;
    ASSERT_EQ(again.rc, 0);
    struct stat after;
    ASSERT_EQ(stat(node.c_str(), &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    // The mask drops the file type bits, which S_ISCHR has already checked, and leaves the
    // permissions.
    EXPECT_EQ(after.st_mode & 07777, 0644u);
}

TEST(EnclosureTables, SpecsAndIdentification) {
    // These numbers have no spec, though some of them are still in use: expander models map to 22
    // and 24, and the head HU16 is of model 27. Code that has a model number must therefore still
    // expect the spec lookup to fail.
    for (int model : {0, 18, 21, 22, 24, 27}) {
        ENC_MODEL_SPEC *s = nullptr;
        EXPECT_EQ(VEXOEnclosureModelSpecGet(model, &s), -1) << model;
    }
    ENC_MODEL_SPEC *s = nullptr;
    ASSERT_EQ(VEXOEnclosureModelSpecGet(3, &s), 0);
    EXPECT_EQ(s->diskMax, 12);
    // Packs five small fields into one decimal number so that a single comparison covers them: 8,
    // 4, 1, 2 and 1 give 84121.
    EXPECT_EQ(s->c1 * 10000 + s->c2 * 1000 + s->c3 * 100 + s->c4 * 10 + s->c5, 84121);
    // The caller owns the spec. An enclosure spec is released with plain free(), an expander spec
    // with its own function.
    std::free(s);
    for (int model : {0, 14, 17, 20, 23}) {
        ENC_EXPANDER_SPEC *x = nullptr;
        EXPECT_EQ(VEXOEnclosureExpanderSpecGet(model, &x), -1) << model;
    }
    ENC_EXPANDER_SPEC *x = nullptr;
    ASSERT_EQ(VEXOEnclosureExpanderSpecGet(8, &x), 0);
    EXPECT_EQ(x->targetVersion, 0x209u);
    EXPECT_EQ(x->phyCount, 36);
    // Usage codes of phys 24-35, each the bay number plus 7. Phy 27 is entry 3 with code 7, hence
    // bay 0, which is what slotPhys[0] says in the other direction.
    const int bays[] = {16, 11, 15, 7, 17, 10, 14, 18, 12, 8, 13, 9};
    for (int phy = 0; phy < 36; ++phy) {
        int want = phy < 16 ? 6 : phy < 20 ? 1 : phy < 24 ? 2 : bays[phy - 24];
        EXPECT_EQ(x->phyUsage[phy], want) << phy;
        EXPECT_EQ(VEXOEnclosureExpanderPhyMapping(8, phy), want);
    }
    EXPECT_EQ(x->slotPhys[0], 27);
    EXPECT_EQ(x->portLabels[0], 1);
    EXPECT_EQ(x->portLabels[1], 2);
    VEXOEnclosureExpanderSpecFree(x);
    // 36 is one past the last phy of this model; both ends of the range are refused instead of
    // read from the table.
    EXPECT_EQ(VEXOEnclosureExpanderPhyMapping(8, 36), -1);
    EXPECT_EQ(VEXOEnclosureExpanderPhyMapping(8, -1), -1);
    EXPECT_EQ(VEXOEnclosureDirectHostPhyMapping(1, 0), 23);
    // every expander spec agrees with the enclosure model it belongs to
    for (int model = 1; model <= 22; ++model) {
        ENC_EXPANDER_SPEC *e = nullptr;
        ENC_MODEL_SPEC *m = nullptr;
        if (VEXOEnclosureExpanderSpecGet(model, &e) != 0) {
            continue;
        }
        ASSERT_EQ(VEXOEnclosureModelSpecGet(VEXOEnclosureModelIdOfExpander(model), &m), 0) << model;
        // Port and disk counts are compared for external units only. In a head several expanders
        // can share the bays, as models 11 to 13 do in enclosure model 14, so one of them need not
        // match the whole.
        if (e->isInternal == 0) {
            EXPECT_EQ(e->diskCount, m->diskMax) << model;
            EXPECT_EQ(e->widePortNumber, m->widePortNumber) << model;
        }
        for (int phy = 0; phy < e->phyCount; ++phy) {
            int c = e->phyUsage[phy];
            // The allowed codes are 6, a port number from 1 up, 7 plus a bay, or 68 plus a cache
            // slot. With 12 bays, for example, codes 7 to 18 are valid; even 60 bays end at 66,
            // below the cache range.
            EXPECT_TRUE(c == 6 || (c >= 1 && c <= e->widePortNumber) ||
                        (c >= 7 && c - 7 < m->diskMax) || (c >= 68 && c - 68 < m->cacheMax))
                << model << " phy " << phy;
        }
        std::free(m);
        VEXOEnclosureExpanderSpecFree(e);
    }

    // `primary` is the result of the lookup that ignores secondary expanders, `any` that of the
    // lookup that takes both; 0 means not recognised. A known name may be followed by more text,
    // as in "EU04-rev2", but must be there in full: "EU07" does not match "EU07X". "EU09_S1" must
    // give 18 or 0, never the 17 of the shorter name it starts with.
    struct Case {
        const char *product;
        int primary, any;
    } cases[] = {
        {"Vexotron-EU04", 8, 8},
        {"Vexotron-EU04-rev2", 8, 8},
        {"Vexotron-EU09", 17, 17},
        {"Vexotron-EU09_S1", 0, 18},
        {"Vexotron-HU18_S3", 0, 16},
        {"AIC 12G-4U60: Edge-C", 0, 12},
        {"Vexotron-EU07X", 21, 21},
        {"Vexotron-EU07", 0, 0},
        {"Vexotron-HU02", 0, 0},
        {"Vexotron-EU0", 0, 0},
        {"", 0, 0},
    };
    // Must be written before the loop, because the result for "Vexotron-HU02" depends on the head:
    // it is 0 under HU09 but a model under the three heads tried below.
    WriteFile("/proc/sys/kernel/vexo_hw_version", "HU09\n");
    for (const Case &c : cases) {
        EXPECT_EQ(VEXOEnclosureExpanderModelIdGet(c.product), c.primary) << c.product;
        EXPECT_EQ(VEXOEnclosureExpanderModelIdAnyGet(c.product), c.any) << c.product;
    }
    // the shared internal expander takes the model of the head unit it sits in
    for (auto [hw, model] : {std::pair{"HU02", 4}, {"HU03", 5}, {"HU04", 7}}) {
        WriteFile("/proc/sys/kernel/vexo_hw_version", std::string(hw) + "\n");
        EXPECT_EQ(VEXOEnclosureExpanderModelIdGet("Vexotron-HU02"), model) << hw;
    }
    // The loop above leaves HU04 in the file. That head is identified by its own expander, and
    // this lookup gives 0 for it.
    EXPECT_EQ(VEXOEnclosureHeadModelIdGet(), 0);
    WriteFile("/proc/sys/kernel/vexo_hw_version", "HU16\n");
    EXPECT_EQ(VEXOEnclosureHeadModelIdGet(), 27);
    // Entry i belongs to expander model i + 1, so several expanders can share an enclosure: 11 to
    // 13 give 14, and 14 to 16 give 22. Numbers outside 1 to 22 give 0.
    const int map[] = {1,  2,  3,  4,  5,  6,  7,  9,  10, 11, 14,
                       14, 14, 22, 22, 22, 24, 24, 24, 24, 25, 26};
    for (int i = 0; i < 22; ++i) {
        EXPECT_EQ(VEXOEnclosureModelIdOfExpander(i + 1), map[i]);
    }
    EXPECT_EQ(VEXOEnclosureModelIdOfExpander(0), 0);
    EXPECT_EQ(VEXOEnclosureModelIdOfExpander(23), 0);
}

TEST(EnclosureTables, SasAddressFiles) {
    // The prefix is required in either case, the newline is optional, and at most 16 digits fit
    // the 64-bit value. On failure the expected value is the 0 set before the call, so a part
    // already parsed, such as the 0x12 of "0x12 34", must not reach the caller.
    struct Case {
        const char *text;
        int rc;
        unsigned long long value;
    } cases[] = {
        {"0x5001c45000a1003f\n", 0, 0x5001c45000a1003fULL},
        {"0X1f", 0, 0x1f},
        {"5001c45000a1003f\n", -1, 0},
        {"0x\n", -1, 0},
        {"0x5001c45000a1003f0\n", -1, 0},
        {"0xzz\n", -1, 0},
        {"0x12 34\n", -1, 0},
        {"", -1, 0},
    };
    for (const Case &c : cases) {
        WriteFile("/tmp/sas_address", c.text);
        unsigned long long v = 0;
        EXPECT_EQ(VEXOEnclosureSASAddressGet("/tmp/sas_address", &v), c.rc) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    unsigned long long v = 0;
    EXPECT_EQ(VEXOEnclosureSASAddressGet("/tmp/no-such-address", &v), -1);
    // Room for seven characters and the terminator. Trailing blanks and the newline are stripped
    // from "0209", while the eight characters of "02090209" do not fit and fail the call instead
    // of being cut short.
    char buf[8];
    WriteFile("/tmp/line", "0209  \n");
    EXPECT_EQ(VEXOEnclosureFileContentGet("/tmp/line", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "0209");
    WriteFile("/tmp/line", "02090209\n");
    EXPECT_EQ(VEXOEnclosureFileContentGet("/tmp/line", buf, sizeof buf), -1);
}

}  // namespace
