// The virtualization cluster's hooks: prepare the cluster before an update, undo the
// preparation after it.
#include "core/error.h"
#include "ha/ha.h"
#include "updater/precheck/ccc.h"
#include "updater/hook/hook.h"

extern "C" {

int AnalyzeVirtualizationCluster(void) {
    if (!CCCIsRunning()) {
        return 0;
    }
    if (HAIsRunning() && !HAIsActiveNode()) {
        VXLIB_LOG("Passvie node for VHA, skip virtualization analyze");
        return 0;
    }
    switch (CCCUpgradePrepare()) {
        case 0:
        case 1:
            return 0;
        case 2:
            return 56;
        case 3:
            return 58;
        default:
            return 57;
    }
}

int RollbackVirtualizationPrepare(void) {
    if (!CCCIsRunning()) {
        return 0;
    }
    int rc = CCCUpgradePrepareRollback();
    if (rc != 0) {
        VXLIB_LOG("Failed to rollback upgrade prepare, ret: %d", rc);
        return -1;
    }
    return 0;
}

}  // extern "C"
