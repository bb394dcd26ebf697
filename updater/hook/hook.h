/* The upgrade hooks: work done on the running system just before the new release is installed
 * ("-k pre") or just after ("-k post"), listed in two constant tables and run by one
 * dispatcher, each hook in a child process of its own. */
#ifndef VEXO_UPDATER_UPDATER_HOOK_H
#define VEXO_UPDATER_UPDATER_HOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_HOOK_SOFT 1 /* a failure is logged by the hook and ignored */
#define UPDT_HOOK_HARD 2 /* a failure of a pre-update hook stops the dispatcher */

typedef struct UPDT_HOOK_ENTRY {
    uint32_t build;      /* last running build that needs the hook; 0: every build */
    int (*action)(void); /* the hook, 0 on success; null ends a table */
    int32_t type;        /* UPDT_HOOK_SOFT or UPDT_HOOK_HARD */
} UPDT_HOOK_ENTRY;

/* The two tables, each ending with an entry whose action is null. */
extern const UPDT_HOOK_ENTRY gUpdtPreHooks[];
extern const UPDT_HOOK_ENTRY gUpdtPostHooks[];

/* Runs the pre-update table (`pre` 1) or the post-update table (any other value) for the
 * running build ("buildnumber" of "/etc.defaults/VERSION", 0 when unreadable). 0, or for the
 * pre-update table the result of the hard hook that failed. */
int RunUpgradeHooks(int pre);

/* Runs `entry` when its build is 0 or at least `runningBuild`. 0 when it succeeded or was
 * skipped, its result otherwise, -1 for a null entry. */
int RunHookEntry(const UPDT_HOOK_ENTRY *entry, uint32_t runningBuild);

/* Runs `*action` in a child process whose standard streams are on "/dev/null" and waits for
 * it: the child's exit code (0..255; a child killed by a signal gives 0), or -1 when no child
 * could be created. */
int ExecuteHookAction(int (*const *action)(void));

/* The hooks of the tables. */
int AnalyzeVirtualizationCluster(void);  /* pre, hard: 0, 56, 57 or 58 */
int RollbackVirtualizationPrepare(void); /* post: 0 or -1 */
int SyncHAUpdtPreHandler(void);          /* pre, hard: high-availability pair */
int SyncHALegacyHandlers(void);          /* pre, hard: high-availability pair */
int CopyHARemoteDiskInfo(void);          /* pre, hard: high-availability pair */
int UpdateVexoPKIVaultKey(void);         /* pre, soft: key vault, builds up to 23722 */
int SyncKPTISetting(void);               /* pre, hard: mitigation setting, builds up to 25000 */

#ifdef __cplusplus
}
#endif

#endif
