/* The boot device lock: every program that writes the boot partitions goes through one
 * system-wide System V semaphore, and tells the kernel through its install counter that the boot
 * device is in use. A taken boot partition is mounted at "/tmp/bootmnt"; only one is mounted
 * there at a time. */
#ifndef VEXO_BOOT_BOOT_LOCK_H
#define VEXO_BOOT_BOOT_LOCK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Shared with the other programs of the system that mount the boot partitions. */
#define VEXO_BOOT_SEM_KEY 154359816 /* 0x9335808 */
#define VEXO_BOOT_MOUNT_POINT "/tmp/bootmnt"
#define VEXO_BOOT_INSTALL_FLAG "/proc/sys/kernel/vexo_install_flag"
#define VEXO_BOOT_DEVICE_1 "/dev/vexoboot1"
#define VEXO_BOOT_DEVICE_2 "/dev/vexoboot2"
/* The boot partitions of units with the capability "ali_qor". */
#define VEXO_BOOT_ALI_QOR_DEVICE_1 "/dev/sda1"
#define VEXO_BOOT_ALI_QOR_DEVICE_2 "/dev/sda2"

/* Opens the lock's semaphore set, creating it with the value 1 (free) when this process is the
 * first. 1 with the id in *semId (-1 when the existing set could not be opened), or 0. */
int VEXOBootSemGet(int *semId);

/* Waits for the semaphore (held until VEXOBootUnlock or the end of the process) and counts one
 * more user in the kernel's install counter. 1, or 0 with nothing held. */
int VEXOBootLock(void);

/* Counts one user less in the install counter and gives the semaphore back. 1, or 0 when the
 * counter could not be written (the semaphore is given back all the same). */
int VEXOBootUnlock(void);

/* Waits for the lock, takes back the kernel count and unmounts the boot partition that a holder
 * of ours left when it ended without its release (killed), and gives the lock back. 0, or -1
 * when the lock was not had. */
int VEXOBootLockRepair(void);

/* Mounts `device` on `dir` (created when missing) as ext2, else as vfat. 0, or -1 (silently
 * when the target is busy, e.g. the device is mounted there already). */
int VEXOBootMount(const char *device, const char *dir);

/* take 1: takes the lock and mounts `device` (null: "/dev/vexoboot2") at "/tmp/bootmnt"; on a
 * failed mount the lock is given back and the answer is -1. take 0: unmounts "/tmp/bootmnt"
 * and gives back the lock that the take holds. 0 or -1. */
int VEXOBootPartitionAccess(const char *device, int take);

/* VEXOBootPartitionAccess on boot partition `n` (1 or 2) of this unit. 0 or -1. */
int VEXOBootPartitionTake(int n);
int VEXOBootPartitionRelease(int n);

#ifdef __cplusplus
}
#endif

#endif
