// The enclosure list in cabling order over simulated SAS hardware: the dual-link walk of the
// usual head units with its unit checks (model family, blocked combinations, board location,
// firmware, downstream links, the chain limit), the banana-split walk, the dual chains of a
// head of model 5, and the board location read from the enclosure services pages.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enclosure/enclosure.h"
#include "enclosure/enclosure_order.h"
#include "tests/enclosure/sas_fixture.h"
#include "tests/support/sandbox.h"
#include "tests/support/sas_sim.h"

using namespace vexotest;

namespace {

// The ordered list of the simulated hardware, freed at the end of the scope.
struct Ordered {
    ENC_LIST *head = nullptr;
    int valid = -1;
    int rc = VEXOEnclosureEnumByValidLink(&head, &valid);
    ~Ordered() { VEXOEnclosureListFree(head); }
    std::vector<unsigned long long> Order() const { return ListUniques(head); }
};

// `conf` with the setting `extra` added to the line of expander `label`.
std::string With(std::string conf, const std::string &label, const std::string &extra) {
    size_t at = conf.find("expander " + label + " ");
    EXPECT_NE(at, std::string::npos) << label;
    conf.insert(conf.find('\n', at), " " + extra);
    return conf;
}

std::string Expander(const std::string &label, unsigned long long address,
                     const std::string &product, int phys, const std::string &rev = "0209") {
    char serial[32];
    std::snprintf(serial, sizeof serial, "P7N%010llx", address & 0xffffffffffULL);
    return "expander " + label + " address=" + Hex(address) +
           " vendor=Vexotron product=" + product + " rev=" + rev + " serial=" + serial +
           " phys=" + std::to_string(phys) + " slots=12\n";
}

// A head unit HU09 and units of the given products in one chain (36-phy units: in port on
// phys 16-19, out port on 20-23; 28-phy units: in port on 0-3, out port on 4-7).
std::string HeadHU09With(const std::vector<std::string> &products) {
    std::string c =
        "host host0 board=SAS9300-8i_1 address=0x500605b000a10000\n"
        "host host3 board=SAS9300-8e_0 address=0x500605b000a40000\n";
    std::string out = "host3:0-3";
    for (size_t i = 0; i < products.size(); ++i) {
        std::string label = "eu" + std::to_string(i + 1);
        bool small = products[i] == "EU01" || products[i] == "EU02" || products[i] == "EU03";
        c += Expander(label, UnitAddress(static_cast<int>(i) + 1), products[i], small ? 28 : 36);
        c += "link " + out + " " + label + (small ? ":0-3\n" : ":16-19\n");
        out = label + (small ? ":4-7" : ":20-23");
    }
    return c;
}

constexpr unsigned long long kHeadExpander = 0x5001c45000c0003fULL;
constexpr unsigned long long kEvalHost0 = 0x500605b000c10000ULL;
constexpr unsigned long long kEvalHost1 = 0x500605b000c20000ULL;

// A head unit whose own expander (product `head`, 28 phys: in port on phys 0-3 from an
// adapter of no known model, out port on 4-7) heads the chain.
std::string ExpanderHead(const std::string &head) {
    return "host host0 board=\"Eval Board\" address=" + Hex(kEvalHost0) + "\n" + "host host1 " +
           "board=\"Eval Board\" address=" + Hex(kEvalHost1) + "\n" +
           Expander("hd", kHeadExpander, head, 28, "0100") + "link host0:0-3 hd:0-3\n";
}

class EnclosureOrder : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteCapabilities({{"sas_enclosure_max", "16"}});
        SetHardware("HU09");
        ClearSyslog();
    }
};

TEST_F(EnclosureOrder, DualLinkFollowsTheCablingNotTheDiscoveryOrder) {
    // twelve units: expander-3:10 and -3:11 are discovered (in glob order) before expander-3:2
    LayOut(ChainConf(12));
    Enum e;
    ASSERT_EQ(e.rc, 0);
    ASSERT_NE(e.Infos()[3]->unique, UnitAddress(3)) << "the discovery order is the chain order";

    Ordered o;
    ASSERT_EQ(o.rc, 0) << SyslogDump();
    EXPECT_EQ(o.valid, 1);
    std::vector<unsigned long long> want = {kFirstHostAddress};
    for (int i = 1; i <= 12; ++i) {
        want.push_back(UnitAddress(i));
    }
    EXPECT_EQ(o.Order(), want);
    for (const ENC_LIST *n = o.head; n != nullptr; n = n->next) {
        for (int p = 0; p < n->info->widePortNumber; ++p) {
            EXPECT_EQ(n->info->ports[p].linkValid, 1) << std::hex << n->info->unique;
        }
    }
}

