/* Process credentials taken from the owner of a program file. */
#ifndef VEXO_CORE_CREDENTIALS_H
#define VEXO_CORE_CREDENTIALS_H

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Takes on the ids of the owner of `path` (following symbolic links when `follow` is set): its
 * supplementary groups, then, for a file of group 1, only the effective group and user ids,
 * otherwise the real, effective and saved ids of the owner and the owner's primary group.
 * true on success; a failure is logged to the authorisation facility and gives false. */
bool ResetCredentialsByExecutable(const char *path, bool follow);

#ifdef __cplusplus
}
#endif

#endif
