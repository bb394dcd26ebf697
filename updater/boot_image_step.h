/* The boot image step of the update and the removal of a file from boot partition 2. */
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

/* Runs the whole step with the settings of the update (update directory, group and small
 * update). Boot partition 2 is released on every return. */
BootStepResult UPDTBootImageStep(void);

/* Removes `name` from boot partition 2 when it is there. -1 when the partition cannot be taken,
 * else 0 or the removal command's non-zero result. */
int RemoveBootFile(const char *name);

#ifdef __cplusplus
}
#endif

#endif
