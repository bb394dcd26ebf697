/* The boot image table: which boot files an update replaces on the boot partition, which the
 * package must provide, and which it only removes from the boot partition; and the four
 * operations over it. They work on the boot partition mounted at "/tmp/bootmnt" and on the
 * backup folder "vexob@ckup" of the volume path, with the update directory as the working
 * directory. */
#ifndef VEXO_UPDATER_BOOT_IMAGE_H
#define VEXO_UPDATER_BOOT_IMAGE_H

#ifdef __cplusplus
extern "C" {
#endif

#define BOOT_IMAGE_ROWS 8
#define BOOT_IMAGE_BACKUP_DIR "vexob@ckup"
#define BOOT_IMAGE_MANIFEST "checksum.vexo"
/* Written by the boot image step once the backup is complete: the boot names of the rows it covers,
 * one a line. While it is in the backup folder, the run that made the backup has not reached its
 * ending, so the boot partition may hold a mix of old and new files and the backup holds the last
 * known good ones. */
#define BOOT_IMAGE_BACKUP_INDEX ".saved"

typedef struct BootImageEntry {
    const char *bootName;    /* the file's name on the boot partition and in the backup folder */
    const char *packageName; /* the file's name in the update directory */
    int present;             /* 1 when the package provides the file (VEXOBootInitPatch) */
    int required;            /* 1 when the package must provide it */
} BootImageEntry;

/* The table as the release defines it (`present` all 0). */
extern const BootImageEntry gBootImageTableDefault[BOOT_IMAGE_ROWS];

/* The table the boot image step works on, and its row count (0 until the step sets it); the
 * rollback of a failed update restores the rows of this table. */
extern BootImageEntry gBootImageTable[BOOT_IMAGE_ROWS];
extern int gBootImageCount;

/* Fills gBootImageTable from the default table and sets gBootImageCount to its row count. */
void UPDTBootImageTableReset(void);

/* 1 when the row's file is taken off the boot partition instead of being copied onto it:
 * "updater", "VERSION", and "hda1.tgz" on units that do not boot from eMMC. */
int UPDTBootImageIsRemoval(const BootImageEntry *entry);

/* Sets `present` of every row from the update directory. -1 when a required file is missing or
 * a file cannot be examined; else 0. */
int VEXOBootInitPatch(BootImageEntry *table, int count);

/* Copies the boot partition's files of the present rows into the backup folder. -1 when the
 * folder cannot be made or a file that is on the boot partition cannot be saved; else 0. */
int VEXOBootBackupPatch(BootImageEntry *table, int count);

/* Installs the present rows (copies the package's files, removes those of the removal class)
 * and, unless `smallUpdate`, replaces the boot partition's manifest by the package manifest's
 * lines for the copied files; then flushes. 0, -1, or the error number of a release record
 * that cannot be read. */
int VEXOBootInstallPatch(BootImageEntry *table, int count, int smallUpdate);

/* Puts the saved files of the present rows back, and removes the files that were new in this
 * update. Every row is tried; -1 when any failed, else 0. */
int VEXOBootRestorePatch(BootImageEntry *table, int count);

/* Writes the backup's index for the present rows, after syncing the copies. 0 or -1. */
int UPDTBootBackupIndexWrite(const BootImageEntry *table, int count);

/* Removes the backup's index: the boot partition is whole again (updated, or put back), so the
 * backup is no longer needed to undo an interrupted run. 0, or -1 when it stays. */
int UPDTBootBackupIndexRemove(void);

/* Before an update changes anything: when an earlier run was interrupted (killed, power cut)
 * between its backup and its ending, puts that run's saved boot files back on boot partition 2,
 * removes what it staged and then its backup folder, as its own ending would have done. 0 when
 * there was nothing to undo or it is undone; -1 (logged) when the boot partition could not be
 * restored: the backup and its index then stay for the next run. */
int UPDTRollbackInterruptedUpdate(void);

#ifdef __cplusplus
}
#endif

#endif
