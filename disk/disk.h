/* Disk and system-partition queries. */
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

#ifdef __cplusplus
}
#endif

#endif
