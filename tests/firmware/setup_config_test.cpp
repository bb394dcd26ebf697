// SetupConfigPeim against the simulated PEI environment: the configuration record's bytes, the
// controller-hub classification, the GUID HOB copy and the failure paths.
#include <cstring>
#include <vector>

#include "Guid/ConfigRecord.h"
#include "SetupConfigPeim.h"
#include "tests/firmware/sim/fixture.h"

namespace fwsim {
namespace {

using ::testing::Each;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A "Setup" variable is fed to the PEIM entry byte by byte, and the configuration record it builds
// is read back from two places: the published PPI and a GUID HOB that should hold the same bytes.
// Tests edit the setup image and the simulated controller hub first and then run the entry,
// because the record is computed during that run. Expected values are tied to byte offsets in the
// record, whose tail from offset 99 holds a version, a table length and a table chosen by hub
// device and revision. Later tests make the lookup, allocation, HOB creation and installation fail
// in turn, and the last one supplies hand-built HOB lists to the search for an existing record.
const EFI_GUID kSetupGuid = SETUP_VARIABLE_GUID;
const EFI_GUID kRecordPpiGuid = CONFIG_RECORD_PPI_GUID;
const EFI_GUID kRecordHobGuid = CONFIG_RECORD_HOB_GUID;
// The payload of a GUID HOB follows an 8-byte generic header and a 16-byte GUID, hence the 24.
constexpr size_t kRecordHobLength = 24 + CONFIG_RECORD_SIZE;

// Record fields are packed at odd offsets such as 17 and 21, so they are put together bytewise,
// low byte first. The top byte is widened to unsigned before the shift, since shifting 0x80 or
// more into bit 31 of an int would overflow it.
uint32_t U32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16(const std::vector<uint8_t> &b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

class SetupConfigTest : public FirmwareTest {
  protected:
    // The base fixture must be set up first because the variable service is added to its Pei. Each
    // test starts from an all-zero setup image of full size.
    void SetUp() override {
        FirmwareTest::SetUp();
        pei.InstallVariables();
        setup.assign(SETUP_VARIABLE_BUFFER_SIZE, 0);
    }

    // Stores the current image each time, so a test can change bytes and run again. For the same
    // reason it cannot be used to test a missing variable.
    EFI_STATUS Run() {
        pei.SetVariable(u"Setup", kSetupGuid, setup);
        return SetupConfigPeimEntry(nullptr, pei.Services());
    }

    std::vector<uint8_t> Record() {
        auto *record = static_cast<uint8_t *>(pei.Find(kRecordPpiGuid));
        EXPECT_NE(record, nullptr);
        if (record == nullptr) {
            return {};
        }
        return std::vector<uint8_t>(record, record + CONFIG_RECORD_SIZE);
    }

    // The HOB must carry at least CONFIG_RECORD_SIZE bytes after its header; its own length is not
    // consulted.
    std::vector<uint8_t> HobRecord(EFI_HOB_GUID_TYPE *hob) {
        auto *data = reinterpret_cast<uint8_t *>(hob) + sizeof(*hob);
        return std::vector<uint8_t>(data, data + CONFIG_RECORD_SIZE);
    }

    std::vector<uint8_t> setup;
};

TEST_F(SetupConfigTest, PublishesTheRecordAsPpiAndHob) {
    machine().SetControllerHub(0x8C4E, 3);
    setup[3792] = 1;
    setup[3793] = 1;  // bit 0
    setup[3810] = 7;  // bit 24
    setup[3817] = 1;
    for (int n = 0; n < 8; n++) {
        // The high nibble is filled with ones to show that it is dropped. The low nibbles 1 to 8
        // are packed from the lowest position up and give 0x87654321 at offset 26.
        setup[3818 + n] = static_cast<uint8_t>(0xF0 | (n + 1));
    }
    setup[3830] = 0x5A;
    ASSERT_EQ(Run(), EFI_SUCCESS);

    ASSERT_EQ(pei.Count(kRecordPpiGuid), 1u);
    EXPECT_EQ(pei.Descriptor(kRecordPpiGuid)->Flags, 0x80000010u);
    std::vector<uint8_t> r = Record();

    // The fixed part of the record, field by field.
    struct Field {
        size_t offset, size;
        uint32_t value;
    };
    // Most of these are constants that do not depend on the setup image. Those that do are offset
    // 9 from byte 3792, offset 10 from 3817, offset 16 from 3830, the mask at 17 with bits 0 and
    // 24 set, and the nibbles at 26. The version at 99 and the length at 101 follow the hub.
    const Field fields[] = {
        {0, 4, 0x01000101},  {4, 4, 0x01010101},  {8, 1, 0},           {9, 1, 1},
        {10, 1, 1},          {11, 1, 1},          {12, 1, 1},          {13, 2, 0x0101},
        {15, 1, 1},          {16, 1, 0x5A},       {17, 4, 0x01000001}, {21, 4, 0x6DFF0F8F},
        {25, 1, 0},          {26, 4, 0x87654321}, {30, 1, 0},          {31, 2, 1},
        {33, 4, 0x00001010}, {37, 4, 0x04010000}, {41, 2, 0x0804},     {43, 4, 0x23232425},
        {47, 4, 0},          {51, 4, 0xFF012100}, {55, 4, 0x00080838}, {59, 4, 0x80000000},
        {63, 4, 0x1D1F2125}, {67, 4, 0x16181A1C}, {71, 4, 0x0F111314}, {75, 4, 0x080A0C0D},
        {79, 4, 0x01000101}, {83, 4, 0x72000101}, {87, 2, 0x2D73},     {89, 4, 0x00081000},
        {93, 4, 0x00200000}, {97, 2, 0x0100},     {99, 2, 0x0329},     {101, 2, 271},
    };
    for (const Field &f : fields) {
        uint32_t got = f.size == 4   ? U32(r, f.offset)
                       : f.size == 2 ? U16(r, f.offset)
                                     : r[f.offset];
        EXPECT_EQ(got, f.value) << "offset " << f.offset;
    }
    // The 271-byte table, then zeros to the end of the record.
    EXPECT_THAT(std::vector<uint8_t>(r.begin() + 103, r.begin() + 107),
                ElementsAreArray({0x96, 0x38, 0x29, 0x03}));
    // The table starts at 103, so its last two bytes are at 103 + 271 - 2 = 372 and the zero fill
    // begins at 374.
    EXPECT_THAT(std::vector<uint8_t>(r.begin() + 372, r.begin() + 374),
                ElementsAreArray({0xEA, 0x00}));
    EXPECT_THAT(std::vector<uint8_t>(r.begin() + 374, r.end()), Each(0));

    // The HOB holds a copy.
    auto hobs = pei.GuidHobs(kRecordHobGuid);
    ASSERT_THAT(hobs, SizeIs(1));
    // HOB creation may round the length up to a multiple of eight, so an exact comparison would be
    // too strict.
    EXPECT_GE(hobs[0]->Header.HobLength, kRecordHobLength);
    EXPECT_EQ(HobRecord(hobs[0]), r);
}

TEST_F(SetupConfigTest, ControllerHubChoosesTheTable) {
    struct Case {
        uint16_t device;
        uint8_t revision;
        uint16_t length;  // 0: no table
    };
    // Device 0x8C4E appears with revisions 1, 3 and 6 and gets the 187-byte table, the 271-byte
    // table and none, so the revision matters as much as the device. Neighbouring ids such as
    // 0x8C43 and 0x8C4D get nothing, and neither do the 0x9Cxx devices at any revision tried.
    const Case cases[] = {
        {0x8C41, 0, 187}, {0x8C5C, 2, 187}, {0x8C4E, 1, 187}, {0x8C4E, 3, 271}, {0x8C42, 4, 271},
        {0x8C56, 5, 271}, {0x8C4E, 6, 0},   {0x8C43, 0, 0},   {0x8C4D, 3, 0},   {0x9C41, 2, 0},
        {0x9C43, 3, 0},   {0x9C47, 4, 0},   {0x9C43, 0, 0},   {0x9C48, 2, 0},   {0xFFFF, 0xFF, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.device << " rev " << +c.revision);
        Pei fresh;
        fresh.InstallVariables();
        fresh.SetVariable(u"Setup", kSetupGuid, setup);
        machine().SetControllerHub(c.device, c.revision);
        ASSERT_EQ(SetupConfigPeimEntry(nullptr, fresh.Services()), EFI_SUCCESS);
        auto *record = static_cast<uint8_t *>(fresh.Find(kRecordPpiGuid));
        ASSERT_NE(record, nullptr);
        std::vector<uint8_t> r(record, record + CONFIG_RECORD_SIZE);
        EXPECT_EQ(U16(r, 101), c.length);
        // An unrecognised hub is not an error: the record is still published, with version, length
        // and table area all zero.
        if (c.length == 0) {
            EXPECT_THAT(std::vector<uint8_t>(r.begin() + 99, r.end()), Each(0));
            continue;
        }
        EXPECT_EQ(U16(r, 99), c.length == 187 ? 0x0223 : 0x0329);
        EXPECT_EQ(U16(r, 99), U16(r, 105));  // the version is the table's bytes 2-3
        EXPECT_EQ(r[103], c.length == 187 ? 0x79 : 0x96);
        EXPECT_EQ(r[103 + c.length - 2], 0xEA);
        EXPECT_EQ(r[103 + c.length - 1], 0x00);
        // The shorter table ends at 103 + 187 = 290, and nothing of the longer one may show beyond
        // it.
        EXPECT_THAT(std::vector<uint8_t>(r.begin() + 103 + c.length, r.end()), Each(0));
    }
}

TEST_F(SetupConfigTest, MaskBitsFollowTheirSetupBytes) {
    struct Case {
        std::vector<int> bytes;
        uint32_t mask;
    };
    std::vector<int> all;
    for (int b = 3793; b <= 3816; b++) {
        all.push_back(b);
    }
    // The 24 bytes map to four runs of bits: 3793 to 3796 give bits 0 to 3, 3797 to 3801 give 7 to
    // 11, 3802 to 3810 give 16 to 24, and 3811 to 3816 give 26 to 31. The cases test the ends of
    // these runs, where a wrong offset would show.
    const Case cases[] = {
        {{}, 0},
        {{3793}, 1u << 0},
        {{3796}, 1u << 3},
        {{3797}, 1u << 7},
        {{3801}, 1u << 11},
        {{3802}, 1u << 16},
        {{3810}, 1u << 24},
        {{3811}, 1u << 26},
        {{3816}, 1u << 31},
        {all, 0xFDFF0F8F},  // bits 4-6, 12-15 and 25 never set
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.empty() ? 0 : c.bytes.front());
        Pei fresh;
        fresh.InstallVariables();
        std::vector<uint8_t> s(SETUP_VARIABLE_BUFFER_SIZE, 0);
        s[3792] = 0x80;
        for (int b : c.bytes) {
            // Any nonzero byte must count as set. Using 0x40 instead of 1 catches code that shifts
            // the raw value into the mask.
            s[b] = 0x40;
        }
        fresh.SetVariable(u"Setup", kSetupGuid, s);
        ASSERT_EQ(SetupConfigPeimEntry(nullptr, fresh.Services()), EFI_SUCCESS);
        auto *record = static_cast<uint8_t *>(fresh.Find(kRecordPpiGuid));
        ASSERT_NE(record, nullptr);
        std::vector<uint8_t> r(record, record + CONFIG_RECORD_SIZE);
        EXPECT_EQ(U32(r, 17), c.mask);
        // The second mask keeps this value whichever bytes are set. It equals the full first mask
        // without bits 28 and 31.
        EXPECT_EQ(U32(r, 21), 0x6DFF0F8Fu);
        // Unlike the mask bytes, the enable byte is copied as it is and not reduced to 1.
        EXPECT_EQ(r[9], 0x80);
    }
}

TEST_F(SetupConfigTest, DisabledMaskAndNibblesStayZero) {
    for (int b = 3793; b <= 3830; b++) {
        setup[b] = 0xFF;
    }
    // These two are cleared after the loop because 3817 lies inside the range just filled. With
    // every other byte from 3793 to 3830 at 0xFF, only the two zero switches can keep the masks
    // and nibbles empty.
    setup[3792] = 0;
    setup[3817] = 0;
    ASSERT_EQ(Run(), EFI_SUCCESS);
    std::vector<uint8_t> r = Record();
    EXPECT_EQ(r[9], 0);
    EXPECT_EQ(r[10], 0);
    EXPECT_EQ(U32(r, 17), 0u);
    EXPECT_EQ(U32(r, 21), 0u);
    EXPECT_EQ(U32(r, 26), 0u);
    // Byte 3830 depends on neither switch and is still copied.
    EXPECT_EQ(r[16], 0xFF);
}

TEST_F(SetupConfigTest, SecondRunUpdatesTheExistingHob) {
    setup[3830] = 0x11;
    ASSERT_EQ(Run(), EFI_SUCCESS);
    ASSERT_THAT(pei.GuidHobs(kRecordHobGuid), SizeIs(1));
    int creates = pei.create_hob_calls;

    setup[3830] = 0x22;
    // This hub has no table, so the update must also write zeros from offset 99 on; copying only
    // the part in use could leave old table bytes in the HOB.
    machine().SetControllerHub(0x9C43, 2);
    ASSERT_EQ(Run(), EFI_SUCCESS);
    auto hobs = pei.GuidHobs(kRecordHobGuid);
    ASSERT_THAT(hobs, SizeIs(1));
    // The count is compared as well as the list, which shows that the record was rewritten in
    // place and not created again.
    EXPECT_EQ(pei.create_hob_calls, creates);
    std::vector<uint8_t> copy = HobRecord(hobs[0]);
    EXPECT_EQ(copy[16], 0x22);
    EXPECT_THAT(std::vector<uint8_t>(copy.begin() + 99, copy.end()), Each(0));
}

TEST_F(SetupConfigTest, ShortSetupVariableReadsAsZeroBeyondItsEnd) {
    // The last byte present is 3799, which maps to bit 9. Everything from 3800 on, including 3817,
    // the nibbles and 3830, has to read as zero and not as whatever the buffer held.
    setup.resize(3800);
    setup[3792] = 1;
    setup[3793] = 1;
    setup[3799] = 1;
    ASSERT_EQ(Run(), EFI_SUCCESS);
    std::vector<uint8_t> r = Record();
    EXPECT_EQ(U32(r, 17), (1u << 0) | (1u << 9));
    EXPECT_EQ(r[10], 0);
    EXPECT_EQ(r[16], 0);
    EXPECT_EQ(U32(r, 26), 0u);
}

TEST_F(SetupConfigTest, LookupFailuresReturnTheirStatusAndPublishNothing) {
    setup.resize(SETUP_VARIABLE_BUFFER_SIZE + 1);  // larger than the module's buffer
    EXPECT_EQ(Run(), EFI_BUFFER_TOO_SMALL);

    pei.variables.clear();  // no "Setup" at all
    // The entry is called directly here because Run would put the variable back.
    EXPECT_EQ(SetupConfigPeimEntry(nullptr, pei.Services()), EFI_NOT_FOUND);

    Pei bare;  // no read-only variable PPI
    EXPECT_EQ(SetupConfigPeimEntry(nullptr, bare.Services()), EFI_NOT_FOUND);

    EXPECT_EQ(pei.Count(kRecordPpiGuid) + bare.Count(kRecordPpiGuid), 0u);
    EXPECT_THAT(pei.GuidHobs(kRecordHobGuid), IsEmpty());
    // No allocation may have been made, so all lookups have to come before the first one.
    EXPECT_EQ(pei.allocate_calls + bare.allocate_calls, 0);
}

TEST_F(SetupConfigTest, FailedAllocationSucceedsWithoutPublishing) {
    // The limits 0 and 1 make the first and then the second allocation fail. Both must end in
    // success with neither a PPI nor a HOB, so a partial result is not left for others to find.
    for (int left : {0, 1}) {
        SCOPED_TRACE(left);
        Pei fresh;
        fresh.InstallVariables();
        fresh.SetVariable(u"Setup", kSetupGuid, setup);
        fresh.allocations_left = left;
        EXPECT_EQ(SetupConfigPeimEntry(nullptr, fresh.Services()), EFI_SUCCESS);
        EXPECT_EQ(fresh.Count(kRecordPpiGuid), 0u);
        EXPECT_THAT(fresh.GuidHobs(kRecordHobGuid), IsEmpty());
    }
}

// The HOB is only a copy, so its loss must not hold back the PPI or change the returned status.
TEST_F(SetupConfigTest, FailedHobCreationStillInstallsThePpi) {
    pei.create_hob_fails = true;
    EXPECT_EQ(Run(), EFI_SUCCESS);
    EXPECT_EQ(pei.Count(kRecordPpiGuid), 1u);
    EXPECT_THAT(pei.GuidHobs(kRecordHobGuid), IsEmpty());
}

TEST_F(SetupConfigTest, InstallationStatusIsReturned) {
    pei.install_result = EFI_OUT_OF_RESOURCES;
    EXPECT_EQ(Run(), EFI_OUT_OF_RESOURCES);
}

// HOB lists from other modules may hold anything; the walk must neither write to a HOB that is
// not a full copy of the record nor read past the list.
TEST_F(SetupConfigTest, HostileHobListsAreWalkedSafely) {
    struct Case {
        const char *name;
        void (*build)(HobBytes &);
        bool reuses;  // the record lands in the list's own HOB (at offset `at`)
    };
    // Static storage lets the builders below set it without a capture; a lambda with captures
    // would not convert to the plain function pointer in Case.
    static size_t at;
    const Case cases[] = {
        {"foreign types and GUIDs",
         [](HobBytes &h) {
             static const EFI_GUID other = {0xD84ADC93, 0x1EC5, 0x4821, {0, 0, 0, 0, 0, 0, 0, 1}};
             h.Add(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48);
             h.Add(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 48);
             h.Add(0x1234, 16);
             h.Add(EFI_HOB_TYPE_UNUSED, 8);
             // Long enough for the record but with a different GUID, so accepting a HOB on its
             // length alone would overwrite another module's data.
             h.Add(EFI_HOB_TYPE_GUID_EXTENSION, kRecordHobLength + 1, &other);
             h.End();
         },
         false},
        {"record GUID too short for the record",
         [](HobBytes &h) {
             h.Add(EFI_HOB_TYPE_GUID_EXTENSION, 32, &kRecordHobGuid);
             // One byte short of a full record: the GUID matches, but a copy would run one byte
             // into the next HOB.
             h.Add(EFI_HOB_TYPE_GUID_EXTENSION, kRecordHobLength - 1, &kRecordHobGuid);
             h.End();
         },
         false},
        {"zero-length HOB ends the walk",
         [](HobBytes &h) {
             // Advancing by a length of zero would loop for ever, so the walk must stop here. The
             // matching HOB behind it must go unused and a new one be created.
             h.Add(EFI_HOB_TYPE_CPU, 0, nullptr, 16);
             h.Add(EFI_HOB_TYPE_GUID_EXTENSION, kRecordHobLength, &kRecordHobGuid);
             h.End();
         },
         false},
        {"end recorded by the hand-off HOB, no end marker",
         [](HobBytes &h) {
             // The recorded end is offset 72, after the 56-byte hand-off HOB and one 16-byte HOB.
             // The second volume HOB begins exactly there, so a walk that waits only for an end
             // marker would go past the end of the list.
             h.AddHandoff(56 + 16);
             h.Add(EFI_HOB_TYPE_FV, 16);
             h.Add(EFI_HOB_TYPE_FV, 16);  // where the end marker should be
         },
         false},
        {"odd lengths and unaligned HOBs",
         [](HobBytes &h) {
             // A length of 13 leaves the next HOB unaligned. It must still be found by adding the
             // stated length, without rounding up to eight.
             h.Add(EFI_HOB_TYPE_MEMORY_POOL, 13);
             at = h.Add(EFI_HOB_TYPE_GUID_EXTENSION, kRecordHobLength, &kRecordHobGuid);
             h.End();
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pei fresh;
        fresh.InstallVariables();
        setup[3830] = 0x77;
        fresh.SetVariable(u"Setup", kSetupGuid, setup);
        HobBytes list;
        c.build(list);
        fresh.hob_list_override = list.Seal();
        // The snapshot is taken before the entry runs, so later differences are the module's own
        // writes.
        std::vector<uint8_t> before = list.Snapshot();

        ASSERT_EQ(SetupConfigPeimEntry(nullptr, fresh.Services()), EFI_SUCCESS);
        auto *record = static_cast<uint8_t *>(fresh.Find(kRecordPpiGuid));
        ASSERT_NE(record, nullptr);
        std::vector<uint8_t> after = list.Snapshot();
        if (c.reuses) {
            EXPECT_EQ(fresh.create_hob_calls, 0);
            EXPECT_EQ(std::memcmp(list.data() + at + 24, record, CONFIG_RECORD_SIZE), 0);
            // The one permitted change is applied to the old snapshot, so the comparison at the
            // end covers every byte, including the reused HOB's header and GUID.
            std::memcpy(&before[at + 24], record, CONFIG_RECORD_SIZE);
        } else {
            EXPECT_EQ(fresh.create_hob_calls, 1);
            auto created = fresh.GuidHobs(kRecordHobGuid);
            ASSERT_THAT(created, SizeIs(1));
            EXPECT_EQ(HobRecord(created[0])[16], 0x77);
        }
        EXPECT_EQ(after, before);  // nothing else in the list changed
    }
}

}  // namespace
}  // namespace fwsim
