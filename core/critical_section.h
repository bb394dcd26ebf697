/* The effective-root section: a short read of root-only files by a process that may run with
 * lowered effective ids. Used by the virtualization cluster state and the disk library. */
#ifndef VEXO_CORE_CRITICAL_SECTION_H
#define VEXO_CORE_CRITICAL_SECTION_H

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Effective ids saved by ENTERCriticalSection for LEAVECriticalSection. */
typedef struct CCCCriticalSection {
    uid_t euid;
    gid_t egid;
} CCCCriticalSection;

/* Makes the effective group and user ids 0 (real and saved ids unchanged) so that root-only
 * files can be read by a process running with lowered effective ids. On failure errno is
 * EPERM and the ids stay as they were; the caller goes on with its read anyway. */
void ENTERCriticalSection(CCCCriticalSection *section);
/* Restores the effective ids saved by ENTERCriticalSection; errno is 0 after a clean exit,
 * EPERM after a failed change. */
void LEAVECriticalSection(const CCCCriticalSection *section);

#ifdef __cplusplus
}
#endif

#endif
