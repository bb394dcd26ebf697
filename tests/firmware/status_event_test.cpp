// StatusEventPeim against the simulated PEI environment: registration with the status-code
// router (now or once it appears), the status-event PPI, and the handler's PCD gates, platform
// events and HOBs.
#include <cstring>
#include <vector>

#include "Guid/StatusEventHob.h"
#include "Ppi/StatusEvent.h"
#include "StatusEventPeim.h"
#include "tests/firmware/sim/fixture.h"

namespace fwsim {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

const EFI_GUID kStatusEventGuid = STATUS_EVENT_PPI_GUID;
const EFI_GUID kStatusHobGuid = STATUS_EVENT_HOB_GUID;
const EFI_GUID kRscGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;

class StatusEventTest : public FirmwareTest {
  protected:
    // Installs the router before the entry point runs, so the handler is registered at once and no
    // notification is needed. A failing ASSERT here leaves only this helper, not the calling test.
    void Start() {
        pei.InstallPcd();
        pei.InstallPlatformEvent();
        pei.InstallRscHandler();
        ASSERT_EQ(StatusEventPeimEntry(nullptr, pei.Services()), EFI_SUCCESS);
        ASSERT_THAT(pei.rsc_handlers, SizeIs(1));
    }

    // Replaces the whole set: a token that is not listed reads as FALSE.
    void SetPcds(std::initializer_list<int> on) {
        pei.pcd.clear();
        for (int token : on) {
            pei.pcd[token] = true;
        }
    }