TEST_F(EnclosureOrder, UnitsThatEndTheWalk) {
    struct Case {
        const char *name;
        std::string conf;
        std::string hardware;
        size_t kept;  // enclosures in the ordered list, the head included
        int valid;    // -1: left as it was
        const char *logged;
    };
    const std::string twoUnits = ChainConf(2);
    const Case cases[] = {
        {"other firmware stops the list before the unit", ChainConf(3, {"0209", "0208", "0209"}),
         "HU09", 2, -1, "Enclosure 5001c4500002003f runs other firmware"},
        {"a unit on its second board", With(twoUnits, "eu2", "board=2"), "HU09", 2, 0,
         "Enclosure 5001c4500002003f is cabled through its board 2"},
        {"the chain limit", ChainConf(6), "HU09", 5, -1, nullptr},
        {"model 11 only behind HU11 and HU14", HeadHU09With({"EU06"}), "HU09", 1, -1,
         "Enclosure 5001c4500001003f of model 11 is not supported behind HU09"},
        {"another family after the first unit", HeadHU09With({"EU04", "EU05", "EU01"}), "HU09", 3,
         0, "Enclosure 5001c4500003003f of model 2 does not fit a chain of model 9"},
        {"an out port cabled to an out port",
         ChainConf(1) + Expander("eu2", UnitAddress(2), "EU04", 36) + "link eu1:20-23 eu2:20-23\n",
         "HU09", 2, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteCapabilities({{"sas_enclosure_max", "4"}});
        SetHardware(c.hardware);
        LayOut(c.conf);
        ClearSyslog();
        Enum e;
        ASSERT_EQ(e.rc, 0) << SyslogDump();
        const size_t total = e.Infos().size();
        ENC_LIST *ordered = nullptr;
        int valid = 7;
        EXPECT_EQ(VEXOEnclosureListSortedDualLinkGet(&e.head, &ordered, &valid, 0), 0)
            << SyslogDump();
        std::vector<unsigned long long> got = ListUniques(ordered);
        EXPECT_EQ(got.size(), c.kept);
        for (size_t i = 1; i < got.size(); ++i) {
            EXPECT_EQ(got[i], UnitAddress(static_cast<int>(i)));
        }
        EXPECT_EQ(valid, c.valid < 0 ? 7 : c.valid);
        if (c.logged != nullptr) {
            EXPECT_TRUE(Logged(c.logged)) << SyslogDump();
        }
        // the units left out stay in the enumerated list for the caller to free
        EXPECT_EQ(ListUniques(e.head).size(), total - got.size());
        if (std::string(c.name) == "a unit on its second board") {
            EXPECT_EQ(ordered->next->info->ports[1].linkValid, 0);  // the link to that unit
        }
        if (std::string(c.name) == "an out port cabled to an out port") {
            EXPECT_EQ(ordered->next->info->ports[1].linkValid, 0);
        }
        VEXOEnclosureListFree(ordered);
    }
}

TEST_F(EnclosureOrder, BoardLocationCheckSkippedWithTheMarkerOrBehindOtherHeads) {
    LayOut(With(ChainConf(2), "eu2", "board=2"));
    MakeDirs(VEXO_SAS_RUN_DIR);
    WriteFile(ENC_NO_CHECK_LOC_FILE, "");
    {
        Ordered o;
        ASSERT_EQ(o.rc, 0) << SyslogDump();
        EXPECT_EQ(o.Order().size(), 3u);
        EXPECT_EQ(o.valid, 1);
        EXPECT_TRUE(Logged("Skip board location check"));
    }
    std::remove(ENC_NO_CHECK_LOC_FILE);
    {
        Ordered o;
        EXPECT_EQ(o.Order().size(), 2u);
        EXPECT_EQ(o.valid, 0);
    }
    // HU11 does not check board locations; its units are of model 11
    SetHardware("HU11");
    LayOut("host host0 board=VEXOHBA-B address=0x500605b000a10000\n" +
           With(Expander("eu1", UnitAddress(1), "EU06", 36), "eu1", "board=2") +
           "link host0:4-7 eu1:16-19\n");
    Ordered o;
    ASSERT_EQ(o.rc, 0) << SyslogDump();
    EXPECT_EQ(o.Order(), (std::vector<unsigned long long>{kFirstHostAddress, UnitAddress(1)}));
    EXPECT_EQ(o.valid, 1);
}

TEST_F(EnclosureOrder, BlockedModelsBehindTheirHeads) {
    // HU11 and HU14 take model 11 only
    SetHardware("HU11");
    LayOut("host host0 board=VEXOHBA-B address=0x500605b000a10000\n" +
           Expander("eu1", UnitAddress(1), "EU04", 36) + "link host0:4-7 eu1:16-19\n");
    {
        Ordered o;
        ASSERT_EQ(o.rc, 0) << SyslogDump();
        EXPECT_EQ(o.Order(), std::vector<unsigned long long>{kFirstHostAddress});
    }
    // behind a head of model 4 ("HU02" with its own expander), model 2 is refused; behind HU09
    // it is taken
    SetHardware("HU02");
    LayOut(ExpanderHead("HU02") + Expander("eu1", UnitAddress(1), "EU01", 28) +
           "link hd:4-7 eu1:0-3\n");
    {
        Ordered o;
        ASSERT_EQ(o.rc, 0) << SyslogDump();
        ASSERT_NE(o.head, nullptr);
        EXPECT_EQ(o.head->info->modelId, 4);
        EXPECT_EQ(o.Order(), std::vector<unsigned long long>{kHeadExpander});
        EXPECT_TRUE(Logged("of model 2 is not supported behind HU02"));
    }
    SetHardware("HU09");
    LayOut(HeadHU09With({"EU01"}));
    Ordered o;
    ASSERT_EQ(o.rc, 0) << SyslogDump();
    EXPECT_EQ(o.Order(), (std::vector<unsigned long long>{kFirstHostAddress, UnitAddress(1)}));
    EXPECT_EQ(o.valid, 1);
}

TEST_F(EnclosureOrder, BananaSplitKeepsTheBoardOfTheChainHead) {
    // a head of model 7 ("HU04", its own expander) and two units of model 3
    SetHardware("HU04");
    std::string conf = ExpanderHead("HU04") + Expander("eu1", UnitAddress(1), "EU02", 28) +
                       Expander("eu2", UnitAddress(2), "EU02", 28) +
                       "link hd:4-7 eu1:0-3\nlink eu1:4-7 eu2:0-3\n";
    LayOut(conf);
    {
        Ordered o;
        ASSERT_EQ(o.rc, 0) << SyslogDump();
        EXPECT_EQ(o.Order(),
                  (std::vector<unsigned long long>{kHeadExpander, UnitAddress(1), UnitAddress(2)}));
        EXPECT_EQ(o.valid, 1);
    }
    LayOut(With(conf, "eu2", "board=2"));
    Ordered o;
    ASSERT_EQ(o.rc, 0) << SyslogDump();
    EXPECT_EQ(o.Order(), (std::vector<unsigned long long>{kHeadExpander, UnitAddress(1)}));
    EXPECT_EQ(o.valid, 0);
    EXPECT_EQ(o.head->next->info->ports[1].linkValid, 0);
    EXPECT_EQ(o.head->next->info->ports[0].linkValid, 1);
}

TEST_F(EnclosureOrder, DualChainOfAHeadOfModel5) {
    // the head's own expander with one unit behind it; the second adapter's chain of two units
    SetHardware("HU03");
    auto dualChain = [](const std::string &secondLink) {
        return ExpanderHead("HU03") + Expander("eu1", UnitAddress(1), "EU04", 36) +
               Expander("eu2", UnitAddress(2), "EU04", 36) +
               Expander("eu3", UnitAddress(3), "EU04", 36) +
               "link hd:4-7 eu1:16-19\nlink host1:0-3 eu2:16-19\nlink " + secondLink + "\n";
    };
    LayOut(dualChain("eu2:20-23 eu3:16-19"));
    {
        Ordered o;
        ASSERT_EQ(o.rc, 0) << SyslogDump();
        EXPECT_EQ(o.head->info->modelId, 5);
        EXPECT_EQ(o.Order(), (std::vector<unsigned long long>{kHeadExpander, UnitAddress(1),
                                                              UnitAddress(2), UnitAddress(3)}));
        EXPECT_EQ(o.valid, 1);
    }
    // an invalid second chain makes the whole cabling invalid
    LayOut(dualChain("eu2:20-23 eu3:20-23"));
    Ordered o;
    ASSERT_EQ(o.rc, 0) << SyslogDump();
    EXPECT_EQ(o.Order(),
              (std::vector<unsigned long long>{kHeadExpander, UnitAddress(1), UnitAddress(2)}));
    EXPECT_EQ(o.valid, 0);
}

TEST_F(EnclosureOrder, DualChainEndsAtAnEnclosureOfTheFirstChain) {
    // a four-port unit behind the head's out port and, on its second in port, on the second
    // adapter: both adapters see it, and the second chain meets it again
    SetHardware("HU03");
    LayOut(ExpanderHead("HU03") + Expander("eu1", UnitAddress(1), "EU03", 28) +
           "link hd:4-7 eu1:0-3\nlink host1:0-3 eu1:8-11\n");
    Enum e;
    ASSERT_EQ(e.rc, 0);
    ASSERT_GE(e.Infos().size(), 3u) << "both adapters see the unit";
    Ordered o;
    ASSERT_EQ(o.rc, 0) << SyslogDump();
    EXPECT_EQ(o.Order(), (std::vector<unsigned long long>{kHeadExpander, UnitAddress(1)}));
    EXPECT_TRUE(
        Logged("find same enclosure 5001c4500001003f in first chain, probably "
               "unsupported topology"));
}

TEST_F(EnclosureOrder, FailuresFreeTheListAndSayWhy) {
    // a unit that cannot tell its board location
    LayOut(ChainConf(2));
    SasFault("eu2", "ses", "errno 5");
    {
        Ordered o;
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.head, nullptr);
        EXPECT_TRUE(Logged("Fail to get enclosure board location : 5001c4500002003f."));
        EXPECT_TRUE(Logged("Fail to check is invalid board location"));
        EXPECT_TRUE(Logged("Fail to VEXOEnclosureListSort()"));
    }
    // a chain head of a model without an ordering: a unit cabled straight to an unknown adapter
    LayOut("host host0 board=\"Eval Board\" address=" + Hex(kEvalHost0) + "\n" +
           Expander("eu1", UnitAddress(1), "EU04", 36) + "link host0:0-3 eu1:16-19\n");
    {
        Ordered o;
        EXPECT_EQ(o.rc, -1);
        EXPECT_TRUE(Logged("Unknown model id as head 9"));
    }
    // no chain limit
    WriteCapabilities({{"sas_enclosure_max", ""}});
    LayOut(ChainConf(1));
    Ordered o;
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.head, nullptr);

    int valid = 0;
    EXPECT_EQ(VEXOEnclosureEnumByValidLink(nullptr, &valid), -1);
    EXPECT_TRUE(Logged("Error parameter for VEXOEnclosureEnumByValidLink()."));
    ENC_LIST *list = nullptr;
    EXPECT_EQ(VEXOEnclosureListSortedDualLinkGet(&list, &list, &valid, 2), -1);
    EXPECT_TRUE(Logged("Error parameter for VEXOEnclosureListSortedDualLinkGet()"));
}

