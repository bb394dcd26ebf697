// DISCOVER LIST through our SMP initiator to the simulated expanders: the phys of a chained
// unit as cabled, vacant and virtual phys left out, and every kind of bad answer.
// Sandbox profile: sas-chain
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enclosure/ses.h"
#include "enclosure/smp_initiator.h"
#include "tests/support/sandbox.h"
#include "tests/support/sas_sim.h"

using namespace vexotest;

namespace {

// What `run` writes to standard error.
std::string StandardError(const std::function<void()> &run) {
    // Flushed before descriptor 2 is swapped, so that text already buffered goes to the real
    // stderr and not into the capture.
    std::fflush(stderr);
    int saved = dup(2);
    int fd = open("/tmp/stderr.capture", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Swapping the descriptor itself catches what the process writes to it, through stdio or
    // directly. `saved` is the way back and has to be taken first.
    dup2(fd, 2);
    run();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    return ReadFile("/tmp/stderr.capture");
}

// A copy of the checked fields, so that the results can be used after the library's list has been
// freed.
struct PhyRecord {
    int phy;
    int type;
    uint64_t address;
    int attachedPhy;
};

std::vector<PhyRecord> Records(const SMP_PHY_INFO *list) {
    std::vector<PhyRecord> out;
    for (; list != nullptr; list = list->next) {
        out.push_back(
            {list->phy, list->attachedDeviceType, list->attachedSASAddress, list->attachedPhy});
    }
    return out;
}

std::vector<PhyRecord> Enum(const std::string &unit, int expected = 0) {
    // Starts as an address that is not valid, so the walk in Records goes wrong unless the call
    // sets the pointer itself, to null when it fails.
    SMP_PHY_INFO *list = reinterpret_cast<SMP_PHY_INFO *>(1);
    int rc = VEXOSMPExpanderPhyEnum(SasAddress(unit), &list);
    EXPECT_EQ(rc, expected);
    std::vector<PhyRecord> records = Records(list);
    VEXOSMPPhyListFree(list);
    return records;
}

// Tests may rewrite the unit's phy table, so SetUp keeps its text and TearDown writes it back and
// lifts the SMP fault. The `gone` marker is not covered; the test that writes it removes it.
class SmpPhyEnum : public ::testing::Test {
  protected:
    void SetUp() override {
        phys_ = ReadFile(SasDir("eu1") + "/phys");
        SasClearCommands("eu1");
    }
    void TearDown() override {
        SasFault("eu1", "smp", "");
        WriteFile(SasDir("eu1") + "/phys", phys_);
    }
    std::string phys_;
};

}  // namespace

TEST_F(SmpPhyEnum, PhysOfAChainedUnit) {
    std::vector<PhyRecord> phys = Enum("eu1");
    // 36 phys; the enclosure-services device's virtual phy 36 is left out
    ASSERT_EQ(phys.size(), 36u);
    for (int i = 0; i < 36; ++i) {
        EXPECT_EQ(phys[i].phy, i);
    }
    // in port: the host adapter's phys 0-3; out port: the next unit's in port, phys 16-19
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(phys[16 + i].type, SMP_DEVICE_END);
        EXPECT_EQ(phys[16 + i].address, 0x500605b000a40000u);
        EXPECT_EQ(phys[16 + i].attachedPhy, i);
        EXPECT_EQ(phys[20 + i].type, SMP_DEVICE_EXPANDER);
        EXPECT_EQ(phys[20 + i].address, SasAddress("eu2"));
        EXPECT_EQ(phys[20 + i].attachedPhy, 16 + i);
    }
    EXPECT_EQ(phys[27].type, SMP_DEVICE_END);
    EXPECT_EQ(phys[27].address, 0x5000c50000a10001u);
    EXPECT_EQ(phys[0].type, SMP_DEVICE_NONE);
    EXPECT_EQ(phys[0].address, 0u);
    // one request: starting at phy 0, at most 40 short descriptors, all phys
    EXPECT_EQ(SasCount("eu1",
                       "DISCOVER_LIST start=0x00 max=0x28 filter=0x00 type=0x01 -> "
                       "descriptors=37"),
              1);
}

TEST_F(SmpPhyEnum, VacantAbsentAndVirtualPhysAreLeftOut) {
    std::string phys;
    // Of these 45 phys only 0 to 39 come back in the 40 descriptors asked for, so 43 does not
    // count among the vacant ones: 40 - 4 - 1 - 1 = 34.
    for (int i = 0; i < 45; ++i) {
        if (i % 10 == 3) {
            phys += "phy=" + std::to_string(i) + " result=0x16\n";
        } else if (i == 7) {
            phys += "phy=7 result=0x10\n";
        } else if (i == 9) {
            phys += "phy=9 virtual type=1 address=0x5001c45000a1003e\n";
        } else {
            // The decimal digits are read as hex: phy 8 gets 5008, written as 0x5008, which is the
            // address checked at the end.
            phys += "phy=" + std::to_string(i) + " type=1 address=0x" + std::to_string(5000 + i) +
                    " attached=" + std::to_string(i % 4) + "\n";
        }
    }
    WriteFile(SasDir("eu1") + "/phys", phys);
    std::vector<PhyRecord> records = Enum("eu1");
    // 40 descriptors asked for; 3, 13, 23, 33 vacant, 7 absent, 9 virtual
    ASSERT_EQ(records.size(), 34u);
    std::vector<int> numbers;
    for (const auto &r : records) {
        numbers.push_back(r.phy);
    }
    EXPECT_EQ(numbers.front(), 0);
    EXPECT_EQ(numbers[3], 4);
    EXPECT_EQ(numbers[5], 6);
    EXPECT_EQ(numbers[6], 8);
    EXPECT_EQ(numbers.back(), 39);
    EXPECT_EQ(records[6].address, 0x5008u);
}

