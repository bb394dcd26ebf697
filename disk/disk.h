/* Disk and system-partition queries, and the drive compatibility database.
 *
 * The unit's disks are the entries of "/sys/block" that lead to a device ("/sys/block/<name>/
 * device"): SATA and SAS disks of the internal bays and of expansion units, and NVMe drives in
 * M.2 slots. Everything is read from sysfs as the kernel publishes it:
 *   - vendor, model and firmware revision: the SCSI device attributes "vendor", "model" and
 *     "rev" of "/sys/block/<name>/device/"; an NVMe controller has "model" and "firmware_rev"
 *     and no vendor attribute, its vendor is the first word of its model;
 *   - M.2 adapter card: a PCI function on the way from the PCI root to the drive (the resolved
 *     path of "/sys/block/<name>/device") whose "subsystem_vendor" and "subsystem_device" are
 *     those of one of the house-brand cards;
 *   - location: the SAS expanders on that path ("expander-H:N" components). A disk below none
 *     is internal; below some, it sits in the expansion unit of the last one, whose number is
 *     the count of such expanders (the unit's place in the chain) and whose name is its
 *     expander's "product_id" (in "/sys/class/sas_expander/<expander>/") with "-<number>".
 *     Expanders whose "product_id" is the head unit's own hardware string (first line of
 *     "/proc/sys/kernel/vexo_hw_version") belong to the head unit and are not counted. */
#ifndef VEXO_DISK_DISK_H
#define VEXO_DISK_DISK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Longest device path of the system partition, without the terminator. */
#define VEXO_SYS_DEVICE_PATH_MAX 31

/* Writes the device of the system partition into `buf` (`size` bytes): "/dev/md0" on RAID
 * models, partition 5 of the first disk on "ali_qor" models, otherwise "/dev/sda1". SAS models
 * have no such device: -1 and `buf` untouched (as for a null or too small buffer). 0 on
 * success. */
int DiskSysDevicePathGet(char *buf, int size);

#define VEXO_DISK_BLOCK_DIR "/sys/block"

/* Longest texts of the disk queries, without the terminator. */
#define VEXO_DISK_NAME_MAX 31
#define VEXO_DISK_VENDOR_MAX 31
#define VEXO_DISK_MODEL_MAX 63
#define VEXO_DISK_FIRMWARE_MAX 63
#define VEXO_DISK_CARD_MODEL_MAX 31
#define VEXO_DISK_UNIT_NAME_MAX 63

/* The vendor name of the house brand's drives. */
#define VEXO_DISK_HOUSE_BRAND_VENDOR "Vexotron"

/* One disk of a disk list; the list is released with VEXODiskInfoListFree. */
typedef struct VEXODiskInfo {
    char name[VEXO_DISK_NAME_MAX + 1]; /* device name, e.g. "sata1", "nvme0n1" */
    struct VEXODiskInfo *next;
} VEXODiskInfo;

/* Lists every disk of the unit into `*list` (set to null first), in version order of the
 * names (sata2 before sata10). Returns the number of disks, -1 when "/sys/block" cannot be
 * read (ERR_OPEN_FAILED) or on a null argument (ERR_BAD_PARAMETER) or no memory. */
int VEXODiskEnumAll(VEXODiskInfo **list);

/* Frees a whole list; null is ignored. */
void VEXODiskInfoListFree(VEXODiskInfo *list);

/* The drive's vendor name, model name and firmware revision, blanks around them removed, into
 * `buf` (`size` bytes). 0, or -1: ERR_BAD_PARAMETER (null arguments, a name that is not a plain
 * device name), ERR_READ_FAILED (no such attribute), ERR_BUFFER_TOO_SMALL (a value longer than
 * the VEXO_DISK_*_MAX of its kind or than `size`). */
int VEXODiskVendorGet(const char *dev, char *buf, int size);
int VEXODiskModelGet(const char *dev, char *buf, int size);
int VEXODiskFirmwareGet(const char *dev, char *buf, int size);

/* 1 when the drive `dev` sits on one of the house-brand M.2 adapter cards, with the card's
 * model name in `model` (`size` bytes); 0 when it sits on none (an on-board slot, a bay); -1
 * when its device cannot be found (ERR_FILE_NOT_FOUND) or on bad arguments. */
int VEXODiskM2CardGet(const char *dev, char *model, int size);

#define VEXO_DISK_LOCATION_INTERNAL 1
#define VEXO_DISK_LOCATION_EUNIT 2 /* an expansion unit */

typedef struct VEXODiskLocation {
    int location;   /* VEXO_DISK_LOCATION_* */
    int unitNumber; /* the expansion unit's place in the chain (1 = first), 0 when internal */
    /* the expansion unit's name, e.g. "EU04-1"; empty when internal or when it cannot be read */
    char unitName[VEXO_DISK_UNIT_NAME_MAX + 1];
} VEXODiskLocation;

/* Where the drive `dev` sits. 0, or -1 when its device cannot be found (ERR_FILE_NOT_FOUND) or
 * on bad arguments. */
int VEXODiskLocateHostGet(const char *dev, VEXODiskLocation *out);

/* The drive compatibility database. */

#define VEXO_DISK_COMPAT_DIR "/var/lib/disk-compatibility"
#define VEXO_DISK_COMPAT_PATH_MAX 4095

/* Answers of DiskCompatibilityGet. */
enum {
    DISK_COMPAT_NO_ANSWER = 0,
    DISK_COMPAT_SUPPORT = 1,
    DISK_COMPAT_UNVERIFIED = 2, /* also: model not in the database, any other word */
    DISK_COMPAT_NOT_SUPPORT = 3,
    DISK_COMPAT_NOT_USED = 4,             /* the unit does not use drive compatibility */
    DISK_COMPAT_NOT_SUPPORT_IN_HOUSE = 5, /* not supported, and of the house brand */
};

/* The database file that holds the drive `dev`: "/var/lib/disk-compatibility/<name>_v7.db"
 * with the name made of the unit model and the drive's container (M.2 adapter card, expansion
 * unit or the unit itself), lower-cased. 0, or -1 (logged). */
int DiskCompatibilityDBPath(const char *dev, char *path, int size);

/* Whether the drive `dev` is supported by the release whose build is `base` and nano number
 * `nano`; `force` set skips the unit's "support_disk_compatibility" flag. One of the answers
 * above. Databases are parsed once and kept while their file stays the same. */
int DiskCompatibilityGet(const char *dev, int base, int nano, int force);

/* DiskCompatibilityGet for the running release ("base" and "nano" of "/etc.defaults/VERSION"). */
int DiskCompatibilityGetCurrent(const char *dev, int force);

#ifdef __cplusplus
}
#endif

#endif
