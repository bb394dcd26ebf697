// Reading and joining the configuration and status pages of a simulated expander, and the
// element changes sent back as the enclosure control page: attempts, retries, answers that are
// short, cut or malformed.
// Sandbox profile: sas-chain
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enclosure/ses.h"
#include "tests/support/sandbox.h"
#include "tests/support/sas_sim.h"

using namespace vexotest;

namespace {

// Drives the library's SES calls against one simulated expander and checks both their results and
// the SCSI commands that reached it. SesPages opens the device itself and hands the descriptor to
// the receive and join calls, with canned pages or sense faults as answers. SesEncCtl passes the
// device path instead, so that one call reads both pages, changes one element and sends the page
// back. The command log, the system log and the element bytes belong to the unit, so a count holds
// only from the last clearing.
constexpr const char *kUnit = "eu1";

std::string Device() {
    return SasPaths(kUnit).at(0).node;
}

// Where the `ordinal`-th (from 1) element of `type` sits in the status page, from the
// expander's element layout ("TYPE COUNT" lines).
size_t ElementOffset(int type, int ordinal) {
    std::istringstream in(ReadFile(SasDir(kUnit) + "/elements"));
    std::string hex;
    int count = 0;
    // Offsets count from the start of the page, whose header takes 8 bytes. With 12 elements of
    // type 0x17 listed first, its element 2 is at 8 + 4 + 4 = 16, and element 1 of a type 0x0E
    // that follows is at 8 + 4 + 48 + 4 = 64.
    size_t offset = 8;
    while (in >> hex >> count) {
        offset += 4;  // the overall element
        if (std::stoi(hex, nullptr, 16) == type) {
            return offset + 4 * static_cast<size_t>(ordinal - 1);
        }
        offset += 4 * static_cast<size_t>(count);
    }
    ADD_FAILURE() << "no element type " << type;
    return 0;
}

// The element's 4 bytes as the expander holds them now.
std::string StatusElement(int type, int ordinal) {
    // The status file starts at the first overall element, without the page header, so the 8 bytes
    // that ElementOffset counts for it come off again.
    return SasStatusFile(kUnit).substr(ElementOffset(type, ordinal) - 8, 4);
}

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) {
        s += static_cast<char>(v);
    }
    return s;
}

class SesPages : public ::testing::Test {
  protected:
    void SetUp() override {
        fd_ = open(Device().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
        SasClearCommands(kUnit);
        ClearSyslog();
    }
    // The fault and the canned pages belong to the unit and not to the fixture, so they would
    // answer the next test too if they stayed.
    void TearDown() override {
        close(fd_);
        SasFault(kUnit, "ses", "");
        std::remove((SasDir(kUnit) + "/page.any").c_str());
        std::remove((SasDir(kUnit) + "/page.01").c_str());
        std::remove((SasDir(kUnit) + "/page.02").c_str());
    }
    // `page` is the page code in two hex digits, or "any", which answers whichever page is asked
    // for.
    void Answer(const std::string &page, const std::string &bytes) {
        WriteFile(SasDir(kUnit) + "/page." + page, bytes);
    }
    int fd_ = -1;
};

}  // namespace

TEST_F(SesPages, ReceiveDiagReadsThePageWithItsLength) {
    uint8_t buf[4096];
    int len = -1;
    ASSERT_EQ(VEXOSESReceiveDiag(fd_, SES_PAGE_CONFIG, buf, sizeof buf, &len), 0);
    EXPECT_EQ(buf[0], SES_PAGE_CONFIG);
    EXPECT_EQ(len, (buf[2] << 8 | buf[3]) + 4);
    // 48 is the 8-byte page header plus one 40-byte descriptor, and each type header adds 4, which
    // gives 84. The length field leaves out the first 4 bytes of the page and so reads 80.
    EXPECT_EQ(len, 48 + 4 * 9);  // one enclosure descriptor, nine types
    EXPECT_EQ(SasCount(kUnit, "RECEIVE_DIAGNOSTIC pcv=1 page=0x01 alloc=4096 -> good"), 1);

    // a page longer than the buffer: cut to the buffer
    ASSERT_EQ(VEXOSESReceiveDiag(fd_, SES_PAGE_CONFIG, buf, 16, &len), 0);
    // A cut page still counts as success: the length is what the buffer holds, not the 84 bytes of
    // the page.
    EXPECT_EQ(len, 16);
    EXPECT_TRUE(Logged("rsp_len > rsp_buff_size. [0x0100 "));
}

