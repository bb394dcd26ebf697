// Stand-ins for the operations whose modules have not landed yet (see pending.h).
#include "updater/pending.h"

#include "core/error.h"

#define PENDING(name) VXLIB_LOG("%s is not available in this build", name)

extern "C" {

int CheckPackageSize(int, PatchVersionInfo *) {
    PENDING("CheckPackageSize");
    return 16;
}
int MoveOrExtractPackage(const PatchVersionInfo *, int) {
    PENDING("MoveOrExtractPackage");
    return -1;
}
void RemoveStagedFiles(void) {
    PENDING("RemoveStagedFiles");
}
void CopyToolFolder(void) {
    PENDING("CopyToolFolder");
}
int MakeRecoveryCopy(void) {
    PENDING("MakeRecoveryCopy");
    return -1;
}
int DiskSysDevicePathGet(char *, int) {
    PENDING("DiskSysDevicePathGet");
    return -1;
}
int MountSystemRoot(const char *) {
    PENDING("MountSystemRoot");
    return 1;
}
BootStepResult UPDTBootImageStep(void) {
    PENDING("The boot image step");
    return BootStepResult{21, 'A', 0};
}
int VEXOBootPartitionTake(int) {
    PENDING("VEXOBootPartitionTake");
    return -1;
}
int VEXOBootPartitionRelease(int) {
    PENDING("VEXOBootPartitionRelease");
    return -1;
}
int UPDTBootRestoreBackup(void) {
    PENDING("VEXOBootRestorePatch");
    return -1;
}
int UpdateBios(void) {
    PENDING("UpdateBios");
    return -1;
}
int VEXOFactoryPartitionUpdate(void) {
    PENDING("VEXOFactoryPartitionUpdate");
    return -1;
}
int UPDTExpansionUnitStep(const char *) {
    PENDING("The expansion-unit firmware step");
    return -1;
}
// Until the cluster check exists, a cluster is assumed so that no update goes on unprepared.
int CCCIsRunning(void) {
    PENDING("CCCIsRunning");
    return 1;
}
int CCCUpgradePrepare(void) {
    PENDING("CCCUpgradePrepare");
    return -1;
}
int HAIsRunning(void) {
    PENDING("HAIsRunning");
    return 0;
}
int UPDTPrecheck(void) {
    PENDING("UPDTPrecheck");
    return 62;
}
int UPDTRunHooks(int) {
    PENDING("The hook dispatcher");
    return 1;
}

}  // extern "C"
