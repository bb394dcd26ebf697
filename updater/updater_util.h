/* Small helpers of the update driver shared by its steps. */
#ifndef VEXO_UPDATER_UPDATER_UTIL_H
#define VEXO_UPDATER_UPDATER_UTIL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Runs `command` through the shell. 0 when it exits with 0; -1 when it is null, the shell
 * cannot run, or it exits otherwise (logged with the command and its status). */
int UPDTExecute(const char *command);

/* Unmounts `path` ("umount -f" in the installer's environment, "umount -R" otherwise) and
 * returns the command's exit status. */
int UnmountDir(const char *path);

/* Writes `text` quoted for the shell (single quotes, embedded ones escaped) into `out`.
 * Returns the length, or -1 when it does not fit `size` bytes. */
int UPDTShellQuote(const char *text, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
