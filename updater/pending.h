/* Operations of the update driver whose modules are not part of this build yet. Each one has
 * its final contract; until its module lands, a stand-in in pending.cpp logs
 * "<name> is not available in this build" and returns the operation's failure value, so a job
 * that needs it fails with its documented status instead of pretending to succeed. */
#ifndef VEXO_UPDATER_PENDING_H
#define VEXO_UPDATER_PENDING_H

#include "updater/version_info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* package staging */
int CheckPackageSize(int isNetworkInstall, PatchVersionInfo *patch);
int MoveOrExtractPackage(const PatchVersionInfo *patch, int extract);
void RemoveStagedFiles(void);
void CopyToolFolder(void);
int MakeRecoveryCopy(void);
int DiskSysDevicePathGet(char *buf, int size);
int MountSystemRoot(const char *device);

/* boot partitions, boot files and firmware */
typedef struct BootStepResult {
    int status;   /* 0 on success */
    char stage;   /* progress stage letter the step ended in */
    int rollback; /* the boot files are to be restored from the backup */
} BootStepResult;
BootStepResult UPDTBootImageStep(void);
int VEXOBootPartitionTake(int n);
int VEXOBootPartitionRelease(int n);
int UPDTBootRestoreBackup(void); /* restores the boot files of the stored table */
int UpdateBios(void);
int VEXOFactoryPartitionUpdate(void);

/* expansion units: the whole firmware step, 0 or -1 */
int UPDTExpansionUnitStep(const char *firmwareDir);

/* virtualization cluster and high-availability pair */
int CCCIsRunning(void);
int CCCUpgradePrepare(void);
int HAIsRunning(void);

/* precheck and hooks */
int UPDTPrecheck(void);
int UPDTRunHooks(int post);

#ifdef __cplusplus
}
#endif

#endif
