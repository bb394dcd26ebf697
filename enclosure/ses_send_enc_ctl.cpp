#include <scsi/sg_cmds_basic.h>
#include <scsi/sg_cmds_extra.h>

#include "core/error.h"
#include "core/owner.h"
#include "enclosure/ses.h"

namespace {

// The element type that each operation (1..11) changes.
constexpr int kOperationType[] = {
    -1,
    SES_ELEMENT_COOLING,            // 1 cooling speed
    SES_ELEMENT_ARRAY_DEVICE_SLOT,  // 2 disk LED
    SES_ELEMENT_ARRAY_DEVICE_SLOT,  // 3 disk power
    SES_ELEMENT_ENCLOSURE,          // 4 enclosure failure indication
    SES_ELEMENT_AUDIBLE_ALARM,      // 5 alarm mute
    SES_ELEMENT_DISPLAY,            // 6 two-digit display
    SES_ELEMENT_COOLING,            // 7 cooling control cleared
    SES_ELEMENT_DISPLAY,            // 8 display mode 1
    SES_ELEMENT_VENDOR,             // 9 vendor bytes cleared
    SES_ELEMENT_ENCLOSURE,          // 10 power cycle request
    SES_ELEMENT_VENDOR,             // 11 vendor value
};

// SES-2 control element bits.
constexpr uint8_t kSelect = 0x80;            // byte 0
constexpr uint8_t kPrdFail = 0x40;           // byte 0, kept from the status
constexpr uint8_t kDoNotRemove = 0x40;       // array device slot, byte 2
constexpr uint8_t kRequestIdent = 0x02;      // array device slot, byte 2
constexpr uint8_t kRequestFault = 0x20;      // array device slot, byte 3
constexpr uint8_t kDeviceOff = 0x10;         // array device slot, byte 3
constexpr uint8_t kRequestOn = 0x20;         // cooling, byte 3
constexpr uint8_t kRequestFailure = 0x02;    // enclosure, byte 3
constexpr uint8_t kRequestMute = 0x40;       // audible alarm, byte 3
constexpr uint8_t kPowerCycle = 0x40;        // enclosure, byte 2: power cycle request
constexpr uint8_t kPowerOffDuration = 0xFC;  // enclosure, byte 3

enum class Change { kSend, kNothing, kInvalid };

// Applies `operation` with `value` to the element's bytes.
Change Apply(int operation, int value, uint8_t *e) {
    switch (operation) {
        case SES_OP_COOLING_SPEED:
            e[3] = static_cast<uint8_t>(value & 0xFF) | kRequestOn;
            return Change::kSend;
        case SES_OP_DISK_LED:
            switch (value) {
                case SES_LED_OFF:
                    e[2] &= static_cast<uint8_t>(~(kDoNotRemove | kRequestIdent));
                    e[3] &= static_cast<uint8_t>(~kRequestFault);
                    return Change::kSend;
                case SES_LED_IDENTIFY:
                    e[2] |= kRequestIdent;
                    e[3] &= static_cast<uint8_t>(~kRequestFault);
                    return Change::kSend;
                case SES_LED_FAULT:
                    e[2] &= static_cast<uint8_t>(~(kDoNotRemove | kRequestIdent));
                    e[3] |= kRequestFault;
                    return Change::kSend;
                case SES_LED_DO_NOT_REMOVE:
                    e[2] &= static_cast<uint8_t>(~kRequestIdent);
                    e[2] |= kDoNotRemove;
                    e[3] &= static_cast<uint8_t>(~kRequestFault);
                    return Change::kSend;
                default:
                    return Change::kInvalid;
            }
        case SES_OP_DISK_POWER:
            if (value == 0) {
                if (e[3] & kDeviceOff) {
                    return Change::kNothing;
                }
                e[3] |= kDeviceOff;
                return Change::kSend;
            }
            if (value == 1) {
                if (!(e[3] & kDeviceOff)) {
                    return Change::kNothing;
                }
                e[3] &= static_cast<uint8_t>(~kDeviceOff);
                return Change::kSend;
            }
            return Change::kInvalid;
        case SES_OP_ENC_FAILURE:
            if (value == 0) {
                e[3] &= static_cast<uint8_t>(~kRequestFailure);
            } else {
                e[3] |= kRequestFailure;
            }
            return Change::kSend;
        case SES_OP_ALARM:
            if (value == 0) {
                e[3] |= kRequestMute;
            } else {
                e[3] &= static_cast<uint8_t>(~kRequestMute);
            }
            return Change::kSend;
        case SES_OP_DISPLAY_NUMBER:
            if (value < 0 || value > 99) {
                return Change::kInvalid;
            }
            e[1] = 2;  // display mode: the two characters below
            e[2] = static_cast<uint8_t>('0' + value / 10);
            e[3] = static_cast<uint8_t>('0' + value % 10);
            return Change::kSend;
        case SES_OP_COOLING_CLEAR:
            e[3] = 0;
            return Change::kSend;
        case SES_OP_DISPLAY_DEFAULT:
            e[1] = 1;
            return Change::kSend;
        case SES_OP_VENDOR_CLEAR:
            e[2] = 0;
            e[3] = 0;
            return Change::kSend;
        case SES_OP_ENC_POWER_CYCLE:
            e[2] = kPowerCycle;
            e[3] |= kPowerOffDuration;
            return Change::kSend;
        case SES_OP_VENDOR_SET:
            e[2] = 0;
            e[3] = static_cast<uint8_t>(2 * value + 1);
            return Change::kSend;
        default:
            return Change::kInvalid;
    }
}

// The `ordinal`-th (from 1) individual element of the first run of `type` in the slots.
uint8_t *FindElement(const SES_ELEMENT_SLOT *slots, const SES_ELEMENT_SLOT *end, int type,
                     int ordinal) {
    const SES_ELEMENT_SLOT *s = slots;
    while (s < end && s->elementType != type) {
        ++s;
    }
    for (int n = 1; s < end && s->elementType == type; ++s, ++n) {
        if (n == ordinal) {
            return s->element;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" int VEXOSESSendEncCtl(const char *device, int operation, int ordinal, int value) {
    if (device == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // An unknown operation is refused before the device is opened and its pages read.
    if (operation < 1 || operation > SES_OP_VENDOR_SET) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("GetElementId() failed. operation:%d, idx:%d" VXLIB_ERR_FMT, operation, ordinal,
                  VXLIB_ERR_ARGS);
        return -1;
    }
    // sg3_utils closes such a descriptor with a plain close()
    vxlib::Fd dev(sg_cmds_open_device(device, /*read_only=*/true, /*verbose=*/0));
    if (!dev) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    SES_ELEMENT_SLOT slots[SES_CTL_SLOTS] = {};
    uint8_t status[SES_CTL_STATUS_SIZE] = {};
    if (VEXOSESProcessJoin(dev.Get(), slots, slots + SES_CTL_SLOTS, status, sizeof status) != 0) {
        VXLIB_LOG("VEXOSESProcessJoin() failed. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return -1;
    }
    uint8_t *e = FindElement(slots, slots + SES_CTL_SLOTS, kOperationType[operation], ordinal);
    if (e == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    switch (Apply(operation, value, e)) {
        case Change::kNothing:
            return 1;
        case Change::kInvalid:
            VXLIB_ERR_SET(ERR_BAD_PARAMETER);
            VXLIB_LOG("Invalid arg:%d" VXLIB_ERR_FMT, value, VXLIB_ERR_ARGS);
            return -1;
        case Change::kSend:
            break;
    }
    e[0] = static_cast<uint8_t>((e[0] & kPrdFail) | kSelect);
    // The status page goes back whole as the control page. A page longer than the buffer
    // came in cut: sending it would describe elements the buffer does not hold.
    const int length = (status[2] << 8 | status[3]) + 4;
    if (length > static_cast<int>(sizeof status)) {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        VXLIB_LOG("enclosure control page of %d bytes does not fit %d, device:%s" VXLIB_ERR_FMT,
                  length, static_cast<int>(sizeof status), device, VXLIB_ERR_ARGS);
        return -1;
    }
    for (int attempt = 0;; ++attempt) {
        int res = sg_ll_send_diag(dev.Get(), /*st_code=*/0, /*pf_bit=*/true, /*st_bit=*/false,
                                  /*devofl_bit=*/false, /*unitofl_bit=*/false,
                                  /*long_duration=*/0, status, length, /*noisy=*/false,
                                  /*verbose=*/0);
        if (res == 0) {
            return 0;
        }
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        if (attempt == SES_SEND_DIAG_REPEATS) {
            VXLIB_LOG("sg_ll_send_diag() failed." VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
            return -1;
        }
        VXLIB_LOG("Retry sg_ll_send_diag()." VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
    }
}
