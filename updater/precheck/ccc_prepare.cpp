// Preparing the cluster for an update it is not compatible with (guests stopped, cluster in
// incompatible-upgrade mode), and undoing it. The work itself is done by the cluster package's
// tools; this side decides whether it is needed and which tool does it.
#include "core/error.h"
#include "updater/precheck/ccc.h"
#include "updater/precheck/ccc_internal.h"

extern "C" {

void CCCShutdownGuests(void) {
    VXLIB_LOG("Start to shutdown guests before upgrading");
    if (!CCCToolPresent(CCC_GUEST_TOOL)) {
        VXLIB_LOG("Failed to exec %s, file not exist", CCC_GUEST_TOOL);
        return;
    }
    // The guests' own shutdown result is the package's business.
    if (CCCRunTool(CCC_GUEST_TOOL, "-S") < 0) {
        VXLIB_LOG("Failed to shutdown guests before upgrading");
    }
}

int CCCUpgradePrepare(void) {
    VXLIB_LOG("CCC host upgrade preparing...");
    if (CCCIsIncompatibleUpgrading()) {
        VXLIB_LOG("Cluster is already under incompatible upgrading...");
        return 1;
    }
    if (!CCCForcedIncompatible()) {
        int cmp = CCCCompareVersion();
        if (cmp == CCC_VERSION_COMPATIBLE) {
            VXLIB_LOG("New version QOR is compatible with current cluster");
            CCCShutdownGuests();
            return 0;
        }
        if (cmp != CCC_VERSION_INCOMPATIBLE) {
            VXLIB_LOG("Failed to check compatible version");
            return -1;
        }
    }
    VXLIB_LOG("New version QOR is INCOMPATIBLE");

    if (CCCToolPresent(CCC_TOOL)) {
        int size = CCCRunTool(CCC_TOOL, "--cluster-size");
        if (size == kCCCSingleHost) {
            VXLIB_LOG("New version QOR is incompatible but is in single host mode");
            CCCShutdownGuests();
            return 0;
        }
        if (size == kCCCTooOld) {
            VXLIB_LOG("Old package version, skip check cluster size");
        } else if (size <= 0) {  // the tool failed, or did not run to its end
            VXLIB_LOG("Failed to check cluster size");
            return -1;
        } else {
            VXLIB_LOG("Cluster has %d member, need to do upgrade prepare", size);
        }
    }

    const char *program = nullptr;
    const char *option = nullptr;
    if (CCCToolPresent(CCC_PREPARE_TOOL_SYSTEM)) {
        program = CCC_PREPARE_TOOL_SYSTEM;
    } else if (CCCToolPresent(CCC_PREPARE_TOOL_PACKAGE)) {
        program = CCC_PREPARE_TOOL_PACKAGE;
    } else if (CCCToolPresent(CCC_TOOL)) {
        program = CCC_TOOL;
        option = "--qor-upgrade-prepare";
    } else {
        VXLIB_LOG("Failed to find upgrade prepare binary");
        VXLIB_LOG("CCC upgrade prepare failed");
        return 4;
    }

    int r = CCCRunTool(program, option);
    if (r < 0) {
        VXLIB_LOG("CCC upgrade prepare failed");
        return 4;
    }
    if (r == 0) {
        VXLIB_LOG("CCC upgrade prepare success");
        return 0;
    }
    VXLIB_LOG("CCC upgrade prepare result[%d]", r);
    return r;
}

int CCCUpgradePrepareRollback(void) {
    if (!CCCToolPresent(CCC_TOOL)) {
        VXLIB_LOG("Failed to exec %s, file not exist", CCC_TOOL);
        return -1;
    }
    int r = CCCRunTool(CCC_TOOL, "--qor-upgrade-prepare-rollback");
    if (r < 0) {
        VXLIB_LOG("CCC upgrade prepare rollback failed");
        return -1;
    }
    // The tool gives no status this side relies on: once it ran, the rollback is its own.
    VXLIB_LOG("CCC upgrade prepare rollback result[%d]", r);
    return 0;
}

}  // extern "C"
