// MeInterfacePeim against the simulated machine: the entry's ACPI and firmware-status handling,
// the status and mode services, the HECI register protocol with fragmenting, resets and timeouts,
// and malformed fragments from the engine.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "MeInterfacePeim.h"
#include "Ppi/Heci.h"
#include "tests/firmware/sim/fixture.h"

namespace fwsim {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Each test powers a simulated machine, runs the PEIM entry against a simulated set of PEI
// services and looks up the interface it published, then calls that interface and compares the
// returned status with what the machine recorded. The engine model keeps the fragment headers,
// completed messages, resets and interrupts it saw, so tests check the traffic itself as well as
// the return values. Entry must come before lookup, and InitializeHeci before any exchange that is
// expected to succeed. Tests that loop over cases call PowerOn and use a new Pei for each one, and
// change the engine only at the point where the failure should begin. Time is simulated too, which
// lets multi-second timeouts be measured exactly.
const EFI_GUID kHeciGuid = HECI_PPI_GUID;
constexpr uint8_t kHost = 0x01;
constexpr uint8_t kMe = 0x07;

// The step of 7 is odd, so the byte sequence repeats only after 256 bytes. Fragments that are
// swapped, dropped or sent twice therefore change the received message instead of passing
// unnoticed.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; i++) {
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return bytes;
}

// Rounds the byte count up to whole words and leaves the padding zero: 10 bytes become 3 words
// with the last 2 bytes clear. The second argument sets a minimum word count, for callers that
// need room for a longer reply in the same buffer.
std::vector<UINT32> Pack(const std::vector<uint8_t> &bytes, size_t words = 0) {
    std::vector<UINT32> out(std::max(words, (bytes.size() + 3) / 4), 0);
    // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!bytes.empty()) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
    }
    return out;
}

// The caller must keep n within the storage of the words, at most four times their count, because
// nothing here checks it.
std::vector<uint8_t> Unpack(const std::vector<UINT32> &words, size_t n) {
    std::vector<uint8_t> out(n);
    std::memcpy(out.data(), words.data(), n);
    return out;
}

// Builds the word that precedes each fragment: engine address in the low byte, host address in the
// next, byte length from bit 16 and the end-of-message flag in bit 31. A final 28-byte fragment
// gives 0x801C0107.
uint32_t Header(uint32_t length, bool complete) {
    return kMe | (kHost << 8) | (length << 16) | (complete ? 0x80000000u : 0);
}

double Seconds(uint64_t ns) {
    return static_cast<double>(ns) / kNsPerSecond;
}

class MeInterfaceTest : public FirmwareTest {
  protected:
    HeciEngine &engine() { return machine().engine; }

    // Uses EXPECT because the fatal ASSERT macros need a void function. A failed entry thus still
    // reaches the lookup, and callers must test the returned pointer for null before they use it.
    HECI_PPI *Install() {
        EXPECT_EQ(MeInterfacePeimEntry(nullptr, pei.Services()), EFI_SUCCESS);
        return static_cast<HECI_PPI *>(pei.Find(kHeciGuid));
    }

    // Brings the interface to the point where messages can flow. Engine settings that must hold
    // during initialization, such as a buffer depth, are made before this call, and faults meant
    // for a later exchange after it.
    HECI_PPI *Ready() {
        HECI_PPI *heci = Install();
        if (heci == nullptr) {
            return nullptr;
        }
        UINT32 base = 0;
        EXPECT_EQ(heci->InitializeHeci(&base), EFI_SUCCESS);
        return heci;
    }
};

