/*
 * Walks the enumerated services and takes one fixed reason out of the custom list of those that
 * are packages. A list is written back only when the reason was found in it, and a failure on one
 * service is logged without stopping the walk.
 */
#include "updater/updater_reset_reason.h"

#include "core/error.h"
#include "core/service.h"
#include "core/servicecfg.h"
#include "core/sz_list.h"

namespace {

constexpr const char *kReason = "qor-upgrade";

// Takes the reason out of one package service's list; logs what fails.
void ResetService(const char *name, VXLIBSzList **custom) {
    // One list serves all services in turn, so the entries of the previous one are dropped before
    // the next is read.
    VXLIBSzListClear(*custom);
    if (VEXOServiceCfgConfigInfoGet(name, VEXO_SERVICE_LIST_CUSTOM, custom) != 0) {
        VXLIB_LOG("Failed to get info of %s " VXLIB_ERR_FMT, name, VXLIB_ERR_ARGS);
        return;
    }
    int index = VXLIBSzListFind(*custom, kReason);
    if (index < 0) {
        return;
    }
    // The || keeps the order: the configuration is written only once the entry has really left the
    // list.
    if (VXLIBSzListRemove(*custom, index) == nullptr ||
        VEXOServiceCfgConfigInfoSet(name, VEXO_SERVICE_LIST_CUSTOM, *custom) != 0) {
        VXLIB_LOG("Failed to reset %s " VXLIB_ERR_FMT, name, VXLIB_ERR_ARGS);
    }
}

}  // namespace

extern "C" void UPDTResetPackageServiceReasons(void) {
    VXLIBSzList *services = VXLIBSzListAlloc(1024);
    VXLIBSzList *custom = VXLIBSzListAlloc(1024);
    if (services == nullptr || custom == nullptr) {
        VXLIB_LOG("Failed to alloc list " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
    } else if (VEXOServiceEnum(&services) != 0) {
        VXLIB_LOG("Failed to enum service " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
    } else {
        for (int i = 0; i < services->count; ++i) {
            const char *name = services->items[i];
            if (VEXOServiceIsPackage(name) == 1) {
                ResetService(name, &custom);
            }
        }
    }
    VXLIBSzListFree(custom);
    VXLIBSzListFree(services);
}
