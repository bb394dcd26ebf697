/* The out-of-band management controller's firmware version: as the running controller reports
 * it through its network interface's driver, and as an image file carries it. */
#ifndef VEXO_OOB_OOB_H
#define VEXO_OOB_OOB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Readers of the controller take this lock (exclusive, for at most 10 seconds) so that two
 * processes never talk to it at once. */
#define OOB_IOCTL_LOCK_FILE "/var/lock/oob_ioctl.lock"
#define OOB_IOCTL_LOCK_SECONDS 10

/* The driver's private request (SIOCDEVPRIVATE + 1) and its register-read command. */
#define OOB_IOCTL_REQUEST 0x89F1
#define OOB_CMD_REG_READ 12
/* The register holding the running firmware's version. */
#define OOB_REG_FW_VERSION 288

/* Where an image keeps its version block (8 bytes, the first 4 used). */
#define OOB_IMG_VERSION_OFFSET 131092L

typedef struct OOBFwVersion {
    uint32_t major;
    uint32_t minor;
    uint32_t model;
} OOBFwVersion;

/* The running controller's version, read from the interface `ifname` (at most 63 characters),
 * or when it is null from the one the capability file's "oob_interface" names. 0 or -1. */
int OOBFwVersionGet(OOBFwVersion *version, const char *ifname);

/* Reads register `reg` of the controller behind `ifname` (at most 15 characters) through the
 * socket `sock`. 0 with the value in *value, or -1. */
int OOBRegRead(int sock, const char *ifname, int reg, uint32_t *value);

/* The version of the image file `path`. 0 or -1. */
int OOBImgFwVersionGet(OOBFwVersion *version, const char *path);

#ifdef __cplusplus
}
#endif

#endif
