// The cluster's part of the compatibility precheck: a hard check that can block the update
// and a soft check that can only warn.
#include "core/error.h"
#include "updater/precheck/ccc.h"
#include "updater/precheck/ccc_internal.h"

namespace {

// How both checks begin: there is nothing to check while the cluster is already in an
// incompatible upgrade or when the new version is compatible. True when the check goes on to
// the cluster tool; otherwise `*result` is the check's answer.
bool NeedsClusterTool(const char *phase, int *result) {
    *result = 0;
    if (CCCIsIncompatibleUpgrading()) {
        VXLIB_LOG("Cluster is already under incompatible upgrading during %s", phase);
        return false;
    }
    if (!CCCForcedIncompatible()) {
        int cmp = CCCCompareVersion();
        if (cmp == CCC_VERSION_COMPATIBLE) {
            return false;
        }
        if (cmp != CCC_VERSION_INCOMPATIBLE) {
            VXLIB_LOG("Failed to check compatible version [%d]", cmp);
            *result = -1;
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

int CCCHardCheck(void) {
    VXLIB_LOG("CCC host upgrade pre-hardchecking...");
    if (int result; !NeedsClusterTool("pre-hardcheck", &result)) {
        return result;
    }
    VXLIB_LOG("New version QOR is INCOMPATIBLE");

    if (!CCCToolPresent(CCC_TOOL)) {
        VXLIB_LOG("Failed to exec %s, file not exist", CCC_TOOL);
        return -1;
    }
    int size = CCCRunTool(CCC_TOOL, "--cluster-size");
    if (size == kCCCSingleHost) {
        return 0;
    }
    if (size == kCCCTooOld) {
        VXLIB_LOG("Old package version, skip check cluster size");
        return 0;
    }
    // 0 is the tool's own failure; a negative result means it did not run to its end.
    if (size <= 0) {
        VXLIB_LOG("Failed to check cluster size");
        return -1;
    }
    VXLIB_LOG("Cluster has %d member, need to check all vm stop", size);

    int stopped = CCCRunTool(CCC_TOOL, "--is-all-vm-stop-in-cluster");
    switch (stopped) {
        case kCCCAllStopped:
            return 0;
        case kCCCNotHealthy:
            VXLIB_LOG("Cluster is not health during precheck");
            return 1;
        case kCCCGuestsRunning:
            VXLIB_LOG("Some vm are still running during precheck");
            return 2;
        case kCCCTooOld:
            VXLIB_LOG("Old package version, skip check all vm stop");
            return 0;
        default:
            VXLIB_LOG("Unknown error %d during precheck vm stop", stopped);
            return -1;
    }
}

int CCCSoftCheck(void) {
    VXLIB_LOG("CCC host upgrade pre-softchecking...");
    if (int result; !NeedsClusterTool("pre-softcheck", &result)) {
        return result;
    }

    if (!CCCToolPresent(CCC_TOOL)) {
        VXLIB_LOG("Failed to exec %s, file not exist", CCC_TOOL);
        return -1;
    }
    int size = CCCRunTool(CCC_TOOL, "--cluster-size");
    if (size == kCCCSingleHost) {
        return 0;
    }
    if (size == kCCCTooOld) {
        VXLIB_LOG("Old package version, skip softcheck cluster size");
        return -1;
    }
    if (size <= 0) {
        VXLIB_LOG("Failed to softcheck cluster size");
        return 1;
    }
    VXLIB_LOG("Cluster has %d member, need to softcheck", size);
    return 1;
}

}  // extern "C"
