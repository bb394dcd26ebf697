// Whether the cluster stack (Corosync and Pacemaker) runs on this unit.
#include "core/proc.h"
#include "ha/ha.h"
#include "ha/ha_internal.h"

extern "C" {

int HACorosyncRunning(void) {
    return VXLIBProcSignalByPidFile(HA_COROSYNC_PID_FILE, 0) == 0 ? 1 : 0;
}

int HAPacemakerRunning(void) {
    return VXLIBProcSignalByPidFile(HA_PACEMAKER_PID_FILE, 0) == 0 ? 1 : 0;
}

bool HAStackRunning(void) {
    int corosync = HACorosyncRunning();
    int pacemaker = HAPacemakerRunning();
    if (corosync != pacemaker) {
        HA_LOG("ERROR. corosync:%d. pcmk:%d.", corosync, pacemaker);
    }
    return corosync == 1 && pacemaker == 1;
}

}  // extern "C"
