// Whether this unit is part of a running high-availability pair, and its role in it.
#include <unistd.h>

#include "core/conf.h"
#include "core/error.h"
#include "core/file_key_value.h"
#include "core/file_tmp.h"
#include "ha/ha.h"
#include "ha/ha_internal.h"

extern "C" {

// The markers live in /tmp: one counts only as a file that root made, never through a link.
int HAIsRunning(void) {
    if (ha::OwnFile(HA_RUNNING_MARKER)) {
        return 1;
    }
    if (ha::OwnFile(HA_NOT_RUNNING_MARKER)) {
        return 0;
    }
    if (VXLIBFileCheckKeyValue(VXLIB_CAPABILITY_FILE, "support_ha", "yes", 0) == 1 &&
        VXLIBFileCheckKeyValue(VXLIB_RUNTIME_CONF_FILE, "runha", "yes", 0) == 1) {
        // The running marker is the cluster stack's to set: it is never created here.
        return 1;
    }
    // whatever else is at the marker's name is replaced by a file of root's
    int fd = VXLIBTmpFileOpen(HA_NOT_RUNNING_MARKER, VXLIB_TMP_REUSE_OWN, 0644);
    if (fd < 0) {
        VXLIB_LOG("Failed to touch '%s'", HA_NOT_RUNNING_MARKER);
    } else {
        close(fd);
    }
    return 0;
}

int HAIsActiveNode(void) {
    return HAIsRunning() == 1 && ha::OwnFile(HA_ROLE_ACTIVE_MARKER) ? 1 : 0;
}

}  // extern "C"