TEST_F(MeInterfaceTest, EntryRecordsSoftOffOutsideResume) {
    struct Case {
        const char *name;
        uint16_t status;
        uint32_t acpi_base;
        uint32_t control;
    };
    // Where the write is expected, 0x1C00 is added to the starting 0x0001, which puts 7 in the
    // sleep-type field at bits 10 to 12. Status bit 15, the ACPI wake status, suppresses it, while
    // bit 8 has no effect.
    const Case cases[] = {
        {"cold start", 0x0000, 0x401, 0x1C01},
        {"other status bits", 0x0100, 0x401, 0x1C01},
        {"resume from sleep", 0x8000, 0x401, 0x0001},
        {"no ACPI base", 0x0000, 0x000, 0x0001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The register values are planted after power-on and before entry, since entry is what
        // reads them.
        machine().PowerOn();
        Machine::Put32(machine().lpc, 0x40, c.acpi_base);
        machine().pm1_status = c.status;
        machine().pm1_control = 0x0001;
        Pei fresh;
        EXPECT_EQ(MeInterfacePeimEntry(nullptr, fresh.Services()), EFI_SUCCESS);
        EXPECT_EQ(machine().pm1_control, c.control);
        ASSERT_EQ(fresh.Count(kHeciGuid), 1u);
        // 0x10 marks the descriptor as a PPI and 0x80000000 ends the descriptor list.
        EXPECT_EQ(fresh.Descriptor(kHeciGuid)->Flags, 0x80000010u);
        // Without a base there is no port to address, so the entry must make no port access at
        // all, not even a read of the status.
        if (c.acpi_base == 0) {
            EXPECT_EQ(machine().io_accesses, 0u);
        }
    }
}

TEST_F(MeInterfaceTest, BadFlashPartitionTableRefusesThePpi) {
    // This value and the good one below differ only in bit 5, so that bit alone accounts for the
    // refusal.
    machine().SetFirmwareStatus(0x00000225);
    EXPECT_EQ(MeInterfacePeimEntry(nullptr, pei.Services()), EFI_DEVICE_ERROR);
    EXPECT_EQ(pei.Count(kHeciGuid), 0u);

    machine().SetFirmwareStatus(0x00000205);
    // With acceptable firmware status the entry gets as far as installing the PPI, and its result
    // must be the installer's own status.
    pei.install_result = EFI_OUT_OF_RESOURCES;
    EXPECT_EQ(MeInterfacePeimEntry(nullptr, pei.Services()), EFI_OUT_OF_RESOURCES);
}

TEST_F(MeInterfaceTest, ModeAndStatusFromFirmwareStatus) {
    HECI_PPI *heci = Install();
    ASSERT_NE(heci, nullptr);
    // Indexed by the operation mode in bits 16 to 19. Modes 4 and 5 both report 4, mode 15 reports
    // 0 like mode 0, and mode 1 and modes 6 to 14 share the value 6.
    const UINT32 modes[16] = {0, 6, 2, 3, 4, 4, 6, 6, 6, 6, 6, 6, 6, 6, 6, 0};
    for (UINT32 mode = 0; mode < 16; mode++) {
        machine().SetFirmwareStatus(0x00000205 | (mode << 16));
        // 99 is not an expected result, so a service that returned success without storing
        // anything would fail the comparison.
        UINT32 out = 99;
        EXPECT_EQ(heci->GetMeMode(&out), EFI_SUCCESS);
        EXPECT_EQ(out, modes[mode]) << "operation mode " << mode;
    }

    struct Case {
        uint32_t firmware_status;
        UINT32 status;
    };
    // Bit 9 contributes 0x80 and the low nibble chooses the rest. With nibble 5, a nonzero error
    // code in bits 12 to 15 turns 0x00 into 0x0F, so 0x3205 gives 0x8F. With nibble 2 the error
    // code is ignored, so 0x7202 gives 0x02 plus 0x80. Nibbles 0 and 15 give 0x0F.
    const Case cases[] = {
        {0x00000005, 0x00}, {0x00000205, 0x80}, {0x00003005, 0x0F}, {0x00003205, 0x8F},
        {0x00000002, 0x02}, {0x00007202, 0x82}, {0x00000000, 0x0F}, {0x0000000F, 0x0F},
    };
    for (const Case &c : cases) {
        machine().SetFirmwareStatus(c.firmware_status);
        UINT32 out = 99;
        EXPECT_EQ(heci->GetMeStatus(&out), EFI_SUCCESS);
        EXPECT_EQ(out, c.status) << std::hex << c.firmware_status;
    }
    EXPECT_EQ(heci->GetMeMode(nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(heci->GetMeStatus(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(MeInterfaceTest, InitializePreparesDeviceAndHostSide) {
    HECI_PPI *heci = Install();
    ASSERT_NE(heci, nullptr);
    // Both configuration bytes start out wrong on purpose: the command register has everything
    // off, and the low two bits at 0xA0 are set so that clearing them can be seen.
    machine().heci[0x04] = 0x00;
    machine().heci[0xA0] = 0x0F;
    UINT32 base = 0;
    ASSERT_EQ(heci->InitializeHeci(&base), EFI_SUCCESS);
    EXPECT_EQ(base, 0xFE9F0000u);
    // Memory decoding (0x02) and bus mastering (0x04) must both be turned on; the registers behind
    // the base address do not answer without decoding.
    EXPECT_EQ(machine().heci[0x04], 0x06);
    EXPECT_EQ(machine().heci[0xA0], 0x0C);
    uint32_t host = engine().ReadHostCsr();
    EXPECT_EQ(host & 0x18u, 0x08u);  // ready, not in reset
    int interrupts = engine().interrupts;

    // Already ready: the host side is left as it is.
    ASSERT_EQ(heci->InitializeHeci(&base), EFI_SUCCESS);
    // An unchanged interrupt count shows that the second call did not go through the host-side
    // handshake again.
    EXPECT_EQ(engine().interrupts, interrupts);
    EXPECT_EQ(heci->InitializeHeci(nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(MeInterfaceTest, InitializeRefusesAbsentFailedOrOverriddenEngine) {
    struct Case {
        const char *name;
        std::function<void()> setup;
        EFI_STATUS status;
    };
    const Case cases[] = {
        {"no device", [] { Machine::Get().heci_present = false; }, EFI_DEVICE_ERROR},
        {"error code", [] { Machine::Get().SetFirmwareStatus(0x00001205); }, EFI_DEVICE_ERROR},
        {"security override (4)", [] { Machine::Get().SetFirmwareStatus(0x00040205); },
         EFI_UNSUPPORTED},
        {"security override (5)", [] { Machine::Get().SetFirmwareStatus(0x00050205); },
         EFI_UNSUPPORTED},
        {"BAR not programmed", [] { Machine::Put32(Machine::Get().heci, 0x10, 0); },
         EFI_DEVICE_ERROR},
    };
    // The fault is applied after a successful entry, so it is InitializeHeci that has to detect
    // it, from the device's state at the time of the call.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        machine().PowerOn();
        Pei fresh;
        ASSERT_EQ(MeInterfacePeimEntry(nullptr, fresh.Services()), EFI_SUCCESS);
        auto *heci = static_cast<HECI_PPI *>(fresh.Find(kHeciGuid));
        ASSERT_NE(heci, nullptr);
        c.setup();
        UINT32 base = 0x1234;
        EXPECT_EQ(heci->InitializeHeci(&base), c.status);
        // PowerOn left the command byte at zero, so a zero here means each refusal came before
        // decoding or bus mastering was enabled.
        EXPECT_EQ(machine().heci[0x04], 0x00);  // the device was not touched
    }
}

TEST_F(MeInterfaceTest, MessagesAreFragmentedByBufferDepth) {
    struct Case {
        uint8_t depth;
        size_t length;
        std::vector<uint32_t> fragments;
    };
    // One slot of the buffer holds the header, so a fragment carries at most (depth - 1) * 4
    // bytes: depth 8 gives 28, and 29 bytes need 28 + 1. The payload is also capped at 508, the
    // largest multiple of four under 512. Depth 255 could hold 1016 bytes, yet 1200 bytes go out
    // as 508 + 508 + 184. An empty message is still one fragment, a bare header.
    const Case cases[] = {
        {8, 10, {10}},     {8, 28, {28}}, {8, 29, {28, 1}},      {8, 100, {28, 28, 28, 16}},
        {2, 9, {4, 4, 1}}, {8, 0, {0}},   {128, 600, {508, 92}}, {255, 1200, {508, 508, 184}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "depth " << +c.depth << ", " << c.length << " bytes");
        machine().PowerOn();
        engine().host_depth = c.depth;
        Pei fresh;
        ASSERT_EQ(MeInterfacePeimEntry(nullptr, fresh.Services()), EFI_SUCCESS);
        auto *heci = static_cast<HECI_PPI *>(fresh.Find(kHeciGuid));
        UINT32 base = 0;
        ASSERT_EQ(heci->InitializeHeci(&base), EFI_SUCCESS);

        std::vector<uint8_t> message = Pattern(c.length, 0x30);
        std::vector<UINT32> words = Pack(message);
        ASSERT_EQ(heci->SendMsg(words.data(), static_cast<UINT32>(c.length), kHost, kMe),
                  EFI_SUCCESS);
        ASSERT_THAT(engine().messages, SizeIs(1));
        EXPECT_EQ(engine().messages[0].bytes, message);
        EXPECT_EQ(engine().messages[0].host, kHost);
        EXPECT_EQ(engine().messages[0].me, kMe);
        std::vector<uint32_t> expected;
        for (size_t i = 0; i < c.fragments.size(); i++) {
            // The end flag belongs on the last header only; set earlier it would split the message
            // at the engine, and left out it would keep the message from completing.
            expected.push_back(Header(c.fragments[i], i + 1 == c.fragments.size()));
        }
        EXPECT_THAT(engine().fragment_headers, ElementsAreArray(expected));
    }
}

TEST_F(MeInterfaceTest, ResetInTheMiddleSendsTheMessageAgainWhole) {
    engine().host_depth = 8;
    HECI_PPI *heci = Ready();
    ASSERT_NE(heci, nullptr);
    // The reset request arrives after two fragments, when 56 of the 100 bytes have been sent.
    engine().reset_request_after = 2;
    std::vector<uint8_t> message = Pattern(100, 1);
    std::vector<UINT32> words = Pack(message);
    ASSERT_EQ(heci->SendMsg(words.data(), 100, kHost, kMe), EFI_SUCCESS);
    EXPECT_EQ(engine().resets, 1);
    ASSERT_THAT(engine().messages, SizeIs(1));
    EXPECT_EQ(engine().messages[0].bytes, message);
    // Two fragments from the interrupted attempt, then all four (28 + 28 + 28 + 16) again.
    // Resuming at the third would give four headers in total and leave the engine without the
    // start of the message.
    EXPECT_THAT(engine().fragment_headers, SizeIs(2 + 4));
}

TEST_F(MeInterfaceTest, EngineThatKeepsResettingGivesDeviceError) {
    engine().host_depth = 8;
    HECI_PPI *heci = Ready();
    ASSERT_NE(heci, nullptr);
    engine().reset_request_after = 1;
    // The message needs four fragments and a reset is requested after the first one each time, so
    // no attempt can finish. The sender has to give up by itself, here after four resets.
    engine().reset_request_repeats = true;
    std::vector<UINT32> words = Pack(Pattern(100, 1));
    EXPECT_EQ(heci->SendMsg(words.data(), 100, kHost, kMe), EFI_DEVICE_ERROR);
    EXPECT_EQ(engine().resets, 4);
    EXPECT_THAT(engine().messages, IsEmpty());
}

TEST_F(MeInterfaceTest, TimeoutsOnTheEventTimer) {
    struct Case {
        const char *name;
        std::function<void(HeciEngine &)> setup;
        std::function<EFI_STATUS(HECI_PPI *)> call;
        double seconds;
    };
    auto send100 = [](HECI_PPI *heci) {
        std::vector<UINT32> words = Pack(Pattern(100, 1));
        return heci->SendMsg(words.data(), 100, kHost, kMe);
    };
    // Besides the status, this checks that a timed-out read sets the length to zero, so the caller
    // cannot take the old capacity for received data.
    auto read = [](HECI_PPI *heci) {
        std::vector<UINT32> buffer(16);
        UINT32 length = 64;
        EFI_STATUS status = heci->ReadMsg(TRUE, buffer.data(), &length);
        EXPECT_EQ(length, 0u);
        return status;
    };
    const Case cases[] = {
        {"engine never ready", [](HeciEngine &e) { e.never_ready = true; }, send100, 2.0},
        {"engine stops taking fragments", [](HeciEngine &e) { e.stalled = true; }, send100, 0.5},
        {"no reply", [](HeciEngine &) {}, read, 0.5},
        {"reset never completes",
         [](HeciEngine &e) {
             e.RequestReset();
             e.never_ready = true;
         },
         send100, 25.0},
    };
    for (bool wrap : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (wrap ? ", counter wraps" : ""));
            machine().PowerOn();
            if (wrap) {
                // The 32-bit view of the event timer wraps a millisecond into the wait; the
                // timer at the third address slot.
                machine().hpet_counter_at_enable = 0xFFFFFFFFull - 14318;
                machine().rcrb[0x3404] = 0x02;
            }
            engine().host_depth = 8;
            Pei fresh;
            ASSERT_EQ(MeInterfacePeimEntry(nullptr, fresh.Services()), EFI_SUCCESS);
            auto *heci = static_cast<HECI_PPI *>(fresh.Find(kHeciGuid));
            UINT32 base = 0;
            ASSERT_EQ(heci->InitializeHeci(&base), EFI_SUCCESS);
            c.setup(engine());
            uint64_t start = machine().now_ns;
            EXPECT_EQ(c.call(heci), EFI_TIMEOUT);
            // Deadlines count 14 event-timer ticks a microsecond; the timer runs at 14.318 MHz.
            double waited = Seconds(machine().now_ns - start);
            // The real wait is slightly shorter than the nominal one because 14 ticks are counted
            // where 14.318 elapse. For 0.5 seconds that is 7,000,000 ticks, or about 0.489
            // seconds.
            double expected = c.seconds * 14e6 / Machine::kHpetHz;
            // The lower bound is what exposes a mishandled wrap, since a wait that took the
            // wrapped counter for an expired deadline would end after about a millisecond. The
            // upper bound allows 10 ms for polling.
            EXPECT_GE(waited, expected);
            EXPECT_LT(waited, expected + 0.01);
            // Bit 7 enables the timer's address range; it must be set whichever address slot the
            // low bits select.
            EXPECT_EQ(machine().rcrb[0x3404] & 0x80, 0x80);
        }
    }
}

TEST_F(MeInterfaceTest, SendWithAckReadsTheReplyIntoTheSameBuffer) {
    engine().me_depth = 8;  // the reply comes in three fragments
    // The reply is the request reversed and padded with 0xEE to 70 bytes. At 28 bytes a fragment
    // it arrives as 28 + 28 + 14, so it also covers a last word that is only partly used.
    engine().responder = [](const HeciMessage &m) {
        std::vector<uint8_t> reply(m.bytes.rbegin(), m.bytes.rend());
        reply.resize(70, 0xEE);
        return reply;
    };
    HECI_PPI *heci = Ready();
    ASSERT_NE(heci, nullptr);
    std::vector<uint8_t> message = Pattern(12, 9);
    std::vector<UINT32> buffer = Pack(message, 32);
    // On input the length is the capacity of the buffer in bytes (32 words), and on return it is
    // the size of the reply. The request length of 12 is passed separately because both share the
    // buffer.
    UINT32 length = 128;
    ASSERT_EQ(heci->SendWithAck(buffer.data(), 12, &length, kHost, kMe), EFI_SUCCESS);
    ASSERT_EQ(length, 70u);
    std::vector<uint8_t> expected(70, 0xEE);
    std::copy(message.rbegin(), message.rend(), expected.begin());
    EXPECT_EQ(Unpack(buffer, 70), expected);

    EXPECT_EQ(heci->SendWithAck(buffer.data(), 12, nullptr, kHost, kMe), EFI_INVALID_PARAMETER);
}

TEST_F(MeInterfaceTest, MalformedOrOversizedFragmentsAreRefused) {
    struct Case {
        const char *name;
        std::vector<uint32_t> words;
        UINT32 capacity;
        EFI_STATUS status;
    };
    // The first two fragments break the engine's own limits and count as device errors even though
    // the caller has room: depth 8 allows 28 bytes, so 29 is too many. The other two are well
    // formed but do not fit. In the last case 12 bytes fit in 16, and only the running total of 20
    // exceeds the capacity.
    const Case cases[] = {
        {"longer than the engine's buffer",
         {Header(29, true), 1, 2, 3, 4, 5, 6, 7},
         64,
         EFI_DEVICE_ERROR},
        {"longer than the field allows", {Header(511, true), 1, 2}, 1024, EFI_DEVICE_ERROR},
        {"longer than the caller's buffer", {Header(12, true), 1, 2, 3}, 8, EFI_BUFFER_TOO_SMALL},
        {"second fragment overflows",
         {Header(12, false), 1, 2, 3, Header(8, true), 4, 5},
         16,
         EFI_BUFFER_TOO_SMALL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        machine().PowerOn();
        engine().me_depth = 8;
        Pei fresh;
        ASSERT_EQ(MeInterfacePeimEntry(nullptr, fresh.Services()), EFI_SUCCESS);
        auto *heci = static_cast<HECI_PPI *>(fresh.Find(kHeciGuid));
        UINT32 base = 0;
        ASSERT_EQ(heci->InitializeHeci(&base), EFI_SUCCESS);
        engine().QueueWords(c.words);

        // Allocated to the exact capacity, so a memory checker can catch a store beyond it.
        std::unique_ptr<UINT32[]> buffer(new UINT32[(c.capacity + 3) / 4]);
        UINT32 length = c.capacity;
        EXPECT_EQ(heci->ReadMsg(TRUE, buffer.get(), &length), c.status);
        EXPECT_EQ(length, 0u);

        // What was left of the bad message is gone; the next message reads whole.
        std::vector<uint8_t> good = Pattern(20, 3);
        // If words of the refused message were still queued, this read would take one of them for
        // a header.
        engine().QueueMessage(kHost, kMe, good);
        std::vector<UINT32> words(16);
        length = 64;
        ASSERT_EQ(heci->ReadMsg(TRUE, words.data(), &length), EFI_SUCCESS);
        EXPECT_EQ(Unpack(words, length), good);
    }
}

TEST_F(MeInterfaceTest, ZeroLengthFragmentEndsTheRead) {
    HECI_PPI *heci = Ready();
    ASSERT_NE(heci, nullptr);
    // Neither header carries the end flag, so the zero length alone must stop the read. Without
    // that rule a blocking read would wait for another fragment until it timed out.
    engine().QueueWords({Header(8, false), 0x04030201, 0x08070605, Header(0, false)});
    std::vector<UINT32> words(8, 0);
    UINT32 length = 32;
    ASSERT_EQ(heci->ReadMsg(TRUE, words.data(), &length), EFI_SUCCESS);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(Unpack(words, 8), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8}));

    // A lone empty fragment is a successful read of nothing, not an error.
    engine().QueueWords({Header(0, false)});
    length = 32;
    ASSERT_EQ(heci->ReadMsg(TRUE, words.data(), &length), EFI_SUCCESS);
    EXPECT_EQ(length, 0u);
}

TEST_F(MeInterfaceTest, BuffersAreUsedToTheirLengthOnly) {
    HECI_PPI *heci = Ready();
    ASSERT_NE(heci, nullptr);
    // A 6-byte message from and into 6-byte blocks: the last word is built and stored bytewise.
    std::unique_ptr<uint8_t[]> out(new uint8_t[6]{1, 2, 3, 4, 5, 6});
    ASSERT_EQ(heci->SendMsg(reinterpret_cast<UINT32 *>(out.get()), 6, kHost, kMe), EFI_SUCCESS);
    ASSERT_THAT(engine().messages, SizeIs(1));
    EXPECT_EQ(engine().messages[0].bytes, std::vector<uint8_t>({1, 2, 3, 4, 5, 6}));

    engine().QueueMessage(kHost, kMe, {9, 8, 7, 6, 5, 4});
    std::unique_ptr<uint8_t[]> in(new uint8_t[6]());
    UINT32 length = 6;
    ASSERT_EQ(heci->ReadMsg(TRUE, reinterpret_cast<UINT32 *>(in.get()), &length), EFI_SUCCESS);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(std::vector<uint8_t>(in.get(), in.get() + 6),
              std::vector<uint8_t>({9, 8, 7, 6, 5, 4}));
}

TEST_F(MeInterfaceTest, NonBlockingReadReturnsAtOnceWhenEmpty) {
    HECI_PPI *heci = Ready();
    ASSERT_NE(heci, nullptr);
    std::vector<UINT32> words(4);
    UINT32 length = 16;
    EXPECT_EQ(heci->ReadMsg(FALSE, words.data(), &length), EFI_NOT_READY);
    EXPECT_EQ(length, 0u);

    engine().QueueMessage(kHost, kMe, {1, 2, 3});
    // A non-blocking read does not wait, so simulated time has to pass before the queued message
    // becomes visible to it.
    for (int i = 0; i < 4; i++) {
        machine().Advance(1000);  // let the engine fill its buffer
    }
    // The earlier failed read set the length to zero, and it must be restored because it is also
    // the capacity.
    length = 16;
    EXPECT_EQ(heci->ReadMsg(FALSE, words.data(), &length), EFI_SUCCESS);
    EXPECT_EQ(length, 3u);
}

TEST_F(MeInterfaceTest, SecurityOverrideRefusesTraffic) {
    HECI_PPI *heci = Ready();
    ASSERT_NE(heci, nullptr);
    // The override appears only after a normal initialization, so each service has to check the
    // firmware status on each call and not rely on an earlier result.
    machine().SetFirmwareStatus(0x00040205);
    std::vector<UINT32> words(4);
    UINT32 length = 16;
    EXPECT_EQ(heci->SendMsg(words.data(), 4, kHost, kMe), EFI_UNSUPPORTED);
    EXPECT_EQ(heci->ReadMsg(TRUE, words.data(), &length), EFI_UNSUPPORTED);
    EXPECT_EQ(length, 0u);
    length = 16;
    EXPECT_EQ(heci->SendWithAck(words.data(), 4, &length, kHost, kMe), EFI_UNSUPPORTED);
    EXPECT_EQ(length, 0u);
    // Refusal must come before the first header is written, including the send half of
    // SendWithAck.
    EXPECT_THAT(engine().fragment_headers, IsEmpty());
}

TEST_F(MeInterfaceTest, NullArgumentsAreRefused) {
    HECI_PPI *heci = Ready();
    ASSERT_NE(heci, nullptr);
    UINT32 length = 4;
    EXPECT_EQ(heci->SendMsg(nullptr, 4, kHost, kMe), EFI_INVALID_PARAMETER);
    EXPECT_EQ(heci->ReadMsg(TRUE, nullptr, &length), EFI_INVALID_PARAMETER);
    // Even with a null buffer the length is cleared, provided the length pointer itself is valid.
    EXPECT_EQ(length, 0u);
    UINT32 word = 0;
    EXPECT_EQ(heci->ReadMsg(TRUE, &word, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace fwsim