TEST_F(EnclosureOrder, ListAdd) {
    ENC_LIST *a = nullptr;
    ENC_LIST *b = nullptr;
    ASSERT_EQ(VEXOEnclosureListInit(&a), 0);
    ASSERT_EQ(VEXOEnclosureListInit(&b), 0);
    ENC_LIST *list = nullptr;
    EXPECT_EQ(VEXOEnclosureListAdd(&list, a), 0);
    EXPECT_EQ(VEXOEnclosureListAdd(&list, b), 0);
    EXPECT_EQ(list, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(VEXOEnclosureListAdd(&list, a), -1);  // would close a ring
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(VEXOEnclosureListAdd(nullptr, a), -1);
    EXPECT_EQ(VEXOEnclosureListAdd(&list, nullptr), -1);
    EXPECT_TRUE(Logged("Error parameter for VEXOEnclosureListAdd()"));
    VEXOEnclosureListFree(list);
}

TEST_F(EnclosureOrder, BoardLocationFromTheControllerElectronics) {
    LayOut(With(With(ChainConf(3), "eu1", "board=1"), "eu2", "board=2"));
    Enum e;
    ASSERT_EQ(e.rc, 0);
    auto infos = e.Infos();
    int loc = 0;
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(VEXOEnclosureBoardLocGet(infos[i], &loc), 0) << SyslogDump();
        EXPECT_EQ(loc, i == 2 ? 2 : 1);  // the third lists no controller electronics
    }
    // controller electronics of which none reports
    std::string status = SasStatusFile("eu2");
    status[status.size() - 2] = 0;  // byte 2 of the last element
    WriteFile(SasDir("eu2") + "/status", status);
    EXPECT_EQ(VEXOEnclosureBoardLocGet(infos[2], &loc), -1);
    EXPECT_TRUE(Logged("VEXOSESBoardLocGet() failed."));
    // the head unit's bays have no enclosure services
    EXPECT_EQ(VEXOEnclosureBoardLocGet(infos[0], &loc), -1);
    EXPECT_TRUE(Logged("VEXOEnclosureHandlerSelect() failed."));
}

}  // namespace
