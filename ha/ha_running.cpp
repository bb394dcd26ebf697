// Whether this unit is part of a running high-availability pair, and its role in it.
#include "ha/ha.h"

#include "core/conf.h"
#include "core/error.h"
#include "core/file_key_value.h"

extern "C" {

int HAIsRunning(void) {
    if (VXLIBFileExist(HA_RUNNING_MARKER)) {
        return 1;
    }
    if (VXLIBFileExist(HA_NOT_RUNNING_MARKER)) {
        return 0;
    }
    if (VXLIBFileCheckKeyValue(VXLIB_CAPABILITY_FILE, "support_ha", "yes", 0) == 1 &&
        VXLIBFileCheckKeyValue(VXLIB_RUNTIME_CONF_FILE, "runha", "yes", 0) == 1) {
        // The running marker is the cluster stack's to set: it is never created here.
        return 1;
    }
    if (VXLIBFileTouch(HA_NOT_RUNNING_MARKER) != 0) {
        VXLIB_LOG("Failed to touch '%s'", HA_NOT_RUNNING_MARKER);
    }
    return 0;
}

int HAIsActiveNode(void) {
    return HAIsRunning() == 1 && VXLIBFileExist(HA_ROLE_ACTIVE_MARKER) ? 1 : 0;
}

}  // extern "C"