TEST_F(SesPages, ReceiveDiagTriesTwentyOneTimes) {
    uint8_t buf[512];
    int len = -1;
    // Without a count the fault stays for each command with opcode 0x1C, so the call uses up its
    // attempts, the first and 20 retries. Sense key 2 (not ready) comes back as sg3_utils category
    // 2.
    SasFault(kUnit, "ses", "sense 0x2 0x04 0x01 op=0x1c");
    EXPECT_EQ(VEXOSESReceiveDiag(fd_, SES_PAGE_ENC_STATUS, buf, sizeof buf, &len), 2);
    EXPECT_EQ(SasCount(kUnit, "RECEIVE_DIAGNOSTIC"), 21);
    EXPECT_EQ(SyslogCountSoFar("Retry sg_ll_receive_diag().[0x8100 "), 20);
    EXPECT_EQ(SyslogCountSoFar("Failed to receive diagnosis"), 1);
    EXPECT_EQ(len, 0);

    // twenty failures, then an answer
    ClearSyslog();
    SasClearCommands(kUnit);
    // With count=20 the fault ends just before the last permitted attempt, so a loop that stopped
    // one round earlier would fail here.
    SasFault(kUnit, "ses", "sense 0x6 0x29 0x00 count=20 op=0x1c");
    EXPECT_EQ(VEXOSESReceiveDiag(fd_, SES_PAGE_ENC_STATUS, buf, sizeof buf, &len), 0);
    EXPECT_EQ(SasCount(kUnit, "RECEIVE_DIAGNOSTIC"), 21);
    EXPECT_EQ(SyslogCountSoFar("Retry sg_ll_receive_diag()."), 20);
    EXPECT_EQ(SyslogCountSoFar("Failed to receive diagnosis"), 0);
    EXPECT_EQ(buf[0], SES_PAGE_ENC_STATUS);
}

TEST_F(SesPages, OtherPagesInTheAnswerAreLoggedAndReturned) {
    uint8_t buf[512];
    int len = -1;
    // Page 0x08 with a length field of 0 is 4 bytes in all. Getting another page than the
    // requested one does not fail the read, so a caller has to look at buf[0] itself.
    Answer("any", Bytes({0x08, 0x05, 0x00, 0x00}));
    EXPECT_EQ(VEXOSESReceiveDiag(fd_, SES_PAGE_ENC_STATUS, buf, sizeof buf, &len), 0);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(buf[1], 0x05);
    EXPECT_TRUE(Logged("Enclosure only supports Short Enclosure. but got 0x8[0x4000 "));

    Answer("any", Bytes({0x09, 0x01, 0x00, 0x00}));
    EXPECT_EQ(VEXOSESReceiveDiag(fd_, SES_PAGE_CONFIG, buf, sizeof buf, &len), 0);
    EXPECT_TRUE(Logged("Response buffer too small. [0x0100 "));

    // the join goes on with what it got, and a short status page holds no descriptors
    SES_ELEMENT_SLOT slots[8] = {};
    uint8_t status[512];
    Answer("any", Bytes({0x08, 0x00, 0x00, 0x00}));
    EXPECT_EQ(VEXOSESProcessJoin(fd_, slots, slots + 8, status, sizeof status), -1);
    EXPECT_EQ(SyslogCountSoFar("Enclosure only supports Short Enclosure."), 2);
    EXPECT_EQ(slots[0].element, nullptr);
}