TEST_F(SmpPhyEnum, BadAnswers) {
    // Result 0x10 fails without a message. For 64 descriptors the answer would need 48 + 64 * 24 =
    // 1584 bytes; the 37 that are there take 936 of its 940.
    const struct {
        const char *fault;
        const char *message;
    } kCases[] = {
        {"result 0x02", "Discover list result: SMP function failed\n"},
        {"result 0x19", "Discover list result: Unknown phy filter\n"},
        {"result 0x10", ""},
        {"frame 0x40", "expected SMP frame response type, got=0x40\n"},
        {"function 0x10", "Expected function code=0x20, got=0x10\n"},
        {"short 3", "response too short, len=3\n"},
        {"descriptors 0x40", "response too short for 64 descriptors, len=940\n"},
        {"transport 1", "smp_send_req transport_error=1\n"},
        {"errno 5", "smp_send_req failed, res=-1\n    try adding '-v' option for more debug\n"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.fault);
        // One fault for one request: the first Enum fails with an empty list, and the second shows
        // that nothing of the failure stays behind.
        SasFault("eu1", "smp", std::string(c.fault) + " count=1");
        std::string err = StandardError([] { EXPECT_TRUE(Enum("eu1", -1).empty()); });
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(Enum("eu1").size(), 36u);  // the next request is answered again
    }
}

TEST_F(SmpPhyEnum, ExpandersThatCannotBeReached) {
    SMP_PHY_INFO *list = nullptr;
    EXPECT_EQ(VEXOSMPExpanderPhyEnum(0x5001c45000a1ffffu, &list), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(VEXOSMPExpanderPhyEnum(SasAddress("eu1"), nullptr), -1);
    WriteFile(SasDir("eu1") + "/gone", "");
    EXPECT_EQ(VEXOSMPExpanderPhyEnum(SasAddress("eu1"), &list), -1);
    EXPECT_EQ(list, nullptr);
    std::remove((SasDir("eu1") + "/gone").c_str());
    // The null result pointer and the missing unit are both refused before a DISCOVER LIST reaches
    // eu1.
    EXPECT_EQ(SasCount("eu1", "DISCOVER_LIST"), 0);
}

// The parser over exact byte strings: nothing is read past the answer.
TEST(SmpDiscoverListParse, AnswersOfEveryLength) {
    // A 48-byte header, whose byte 9 counts the descriptors, and two short descriptors of 24
    // bytes, the first all zero. In the second, the upper half of byte 2 is the device type, so
    // 0x20 is type 2, byte 10 is the attached phy, and bytes 12 to 19 are the big-endian address,
    // so 0x3F in the last byte makes the address 0x3F.
    std::vector<uint8_t> whole(48 + 2 * 24, 0);
    whole[0] = 0x41;
    whole[1] = 0x20;
    whole[9] = 2;
    whole[48 + 24 + 0] = 1;
    whole[48 + 24 + 2] = 0x20;  // an expander
    whole[48 + 24 + 10] = 7;
    whole[48 + 24 + 19] = 0x3F;
    // Each length from 0 to 95 has to be refused with the list still null; only the full 96 bytes
    // parse.
    for (size_t len = 0; len <= whole.size(); ++len) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(len));
        SMP_PHY_INFO *list = nullptr;
        int rc = 0;
        StandardError(
            [&] { rc = VEXOSMPDiscoverListParse(cut.data(), static_cast<int>(len), &list); });
        if (len < whole.size()) {
            EXPECT_EQ(rc, -1) << len;
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_EQ(rc, 0);
        std::vector<PhyRecord> r = Records(list);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[1].phy, 1);
        EXPECT_EQ(r[1].type, SMP_DEVICE_EXPANDER);
        EXPECT_EQ(r[1].attachedPhy, 7);
        EXPECT_EQ(r[1].address, 0x3Fu);
        VEXOSMPPhyListFree(list);
    }
}

TEST(SmpInitiator, OpensTheNodeOfASysfsFolderOrTheNodeItself) {
    const std::string expander = SasPaths("eu2").at(0).expander;
    for (const std::string &name : {"/sys/class/bsg/" + expander, "/dev/bsg/" + expander}) {
        SCOPED_TRACE(name);
        smp_target_obj target;
        ASSERT_EQ(smp_initiator_open(name.c_str(), 0, nullptr, 0, &target, 0), 0);
        EXPECT_EQ(smp_initiator_close(&target), 0);
    }
    smp_target_obj target;
    EXPECT_EQ(smp_initiator_open("/sys/class/bsg/expander-9:9", 0, nullptr, 0, &target, 0), -1);
    // a request the target does not know: answered with "unknown SMP function"
    ASSERT_EQ(smp_initiator_open(("/dev/bsg/" + expander).c_str(), 0, nullptr, 0, &target, 0), 0);
    uint8_t request[8] = {0x40, 0x00};  // REPORT GENERAL
    uint8_t response[64] = {};
    smp_req_resp rr{};
    rr.request_len = sizeof request;
    rr.request = request;
    rr.max_response_len = sizeof response;
    rr.response = response;
    // Success here is about the transport only: the refusal by the target is in the answer, where
    // byte 2 holds the function result.
    ASSERT_EQ(smp_send_req(&target, &rr, 0), 0);
    EXPECT_EQ(rr.transport_err, 0);
    EXPECT_EQ(rr.act_response_len, 8);
    EXPECT_EQ(response[0], 0x41);
    EXPECT_EQ(response[2], 0x01);
    smp_initiator_close(&target);
}
