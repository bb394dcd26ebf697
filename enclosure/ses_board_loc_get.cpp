// The board location of an expander: which of its enclosure's controller board slots it sits
// in, told by the enclosure services controller electronics elements of its SES pages.
#include <scsi/sg_cmds_basic.h>

#include "core/error.h"
#include "core/owner.h"
#include "enclosure/enclosure_order.h"
#include "enclosure/ses.h"

namespace {

// SES-2 element type of the enclosure services controller electronics; status element byte 2
// bit 0 (REPORT): this controller is the one the enclosure services process reports through.
constexpr uint8_t kEscElectronics = 0x07;
constexpr uint8_t kReport = 0x01;
// Room for every element a status page of SES_CTL_STATUS_SIZE bytes can hold (4 bytes each
// after its 8-byte header), so that no element type is cut off at the end of the table.
constexpr int kSlots = (SES_CTL_STATUS_SIZE - 8) / 4;

}  // namespace

extern "C" int VEXOSESBoardLocGet(const char *device, int *out) {
    if (device == nullptr || out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // sg3_utils closes such a descriptor with a plain close()
    vxlib::Fd dev(sg_cmds_open_device(device, /*read_only=*/true, /*verbose=*/0));
    if (!dev) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        VXLIB_LOG("failed to open device %s" VXLIB_ERR_FMT, device, VXLIB_ERR_ARGS);
        return -1;
    }
    SES_ELEMENT_SLOT slots[kSlots] = {};
    uint8_t status[SES_CTL_STATUS_SIZE] = {};
    if (VEXOSESProcessJoin(dev.Get(), slots, slots + kSlots, status, sizeof status) != 0) {
        VXLIB_LOG("VEXOSESProcessJoin() failed. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return -1;
    }
    int seen = 0;
    for (const SES_ELEMENT_SLOT &slot : slots) {
        if (slot.element == nullptr || slot.elementType != kEscElectronics) {
            continue;
        }
        ++seen;
        if (slot.element[2] & kReport) {
            *out = seen;
            return 0;
        }
    }
    if (seen == 0) {
        // A unit with a single controller board lists no controller electronics.
        *out = ENC_BOARD_LOC_PRIMARY;
        return 0;
    }
    VXLIB_ERR_SET(ERR_BAD_FORMAT);
    VXLIB_LOG("None of the %d controller electronics elements of %s reports" VXLIB_ERR_FMT, seen,
              device, VXLIB_ERR_ARGS);
    return -1;
}