TEST_F(SesPages, JoinLaysTheStatusElementsOverTheConfiguration) {
    SES_ELEMENT_SLOT slots[40] = {};
    uint8_t status[4096];
    ASSERT_EQ(VEXOSESProcessJoin(fd_, slots, slots + 40, status, sizeof status), 0);
    // array device slots: the overall element, then 12 slots numbered from 0
    EXPECT_EQ(slots[0].elementType, 0);
    // Slots point into the caller's status buffer instead of holding copies, so the buffer has to
    // live as long as the slots are used.
    EXPECT_EQ(slots[0].element, status + 8);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(slots[1 + i].elementType, SES_ELEMENT_ARRAY_DEVICE_SLOT);
        EXPECT_EQ(slots[1 + i].index, i);
        EXPECT_EQ(slots[1 + i].element, status + 8 + 4 * (1 + i));
    }
    // the enclosure element follows its own overall element; the numbering runs on
    EXPECT_EQ(slots[13].elementType, 0);
    EXPECT_EQ(slots[14].elementType, SES_ELEMENT_ENCLOSURE);
    // Only individual elements are numbered, across the types: the 12 device slots took 0 to 11
    // and the overall elements in slots 0 and 13 took none, so this one is 12.
    EXPECT_EQ(slots[14].index, 12);
    // 9 types and 23 elements fill 32 slots; the rest stay empty
    EXPECT_EQ(slots[31].elementType, SES_ELEMENT_VENDOR);
    EXPECT_EQ(slots[32].element, nullptr);
    EXPECT_EQ(std::memcmp(status + 8, SasStatusFile(kUnit).data(), 4 * 32), 0);

    // a shorter table is filled up to its end and no further
    SES_ELEMENT_SLOT few[6] = {};
    ASSERT_EQ(VEXOSESProcessJoin(fd_, few, few + 5, status, sizeof status), 0);
    EXPECT_EQ(few[4].index, 3);
    EXPECT_EQ(few[5].element, nullptr);
}

