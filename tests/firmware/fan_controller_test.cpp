// FanControllerPeim against the simulated SMBus chip, timers and PEI environment: the chip
// identity check, the register sequence, the two-second wait and the time-stamp-counter
// calibration with its HOB.
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "FanControllerPeim.h"
#include "Guid/TscFrequencyHob.h"
#include "tests/firmware/sim/fixture.h"

namespace fwsim {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Runs the PEI entry point against a simulated chip and checks it by its traces: SMBus operations
// in order, chip registers, HOBs, the simulated clock and the count of I/O accesses. The fixture
// gives the chip a matching identity and values that need no wait; tests that want the wait put
// 0x62 in register 0x5D. The wait needs a counter frequency, taken from a HOB if a usable one
// exists and otherwise measured and stored in a new one. Registers keep what a run wrote, so a
// second run starts from changed values.
const EFI_GUID kTscGuid = TSC_FREQUENCY_HOB_GUID;
using Writes = std::vector<std::pair<unsigned, unsigned>>;

class FanControllerTest : public FirmwareTest {
  protected:
    void SetUp() override {
        FirmwareTest::SetUp();
        pei.InstallSmbus();
        auto &chip = machine().chip;
        chip[0x3E] = 0x41;
        chip[0x3F] = 0x6F;  // revision bits set
        chip[0x40] = 0x04;
        chip[0x88] = 0x55;
        chip[0x5F] = chip[0x60] = chip[0x61] = 0x01;
        chip[0x5C] = chip[0x5D] = chip[0x5E] = 0x0F;
    }

    EFI_STATUS Run() { return FanControllerPeimEntry(nullptr, pei.Services()); }

    static Writes ChipWrites() {
        Writes writes;
        for (const SmbusOperation &op : machine().smbus) {
            if (op.operation == EfiSmbusWriteByte) {
                writes.emplace_back(op.command, op.value);
            }
        }
        return writes;
    }

    std::vector<TSC_FREQUENCY_HOB *> TscHobs() {
        std::vector<TSC_FREQUENCY_HOB *> hobs;
        for (EFI_HOB_GUID_TYPE *hob : pei.GuidHobs(kTscGuid)) {
            hobs.push_back(reinterpret_cast<TSC_FREQUENCY_HOB *>(hob));
        }
        return hobs;
    }

