// Disk-LED handlers of the enclosures. Enclosures with an expander set their slot LEDs through
// enclosure services; the head unit's bays on host adapters have no LED control here.
#include <cstdio>

#include "core/error.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_internal.h"
#include "enclosure/ses.h"

extern "C" {

int VEXOEnclosureSESLedSetOne(const ENC_INFO *enc, int slot, int state) {
    const ENC_EXPANDER_INFO *exp = enc != nullptr ? vexoenc::PrimaryExpander(enc) : nullptr;
    if (exp == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    char device[64];
    std::snprintf(device, sizeof device, "/dev/%s", exp->devNode);
    return VEXOSESDiskLedSet(device, slot, state);
}

int VEXOEnclosureSESLedSetAll(const ENC_INFO *enc, int state) {
    if (enc == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    int rc = 0;
    for (int slot = 1; slot <= enc->diskMax; ++slot) {
        if (VEXOEnclosureSESLedSetOne(enc, slot, state) != 0) {
            rc = -1;
        }
    }
    return rc;
}

int VEXOEnclosureHostLedSetOne(const ENC_INFO *, int slot, int) {
    VXLIB_ERR_SET(ERR_BAD_PARAMETER);
    VXLIB_LOG("No LED control for slot %d of bays on host adapters", slot);
    return -1;
}

int VEXOEnclosureHostLedSetAll(const ENC_INFO *, int) {
    VXLIB_ERR_SET(ERR_BAD_PARAMETER);
    VXLIB_LOG("No LED control for bays on host adapters");
    return -1;
}

}  // extern "C"
