// The board location of an enclosure, read through the enclosure-services device of its first
// primary expander.
#include <cstdio>

#include "core/error.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_internal.h"
#include "enclosure/enclosure_order.h"

// Turns the primary expander's generic node name into a device path and lets VEXOSESBoardLocGet
// fill `out` from it. A failure there is logged and returned as -1.
extern "C" int VEXOEnclosureBoardLocGet(const ENC_INFO *info, int *out) {
    if (info == nullptr || out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const ENC_EXPANDER_INFO *exp = vexoenc::PrimaryExpander(info);
    // An empty node name would leave just "/dev/", so it is refused like a missing expander.
    if (exp == nullptr || exp->devNode[0] == '\0') {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("VEXOEnclosureHandlerSelect() failed. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return -1;
    }
    char device[64];
    std::snprintf(device, sizeof device, "/dev/%s", exp->devNode);
    if (VEXOSESBoardLocGet(device, out) != 0) {
        VXLIB_LOG("VEXOSESBoardLocGet() failed. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return -1;
    }
    return 0;
}
