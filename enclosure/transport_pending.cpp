// Temporary: the transport lands from another branch; these keep the tree linking until then.
#include "core/error.h"
#include "enclosure/ses.h"

extern "C" {
int VEXOSESFirmwareUpdate(const char *, const char *, int) {
    VXLIB_LOG("transport not available");
    return -1;
}
int VEXOSESDiskLedSet(const char *, int, int) {
    return -1;
}
int VEXOSMPExpanderPhyEnum(uint64_t, SMP_PHY_INFO **out) {
    *out = nullptr;
    return -1;
}
void VEXOSMPPhyListFree(SMP_PHY_INFO *) {}
}