    void AddTscHob(uint64_t frequency) {
        auto *hob = static_cast<TSC_FREQUENCY_HOB *>(
            pei.AddHob(EFI_HOB_TYPE_GUID_EXTENSION, sizeof(TSC_FREQUENCY_HOB)));
        hob->Header.Name = kTscGuid;
        hob->Frequency = frequency;
    }
};

TEST_F(FanControllerTest, InitialisesTheChip) {
    ASSERT_EQ(Run(), EFI_SUCCESS);
    // From the start values of SetUp: 0x04 gains 0x11 and becomes 0x15, 0x01 becomes 0x09, and
    // 0x0F becomes 0xE7, with the top three bits set, bit 3 cleared and the low three kept.
    // Registers 0x30 to 0x32 are written without being read.
    const Writes expected = {{0x40, 0x15}, {0x88, 0x00}, {0x5F, 0x09}, {0x60, 0x09},
                             {0x61, 0x09}, {0x5C, 0xE7}, {0x5D, 0xE7}, {0x5E, 0xE7},
                             {0x30, 0x32}, {0x31, 0x32}, {0x32, 0x32}};
    EXPECT_THAT(ChipWrites(), ElementsAreArray(expected));
    for (const SmbusOperation &op : machine().smbus) {
        EXPECT_EQ(op.address, 0x2Cu);
        EXPECT_FALSE(op.pec);
        EXPECT_EQ(op.length, 1u);
    }
    // Registers read before they are written, and the interrupt status read on the way.
    std::vector<unsigned> reads;
    for (const SmbusOperation &op : machine().smbus) {
        if (op.operation == EfiSmbusReadByte) {
            reads.push_back(op.command);
        }
    }
    // 0x5D appears twice: the first read decides about the wait, the second is for its own update.
    EXPECT_THAT(reads, ElementsAreArray({0x3E, 0x3F, 0x40, 0x88, 0x43, 0x5D, 0x5F, 0x60, 0x61, 0x5C,
                                         0x5D, 0x5E}));
    EXPECT_THAT(TscHobs(), IsEmpty());  // no wait, no calibration
}

TEST_F(FanControllerTest, OnlyTheExpectedChipIsTouched) {
    struct Case {
        uint8_t vendor, chip;
        bool initialised;
    };
    // The low two bits of the chip ID are ignored: 0x6C, 0x6D and 0x6F pass, while 0x68 and 0x7C
    // differ above them. A chip that does not match is no error; the entry returns success after
    // the two identity reads.
    const Case cases[] = {
        {0x41, 0x6C, true},  {0x41, 0x6F, true},  {0x41, 0x6D, true},  {0x41, 0x68, false},
        {0x41, 0x7C, false}, {0x40, 0x6C, false}, {0x00, 0x00, false}, {0xFF, 0xFF, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << +c.vendor << "/" << +c.chip);
        machine().smbus.clear();
        machine().chip[0x3E] = c.vendor;
        machine().chip[0x3F] = c.chip;
        EXPECT_EQ(Run(), EFI_SUCCESS);
        EXPECT_EQ(ChipWrites().empty(), !c.initialised);
        if (!c.initialised) {
            EXPECT_THAT(machine().smbus, SizeIs(2));
        }
    }
}

TEST_F(FanControllerTest, ConfigurationRegisterIsStartedOnlyWhenReadyAndStopped) {
    struct Case {
        uint8_t value;
        int written;  // -1: left alone
    };
    // Bit 2 (0x04) has to be set and bit 0 (0x01) clear; then 0x11 is added, as in 0x06 to 0x17.
    // 0x05 is already started, and 0xFB has each bit except bit 2.
    const Case cases[] = {{0x04, 0x15}, {0x06, 0x17}, {0x0C, 0x1D}, {0x05, -1},
                          {0x00, -1},   {0x01, -1},   {0xFB, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(+c.value);
        machine().smbus.clear();
        machine().chip[0x40] = c.value;
        ASSERT_EQ(Run(), EFI_SUCCESS);
        Writes writes = ChipWrites();
        ASSERT_FALSE(writes.empty());
        if (c.written < 0) {
            EXPECT_NE(writes[0].first, 0x40u);
            EXPECT_EQ(machine().chip[0x40], c.value);
        } else {
            EXPECT_EQ(writes[0], std::make_pair(0x40u, static_cast<unsigned>(c.written)));
        }
    }
}

TEST_F(FanControllerTest, TwoSecondWaitUsesTheFrequencyFromTheHob) {
    // At the HOB's 1 GHz two seconds are 2,000,000,000 ticks; at the true rate they would be
    // 4,800,000,000, so the tick count shows which value was used. The allowance of 24,000,000
    // ticks is 10 ms at 2.4 GHz.
    AddTscHob(1000000000);  // the counter really runs at 2.4 GHz
    machine().chip[0x5D] = 0x62;
    uint64_t tsc = machine().Tsc();
    ASSERT_EQ(Run(), EFI_SUCCESS);
    uint64_t ticks = machine().Tsc() - tsc;
    EXPECT_GE(ticks, 2000000000u);
    EXPECT_LT(ticks, 2000000000u + 24000000u);  // the SMBus transfers take a few milliseconds
    EXPECT_THAT(TscHobs(), SizeIs(1));
    EXPECT_EQ(machine().io_accesses, 0u);  // no calibration
    EXPECT_EQ(machine().chip[0x5D], 0xE2);
}

TEST_F(FanControllerTest, MeasuresTheFrequencyAndKeepsItInAHob) {
    for (uint64_t hz : {1000000000ull, 2400000000ull, 3300000000ull}) {
        SCOPED_TRACE(hz);
        // Registers are set up again after PowerOn, and the new Pei below makes sure that no HOB
        // from the previous frequency is found.
        machine().PowerOn();
        machine().tsc_hz = hz;
        machine().chip[0x3E] = 0x41;
        machine().chip[0x3F] = 0x6C;
        machine().chip[0x5D] = 0x62;
        Pei fresh;
        fresh.InstallSmbus();
        uint64_t start = machine().now_ns;
        ASSERT_EQ(FanControllerPeimEntry(nullptr, fresh.Services()), EFI_SUCCESS);

        auto hobs = fresh.GuidHobs(kTscGuid);
        ASSERT_THAT(hobs, SizeIs(1));
        EXPECT_EQ(hobs[0]->Header.HobLength, sizeof(TSC_FREQUENCY_HOB));
        uint64_t measured = reinterpret_cast<TSC_FREQUENCY_HOB *>(hobs[0])->Frequency;
        EXPECT_NEAR(static_cast<double>(measured), static_cast<double>(hz), hz * 0.002);
        // Two seconds by the measured frequency.
        double waited = static_cast<double>(machine().now_ns - start) / kNsPerSecond;
        // The wait is counted in ticks, so an error in the measurement carries over: 1.001 GHz
        // measured at 1 GHz means 2.002 s. The 0.01 s on top covers calibration and transfers.
        EXPECT_GE(waited, 2.0 * measured / hz);
        EXPECT_LT(waited, 2.0 * measured / hz + 0.01);

        // The next run takes the frequency from the HOB instead of measuring again.
        uint64_t io = machine().io_accesses;
        ASSERT_EQ(FanControllerPeimEntry(nullptr, fresh.Services()), EFI_SUCCESS);
        EXPECT_THAT(fresh.GuidHobs(kTscGuid), SizeIs(1));
        EXPECT_EQ(machine().io_accesses, io);
    }
}

TEST_F(FanControllerTest, CalibrationTurnsOnAcpiDecoding) {
    // Starts with no base address and with decoding off. The entry has to set the base to 0x400
    // and bit 0x80 of register 0x44 before the ACPI timer can be read; the HOB at the end shows
    // that the measurement then worked.
    Machine::Put32(machine().lpc, 0x40, 0);
    machine().lpc[0x44] = 0x00;
    machine().chip[0x5D] = 0x62;
    ASSERT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(Machine::Get32(machine().lpc, 0x40), 0x400u);
    EXPECT_EQ(machine().lpc[0x44], 0x80);
    EXPECT_THAT(TscHobs(), SizeIs(1));
}

TEST_F(FanControllerTest, StuckTimerSkipsTheWaitInsteadOfHanging) {
    machine().pm_timer_stuck = true;
    machine().chip[0x5D] = 0x62;
    ASSERT_EQ(Run(), EFI_SUCCESS);
    EXPECT_THAT(TscHobs(), IsEmpty());
    EXPECT_THAT(ChipWrites(), SizeIs(11));
    // Under a second of simulated time means that neither the two-second wait nor endless polling
    // took place, while the 11 register writes were still made.
    EXPECT_LT(machine().now_ns, kNsPerSecond);
}

TEST_F(FanControllerTest, MissingSmbusReturnsTheLookupStatus) {
    Pei bare;
    EXPECT_EQ(FanControllerPeimEntry(nullptr, bare.Services()), EFI_NOT_FOUND);
    EXPECT_THAT(machine().smbus, IsEmpty());
}

TEST_F(FanControllerTest, UnreadableRegistersAreLeftAlone) {
    // A failed read skips just that register's write, since there is no value to change: 11 writes
    // less 3 leaves 8. If an identity register cannot be read, nothing is written.
    machine().chip_failing_reads = {0x40, 0x5F, 0x5C};
    ASSERT_EQ(Run(), EFI_SUCCESS);
    const Writes expected = {{0x88, 0x00}, {0x60, 0x09}, {0x61, 0x09}, {0x5D, 0xE7},
                             {0x5E, 0xE7}, {0x30, 0x32}, {0x31, 0x32}, {0x32, 0x32}};
    EXPECT_THAT(ChipWrites(), ElementsAreArray(expected));

    machine().smbus.clear();
    machine().chip_failing_reads = {0x3F};
    ASSERT_EQ(Run(), EFI_SUCCESS);
    EXPECT_THAT(ChipWrites(), IsEmpty());

    machine().smbus.clear();
    machine().chip_present = false;
    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_THAT(ChipWrites(), IsEmpty());
}

TEST_F(FanControllerTest, MalformedFrequencyHobsAreNotTrusted) {
    // A HOB of the right GUID too short to hold a frequency, and a zero frequency.
    auto *short_hob = static_cast<EFI_HOB_GUID_TYPE *>(
        pei.AddHob(EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE)));
    // This HOB ends with its name, so a frequency read from it would lie outside. It stays in the
    // list, and the measured value goes into a second one, hobs[1].
    short_hob->Name = kTscGuid;
    machine().chip[0x5D] = 0x62;
    ASSERT_EQ(Run(), EFI_SUCCESS);
    auto hobs = TscHobs();
    ASSERT_THAT(hobs, SizeIs(2));
    EXPECT_NEAR(static_cast<double>(hobs[1]->Frequency), 2.4e9, 2.4e9 * 0.002);

    // A list whose end marker is missing: the walk stops at the end the hand-off HOB records.
    HobBytes list;
    // The recorded end, 56 + 32 = 88, lies right behind the GUID HOB, so the FV HOB added after it
    // is beyond the end.
    list.AddHandoff(56 + 32);
    list.Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &kTscGuid);  // frequency left as fill bytes
    list.Add(EFI_HOB_TYPE_FV, 24);
    uint8_t *sealed = list.Seal();
    // The GUID HOB starts at 56, and its frequency follows 8 bytes of header and 16 of GUID, at 56
    // + 24 = 80.
    std::memset(sealed + 56 + 24, 0, 8);  // frequency 0: not usable
    pei.hob_list_override = sealed;
    // The run above changed this register, so the value that calls for the wait is put back.
    machine().chip[0x5D] = 0x62;
    int creates = pei.create_hob_calls;
    ASSERT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(pei.create_hob_calls, creates + 1);
}

}  // namespace
}  // namespace fwsim
