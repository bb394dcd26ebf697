/*
 * Checks the arguments, then passes the LED state to VEXOSESSendEncCtl as one change to an array
 * device slot element, turning every nonzero result into -1.
 */
#include "core/error.h"
#include "enclosure/ses.h"

extern "C" int VEXOSESDiskLedSet(const char *device, int slot, int state) {
    if (device == nullptr || slot < 1) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (state < SES_LED_OFF || state > SES_LED_DO_NOT_REMOVE) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Invalid arg:%d" VXLIB_ERR_FMT, state, VXLIB_ERR_ARGS);
        return -1;
    }
    // Result 1, "already in that state", belongs to device power alone, so nonzero here means
    // failure.
    if (VEXOSESSendEncCtl(device, SES_OP_DISK_LED, slot, state) != 0) {
        VXLIB_LOG("VEXOSESSendEncCtl() failed. path:%s, DevIdx:%d, status:%d" VXLIB_ERR_FMT, device,
                  slot, state, VXLIB_ERR_ARGS);
        return -1;
    }
    return 0;
}
