/* Capability flags of the model, read from "/etc.defaults/vexoinfo.conf" once per process. */
#ifndef VEXO_CORE_CONF_H
#define VEXO_CORE_CONF_H

#ifdef __cplusplus
extern "C" {
#endif

#define VXLIB_CAPABILITY_FILE "/etc.defaults/vexoinfo.conf"
#define VXLIB_RUNTIME_CONF_FILE "/etc/vexoinfo.conf"

/* 1 when `key` of the capability file is "yes" (any case, value of at most 4 characters). */
int VXLIBConfIsYes(const char *key);

int VXLIBConfSupportSAS(void);
int VXLIBConfSupportRAID(void);
int VXLIBConfUSBStation(void);
int VXLIBConfSupportOOBCtl(void);
int VXLIBConfBlockM2SATA(void);
int VXLIBConfRootOnIsolatedDisk(void);
int VXLIBConfSupportDiskCompatibility(void);
int VXLIBConfSupportDiskStatusDebug(void);
int VXLIBConfSupportMultipath(void);
int VXLIBConfSupportNVMe(void);
int VXLIBConfSupportDriveAbility(void);
int VXLIBConfAliQOR(void);
int VXLIBConfSupportUART2(void);
int VXLIBConfIsVirtualPlatform(void);
int VXLIBConfSupportDualHead(void);
int VXLIBConfSystemDRRunning(void);

#ifdef __cplusplus
}
#endif

#endif
