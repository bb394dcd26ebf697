/* The boot image step of the update (its boot files; the update job runs the factory, BIOS and
 * out-of-band firmware steps that end it) and the removal of a file from boot partition 2. */
#ifndef VEXO_UPDATER_BOOT_IMAGE_STEP_H
#define VEXO_UPDATER_BOOT_IMAGE_STEP_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BootStepResult {
    int status;   /* 0 on success */
    char stage;   /* progress stage letter the step ended in */
    int rollback; /* the boot files are to be restored from the backup */
} BootStepResult;

/* The boot files of the boot image step, with the settings of the update (update directory,
 * group and small update): the obsolete tool archives, the package's boot loader script, then
 * with boot partition 2 taken the backup, installation and verification of the boot files.
 * Boot partition 2 is released on every return. */
BootStepResult UPDTBootFilesStep(void);

/* Group updates whose package asks for it (".update_vexoboot1"): copies the new ramdisk, kernel
 * and boot loader configuration onto boot partition 1, with up to five attempts. */
BootStepResult UPDTBootPartition1Refresh(void);

/* Removes `name` from boot partition 2 when it is there. -1 when the partition cannot be taken,
 * else 0 or the removal command's non-zero result. */
int RemoveBootFile(const char *name);

#ifdef __cplusplus
}
#endif

#endif
