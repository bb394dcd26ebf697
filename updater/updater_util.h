/* Small helpers of the update driver shared by its steps. */
#ifndef VEXO_UPDATER_UPDATER_UTIL_H
#define VEXO_UPDATER_UPDATER_UTIL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs `command` through the shell: its exit status, 128 + the signal that ended it, or -1 when
 * the shell could not run. */
int UPDTShellStatus(const char *command);

/* Runs `command` through the shell. 0 when it exits with 0; -1 when it is null, the shell
 * cannot run, or it exits otherwise (logged with the command and its status). */
int UPDTExecute(const char *command);

/* Unmounts `path` ("umount -f" in the installer's environment, "umount -R" otherwise) and
 * returns the command's exit status. */
int UnmountDir(const char *path);

/* Writes `text` quoted for the shell (single quotes, embedded ones escaped) into `out`.
 * Returns the length, or -1 when it does not fit `size` bytes. */
int UPDTShellQuote(const char *text, char *out, size_t size);

/* Size of one entry of the package file list: up to 255 characters and the terminator. */
#define UPDT_PATCH_FILE_NAME_SIZE 256

/* Lists the extra files of the package directory `dir` into `rgszPathInfo` (room for
 * `capacity` bytes): every regular file except the package's image and control files, and
 * the directory "sas_fw_upgrade_tool"; in the directory's own order. 0; -1 for a null pointer
 * or no room at all; -5 when the directory cannot be opened; -7 when the names do not all
 * fit (the ones stored so far stay, *count says how many). */
int UPDTGetPatchFileList(const char *dir, char (*rgszPathInfo)[UPDT_PATCH_FILE_NAME_SIZE],
                         size_t capacity, int *count);

/* Stores `text` as the "extramsg" of the message file for the installer, in a file of root's.
 * 0, or -1 with the error record of the key/value writer. */
int UPDTStoreMessage(const char *text);

/* Flushes the file system that holds "/" (syncfs). 0 or -1. */
int UPDTSyncRootFs(void);

/* Runs "/bin/sync", with `withStatusDump` between two system status dumps. 0, or the negative
 * result of the step that failed. */
int VEXOSyncCmd(int withStatusDump);

/* Starts the system's diagnostic dump "/usr/vexo/sbin/vexo_system_dump DState" and waits for
 * it. 0 whatever the tool's exit status; negative when it could not be run. */
int VEXOSysStatusDump(void);

#ifdef __cplusplus
}
#endif

#endif