    // The pointers come in list order, so the newest HOB is at the back.
    std::vector<STATUS_EVENT_HOB *> StatusHobs() {
        std::vector<STATUS_EVENT_HOB *> hobs;
        for (EFI_HOB_GUID_TYPE *hob : pei.GuidHobs(kStatusHobGuid)) {
            hobs.push_back(reinterpret_cast<STATUS_EVENT_HOB *>(hob));
        }
        return hobs;
    }
};

TEST_F(StatusEventTest, RegistersAndPublishesItsTables) {
    Start();
    ASSERT_EQ(pei.Count(kStatusEventGuid), 1u);
    // The PPI flag 0x10 together with the terminate-list flag 0x80000000.
    EXPECT_EQ(pei.Descriptor(kStatusEventGuid)->Flags, 0x80000010u);
    auto *ppi = static_cast<STATUS_EVENT_PPI *>(pei.Find(kStatusEventGuid));
    EXPECT_EQ(ppi->Handler, pei.rsc_handlers[0]);
    const UINT32 codes[4][3] = {
        {1, 0x00051005, 0x19}, {2, 0x00051009, 0x19}, {2, 0x0005100A, 0x19}, {1, 0x020B0000, 0x19}};
    // The last two columns return as the first two data bytes of the platform event: 0x00051009
    // has 0x00 and 0x01 here, and the handler test expects 0x00, 0x01, 0xFF for it.
    const UINT32 events[4][3] = {{0x00051005, 0x02, 0x01},
                                 {0x00051009, 0x00, 0x01},
                                 {0x0005100A, 0x00, 0x02},
                                 {0x020B0000, 0x02, 0x0B}};
    EXPECT_EQ(std::memcmp(ppi->Codes, codes, sizeof(codes)), 0);
    EXPECT_EQ(std::memcmp(ppi->Events, events, sizeof(events)), 0);
}

TEST_F(StatusEventTest, RegistersOnceTheRouterAppears) {
    pei.InstallPcd();
    ASSERT_EQ(StatusEventPeimEntry(nullptr, pei.Services()), EFI_SUCCESS);
    ASSERT_THAT(pei.notifications, SizeIs(1));
    // The notify-callback flag 0x20 together with the terminate-list flag 0x80000000.
    EXPECT_EQ(pei.notifications[0]->Flags, 0x80000020u);
    EXPECT_TRUE(SameGuid(*pei.notifications[0]->Guid, kRscGuid));
    EXPECT_EQ(pei.Count(kStatusEventGuid), 1u);
    EXPECT_THAT(pei.rsc_handlers, IsEmpty());

    // Installing the router runs the stored notification synchronously, so the handler is
    // registered by the time this call returns.
    pei.InstallRscHandler();
    ASSERT_THAT(pei.rsc_handlers, SizeIs(1));
    SetPcds({18, 20, 23});
    EXPECT_EQ(pei.ReportStatusCode(EFI_ERROR_CODE, 0x00051009), EFI_SUCCESS);
    EXPECT_THAT(StatusHobs(), SizeIs(1));
}

TEST_F(StatusEventTest, FailedRegistrationLeavesThePpiOut) {
    pei.InstallRscHandler();
    pei.register_result = EFI_OUT_OF_RESOURCES;
    EXPECT_EQ(StatusEventPeimEntry(nullptr, pei.Services()), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(pei.Count(kStatusEventGuid), 0u);

    // Becomes the current environment until the test ends, so the entry point must be given its
    // services table. It has no router, which sends registration through NotifyPpi instead of
    // Register.
    Pei bare;
    bare.notify_result = EFI_OUT_OF_RESOURCES;
    EXPECT_EQ(StatusEventPeimEntry(nullptr, bare.Services()), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(bare.Count(kStatusEventGuid), 0u);

    // Now the notification is accepted and publishing the PPI is what fails; the entry point has
    // to pass that status on.
    bare.notify_result = EFI_SUCCESS;
    bare.install_result = EFI_OUT_OF_RESOURCES;
    EXPECT_EQ(StatusEventPeimEntry(nullptr, bare.Services()), EFI_OUT_OF_RESOURCES);
}

TEST_F(StatusEventTest, HandlerGatesEventsAndHobs) {
    struct Case {
        const char *name;
        std::initializer_list<int> pcds;
        EFI_STATUS_CODE_TYPE type;
        EFI_STATUS_CODE_VALUE value;
        EFI_STATUS status;
        std::vector<uint8_t> event;  // empty: no event
        bool hob;
    };
    // The rows isolate the PCD tokens. Without 18 nothing is reported; 19, 20 and 21 admit types
    // 1, 2 and 3. Token 22 yields an event and a HOB, 23 alone just the HOB, and neither gives no
    // output. A closed gate returns EFI_UNSUPPORTED, while an admitted code that matches no table
    // row returns EFI_SUCCESS without output.
    const Case cases[] = {
        {"error, its PCD off", {18, 22, 23}, 2, 0x00051009, EFI_UNSUPPORTED, {}, false},
        {"error, HOB only", {18, 20, 23}, 2, 0x00051009, EFI_SUCCESS, {}, true},
        {"error, event and HOB",
         {18, 20, 22},
         2,
         0x00051009,
         EFI_SUCCESS,
         {0x00, 0x01, 0xFF},
         true},
        {"no usable memory",
         {18, 20, 22, 23},
         2,
         0x0005100A,
         EFI_SUCCESS,
         {0x00, 0x02, 0xFF},
         true},
        {"error with severity bits", {18, 20, 23}, 0x80000002, 0x00051009, EFI_SUCCESS, {}, true},
        {"memory progress", {18, 19, 22}, 1, 0x00051005, EFI_SUCCESS, {0x02, 0x01, 0xFF}, true},
        {"SMBus progress", {18, 19, 22}, 1, 0x020B0000, EFI_SUCCESS, {0x02, 0x0B, 0xFF}, true},
        {"progress, its PCD off", {18, 20, 22, 23}, 1, 0x00051005, EFI_UNSUPPORTED, {}, false},
        {"master switch off", {19, 20, 21, 22, 23}, 1, 0x00051005, EFI_UNSUPPORTED, {}, false},
        {"debug code, its PCD off", {18, 19, 20, 22}, 3, 0x00051005, EFI_UNSUPPORTED, {}, false},
        {"debug code, not listed", {18, 21, 22, 23}, 3, 0x00051005, EFI_SUCCESS, {}, false},
        {"type and value disagree", {18, 19, 20, 22, 23}, 1, 0x00051009, EFI_SUCCESS, {}, false},
        {"unlisted code", {18, 19, 20, 22, 23}, 2, 0x00051008, EFI_SUCCESS, {}, false},
        {"outputs off", {18, 20}, 2, 0x00051009, EFI_SUCCESS, {}, false},
    };
    Start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetPcds(c.pcds);
        pei.events.clear();
        // The cases share one environment. Events can be cleared between them but HOBs cannot be
        // removed, so the check below compares against the count before the report.
        size_t hobs = StatusHobs().size();
        EXPECT_EQ(pei.ReportStatusCode(c.type, c.value), c.status);
        if (c.event.empty()) {
            EXPECT_THAT(pei.events, IsEmpty());
        } else {
            ASSERT_THAT(pei.events, SizeIs(1));
            EXPECT_THAT(pei.events[0].header, ElementsAre(0x0F, 0x00, 0x6F));
            EXPECT_EQ(pei.events[0].length, 3u);
            EXPECT_EQ(pei.events[0].data, c.event);
        }
        auto now = StatusHobs();
        // This has to be an ASSERT, since back() below needs a non-empty vector.
        ASSERT_EQ(now.size(), hobs + (c.hob ? 1 : 0));
        if (c.hob) {
            STATUS_EVENT_HOB *hob = now.back();
            EXPECT_EQ(hob->Header.Header.HobLength, sizeof(STATUS_EVENT_HOB));
            EXPECT_EQ(hob->Type, c.type);
            // Type and value are stored as reported: the row with type 0x80000002 matches the
            // table as type 2, yet its HOB keeps the severity bits.
            EXPECT_EQ(hob->Value, c.value);
            // New HOBs are filled with 0xA5, so zeros here show that the module clears the field
            // itself.
            EXPECT_THAT(hob->Reserved, Each(0));
        }
    }
}

TEST_F(StatusEventTest, MissingPpisOnlyLeaveOutWhatNeedsThem) {
    pei.InstallRscHandler();
    ASSERT_EQ(StatusEventPeimEntry(nullptr, pei.Services()), EFI_SUCCESS);

    // No PCD PPI: nothing may be reported.
    EXPECT_EQ(pei.ReportStatusCode(EFI_ERROR_CODE, 0x00051009), EFI_UNSUPPORTED);

    // No platform event PPI: the HOB is still made.
    pei.InstallPcd();
    // Token 22 asks for both outputs, so the HOB must appear even though the event cannot be sent.
    // The PCD PPI arrived after the entry point ran, so the handler has to find it when a code is
    // reported.
    SetPcds({18, 20, 22});
    EXPECT_EQ(pei.ReportStatusCode(EFI_ERROR_CODE, 0x00051009), EFI_SUCCESS);
    EXPECT_THAT(StatusHobs(), SizeIs(1));

    // No room for HOBs: still no failure.
    pei.create_hob_fails = true;
    EXPECT_EQ(pei.ReportStatusCode(EFI_ERROR_CODE, 0x00051009), EFI_SUCCESS);
    // Still the one HOB from the report before; the refused CreateHob adds nothing to the list.
    EXPECT_THAT(StatusHobs(), SizeIs(1));
}

}  // namespace
}  // namespace fwsim
