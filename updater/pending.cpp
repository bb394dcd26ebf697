// Stand-ins for the operations whose modules have not landed yet (see pending.h).
#include "updater/pending.h"

#include "core/error.h"

#define PENDING(name) VXLIB_LOG("%s is not available in this build", name)

extern "C" {

int UPDTExpansionUnitStep(const char *) {
    PENDING("The expansion-unit firmware step");
    return -1;
}
int VEXOEnclosureFirmwareNeedUpdateListGet(struct ENC_FW_UPDATE_INFO **list) {
    PENDING("VEXOEnclosureFirmwareNeedUpdateListGet");
    if (list != nullptr) {
        *list = nullptr;
    }
    return -1;
}
void VEXOEnclosureFwInfoListFree(struct ENC_FW_UPDATE_INFO *) {}

}  // extern "C"