TEST_F(SesPages, JoinRefusesPagesThatDoNotHoldWhatTheyAnnounce) {
    SES_ELEMENT_SLOT slots[40] = {};
    uint8_t status[4096];
    // the configuration announces more elements than the status page holds
    Answer("02", Bytes({0x02, 0x00, 0x00, 0x0C, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
    // The 16 bytes are the header and two elements of 4 bytes, numbers 0 and 1. Element 2 would
    // start at offset 16.
    EXPECT_EQ(VEXOSESProcessJoin(fd_, slots, slots + 40, status, sizeof status), -1);
    EXPECT_TRUE(Logged("populate: status page of 16 bytes ends before element 2. [0x4000 "));

    // five enclosure descriptors of 255 types each: more than 1024 type headers
    std::string page = Bytes({0x01, 4, 0x00, 0x00, 0, 0, 0, 0});
    // Byte 1 of the page counts secondary subenclosures, so 4 means five descriptors, and 5 * 255
    // = 1275 type headers are announced. None of them is in the page, so the message expected
    // below needs the limit to be checked before the headers are looked for.
    for (int i = 0; i < 5; ++i) {
        std::string d(40, '\0');
        d[2] = static_cast<char>(255);
        // The descriptor's length byte leaves out its first 4 bytes: 36 + 4 = 40.
        d[3] = 36;
        page += d;
    }
    page[2] = static_cast<char>((page.size() - 4) >> 8);
    page[3] = static_cast<char>(page.size() - 4);
    Answer("01", page);
    EXPECT_EQ(VEXOSESProcessJoin(fd_, slots, slots + 40, status, sizeof status), -1);
    EXPECT_TRUE(Logged("populate: too many elements. [0x4000 "));

    // an unreadable configuration page
    SasFault(kUnit, "ses", "sense 0x5 0x24 0x00 op=0x1c");
    EXPECT_EQ(VEXOSESProcessJoin(fd_, slots, slots + 40, status, sizeof status), -1);
    EXPECT_TRUE(Logged("populate: couldn't read config page. [0x8100 "));
}

// The parser over exact byte strings (the buffers end where the answer ends, so a read past it
// is an error of the sanitizer).
TEST(SesConfigTypesParse, MalformedConfigurationPages) {
    std::string descriptor(40, '\0');
    descriptor[2] = 2;  // two type headers
    descriptor[3] = 36;
    // The length field is 0 here, yet the row "whole" is accepted: the parser goes by the size it
    // is given.
    const std::string header = Bytes({0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0});
    const std::string types = Bytes({0x17, 12, 0, 0, 0x0E, 1, 0, 0});
    // Byte 1 of 0 still means one descriptor, so a bare header is refused, and 0xFF calls for 256
    // where one is present. The short descriptor announces 4 + 4 = 8 bytes and one type; it is
    // accepted, with a log line. `count` is compared for accepted pages only.
    const struct {
        const char *what;
        std::string page;
        int result;
        int count;
    } kCases[] = {
        {"whole", header + descriptor + types, 0, 2},
        {"three bytes", Bytes({0x01, 0, 0}), -1, 0},
        {"header only", header, -1, 0},
        {"descriptor cut", header + descriptor.substr(0, 20), -1, 0},
        {"type headers cut", header + descriptor + types.substr(0, 6), -1, 0},
        {"255 secondary subenclosures", Bytes({0x01, 0xFF, 0, 0, 0, 0, 0, 0}) + descriptor, -1, 0},
        {"short descriptor", header + Bytes({0x11, 0, 1, 4, 0, 0, 0, 0}) + types.substr(0, 4), 0,
         1},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> page(c.page.begin(), c.page.end());
        SES_TYPE_INFO out[SES_TYPE_HEADERS_MAX];
        int count = -1;
        int result = VEXOSESConfigTypesParse(page.data(), static_cast<int>(page.size()), out,
                                             SES_TYPE_HEADERS_MAX, &count);
        EXPECT_EQ(result, c.result);
        if (result == 0) {
            EXPECT_EQ(count, c.count);
            EXPECT_EQ(out[0].elementType, 0x17);
        }
    }
    EXPECT_TRUE(Logged("populate: short enc descriptor len=8? [0x4000 "));

    // exactly 1024 type headers is the most that is taken
    std::string page = Bytes({0x01, 4, 0, 0, 0, 0, 0, 0});
    // 4 * 255 + 4 = 1024. The five descriptors come first and the type headers follow together,
    // not each group behind its own descriptor.
    for (int n : {255, 255, 255, 255, 4}) {
        std::string d(40, '\0');
        d[2] = static_cast<char>(n);
        d[3] = 36;
        page += d;
    }
    page += std::string(4 * 1024, '\x17');
    std::vector<uint8_t> bytes(page.begin(), page.end());
    std::vector<SES_TYPE_INFO> out(SES_TYPE_HEADERS_MAX);
    int count = 0;
    EXPECT_EQ(VEXOSESConfigTypesParse(bytes.data(), static_cast<int>(bytes.size()), out.data(),
                                      SES_TYPE_HEADERS_MAX, &count),
              0);
    EXPECT_EQ(count, 1024);
}

namespace {

// The calls under test take a path, so no descriptor is held here. TearDown lifts the fault but
// does not undo changes made to elements.
class SesEncCtl : public ::testing::Test {
  protected:
    void SetUp() override {
        SasClearCommands(kUnit);
        ClearSyslog();
    }
    void TearDown() override { SasFault(kUnit, "ses", ""); }
};

}  // namespace

TEST_F(SesEncCtl, EachOperationChangesItsElementAndSendsTheWholePage) {
    // The order of the rows matters. Power off comes before power on, as asking for the state
    // already set returns 1 and would stop the test. Each LED value replaces the one before, so
    // fault no longer carries the 0x02 of identify. SES_OP_DISPLAY_DEFAULT changes the mode byte
    // from 2 to 1 and keeps the digits of the earlier display row.
    const struct {
        int operation, ordinal, value;
        int type;
        std::string sent;  // the element's bytes in the control page: select, status code off
    } kCases[] = {
        {SES_OP_COOLING_SPEED, 2, 5, 0x03, Bytes({0x80, 0x01, 0x2C, 0x25})},
        {SES_OP_DISK_LED, 1, SES_LED_IDENTIFY, 0x17, Bytes({0x80, 0, 0x02, 0})},
        {SES_OP_DISK_LED, 1, SES_LED_FAULT, 0x17, Bytes({0x80, 0, 0, 0x20})},
        {SES_OP_DISK_LED, 1, SES_LED_DO_NOT_REMOVE, 0x17, Bytes({0x80, 0, 0x40, 0})},
        {SES_OP_DISK_LED, 1, SES_LED_OFF, 0x17, Bytes({0x80, 0, 0, 0})},
        {SES_OP_DISK_POWER, 2, 0, 0x17, Bytes({0x80, 0, 0, 0x10})},
        {SES_OP_DISK_POWER, 2, 1, 0x17, Bytes({0x80, 0, 0, 0})},
        {SES_OP_ENC_FAILURE, 1, 1, 0x0E, Bytes({0x80, 0, 0, 0x02})},
        {SES_OP_ENC_FAILURE, 1, 0, 0x0E, Bytes({0x80, 0, 0, 0})},
        {SES_OP_ALARM, 1, 0, 0x06, Bytes({0x80, 0, 0, 0x40})},
        {SES_OP_DISPLAY_NUMBER, 1, 42, 0x0C, Bytes({0x80, 2, '4', '2'})},
        {SES_OP_COOLING_CLEAR, 1, 9, 0x03, Bytes({0x80, 0x01, 0x2C, 0})},
        {SES_OP_DISPLAY_DEFAULT, 1, 9, 0x0C, Bytes({0x80, 1, '4', '2'})},
        {SES_OP_VENDOR_SET, 1, 3, 0x80, Bytes({0x80, 0, 0, 7})},
        {SES_OP_VENDOR_CLEAR, 1, 9, 0x80, Bytes({0x80, 0, 0, 0})},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message() << "operation " << c.operation << " value " << c.value);
        SasClearCommands(kUnit);
        std::string before = SasStatusFile(kUnit);
        ASSERT_EQ(VEXOSESSendEncCtl(Device().c_str(), c.operation, c.ordinal, c.value), 0);
        // 136 is the 8-byte header plus 32 elements of 4 bytes.
        ASSERT_EQ(SasCount(kUnit, "SEND_DIAGNOSTIC pf=1 selftest=0 page=0x02 length=136"), 1);
        std::string sent = SasLastData(kUnit);
        ASSERT_EQ(sent.size(), 8 + before.size());
        size_t at = ElementOffset(c.type, c.ordinal);
        EXPECT_EQ(sent.substr(at, 4), c.sent);
        // every other element goes back as it was reported, without its select bit
        std::string others = sent.substr(8);
        others.replace(at - 8, 4, before.substr(at - 8, 4));
        EXPECT_TRUE(others == before);
    }
    // the expander took the changes
    EXPECT_EQ(StatusElement(0x0C, 1), Bytes({0x01, 1, '4', '2'}));
}

TEST_F(SesEncCtl, DevicePowerThatIsAlreadySetSendsNothing) {
    ASSERT_EQ(VEXOSESSendEncCtl(Device().c_str(), SES_OP_DISK_POWER, 3, 0), 0);
    // Bit 0x10 of byte 3 is set while the device is off, so value 0 sets it and value 1 clears it.
    EXPECT_EQ(StatusElement(0x17, 3)[3] & 0x10, 0x10);
    SasClearCommands(kUnit);
    // 1 means that there was nothing to do, as against 0 for sent and -1 for failed. Both pages
    // are still read, since the present state is known only from them.
    EXPECT_EQ(VEXOSESSendEncCtl(Device().c_str(), SES_OP_DISK_POWER, 3, 0), 1);
    EXPECT_EQ(SasCount(kUnit, "SEND_DIAGNOSTIC"), 0);
    EXPECT_EQ(SasCount(kUnit, "RECEIVE_DIAGNOSTIC"), 2);
    ASSERT_EQ(VEXOSESSendEncCtl(Device().c_str(), SES_OP_DISK_POWER, 3, 1), 0);
    EXPECT_EQ(VEXOSESSendEncCtl(Device().c_str(), SES_OP_DISK_POWER, 3, 1), 1);
    EXPECT_EQ(SasCount(kUnit, "SEND_DIAGNOSTIC"), 1);
}

TEST_F(SesEncCtl, ElementsThatDoNotExist) {
    // 12 and 0 are not operations. Further down, 13 is past the 12 slots, 0 is below the first
    // ordinal, and 100 does not fit the display's two digits.
    EXPECT_EQ(VEXOSESSendEncCtl(Device().c_str(), 12, 1, 0), -1);
    EXPECT_TRUE(Logged("GetElementId() failed. operation:12, idx:1[0x0D00 "));
    EXPECT_EQ(VEXOSESSendEncCtl(Device().c_str(), 0, 1, 0), -1);
    EXPECT_EQ(VEXOSESSendEncCtl(Device().c_str(), SES_OP_DISK_LED, 13, 1), -1);  // 12 slots
    EXPECT_EQ(VEXOSESSendEncCtl(Device().c_str(), SES_OP_DISK_LED, 0, 1), -1);
    EXPECT_EQ(VEXOSESSendEncCtl(Device().c_str(), SES_OP_DISPLAY_NUMBER, 1, 100), -1);
    EXPECT_TRUE(Logged("Invalid arg:100[0x0D00 "));
    EXPECT_EQ(VEXOSESSendEncCtl(nullptr, SES_OP_DISK_LED, 1, 1), -1);
    EXPECT_EQ(SasCount(kUnit, "SEND_DIAGNOSTIC"), 0);
}

TEST_F(SesEncCtl, FailedSendsAreRepeatedTwentyTimes) {
    // op=0x1d limits the fault to SEND DIAGNOSTIC, so the join before it works. Three failures and
    // one success make 4 commands and 3 retry lines.
    SasFault(kUnit, "ses", "sense 0x6 0x29 0x00 count=3 op=0x1d");
    EXPECT_EQ(VEXOSESSendEncCtl(Device().c_str(), SES_OP_ALARM, 1, 1), 0);
    EXPECT_EQ(SasCount(kUnit, "SEND_DIAGNOSTIC"), 4);
    EXPECT_EQ(SyslogCountSoFar("Retry sg_ll_send_diag().[0x8100 "), 3);

    ClearSyslog();
    SasClearCommands(kUnit);
    SasFault(kUnit, "ses", "sense 0x2 0x04 0x00 op=0x1d");
    EXPECT_EQ(VEXOSESSendEncCtl(Device().c_str(), SES_OP_ALARM, 1, 1), -1);
    EXPECT_EQ(SasCount(kUnit, "SEND_DIAGNOSTIC"), 21);
    EXPECT_EQ(SyslogCountSoFar("Retry sg_ll_send_diag()."), 20);
    EXPECT_EQ(SyslogCountSoFar("sg_ll_send_diag() failed.[0x8100 "), 1);

    // a join that fails sends nothing
    SasClearCommands(kUnit);
    SasFault(kUnit, "ses", "sense 0x2 0x04 0x00 op=0x1c");
    EXPECT_EQ(VEXOSESSendEncCtl(Device().c_str(), SES_OP_ALARM, 1, 1), -1);
    EXPECT_TRUE(Logged("VEXOSESProcessJoin() failed. [0x8100 "));
    EXPECT_EQ(SasCount(kUnit, "SEND_DIAGNOSTIC"), 0);
}

TEST_F(SesEncCtl, DiskLed) {
    ASSERT_EQ(VEXOSESDiskLedSet(Device().c_str(), 5, SES_LED_IDENTIFY), 0);
    EXPECT_EQ(StatusElement(0x17, 5)[2] & 0x02, 0x02);
    ASSERT_EQ(VEXOSESDiskLedSet(Device().c_str(), 5, SES_LED_OFF), 0);
    EXPECT_EQ(StatusElement(0x17, 5)[2] & 0x02, 0);

    EXPECT_EQ(VEXOSESDiskLedSet(nullptr, 1, 0), -1);
    EXPECT_EQ(VEXOSESDiskLedSet(Device().c_str(), 0, 0), -1);
    // 4 is stopped by the argument check. 13 passes that check and fails further down, where the
    // elements are looked up, so its message names VEXOSESSendEncCtl.
    EXPECT_EQ(VEXOSESDiskLedSet(Device().c_str(), 1, 4), -1);
    EXPECT_TRUE(Logged("Invalid arg:4[0x0D00 "));
    EXPECT_EQ(VEXOSESDiskLedSet(Device().c_str(), 13, 1), -1);
    EXPECT_TRUE(
        Logged("VEXOSESSendEncCtl() failed. path:" + Device() + ", DevIdx:13, status:1[0x0D00 "));
}

TEST(SgVpd, ReadsTheModuleSerialNumber) {
    std::string device = SasPaths("eu2").at(0).node;
    RunResult r = RunProgram({"/usr/bin/sg_vpd", "--page", "sn", device});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\n  Unit serial number: P7N0000000022\n"), std::string::npos) << r.out;

    // an expander without the page
    std::string serial = SasDir("eu2") + "/serial";
    std::rename(serial.c_str(), (serial + ".away").c_str());
    r = RunProgram({"/usr/bin/sg_vpd", "--page", "sn", device});
    // EXPECT rather than ASSERT, so that a failure still runs on to the rename that gives the page
    // back.
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.find("Unit serial number:"), std::string::npos) << r.out;
    std::rename((serial + ".away").c_str(), serial.c_str());
}
