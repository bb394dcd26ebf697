/* One updater at a time: the jobs that write the boot partitions, flash firmware or stage files
 * on a volume hold a single-instance lock for their whole run. */
#ifndef VEXO_UPDATER_UPDATER_INSTANCE_H
#define VEXO_UPDATER_UPDATER_INSTANCE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The lock file; /run is writable by root only, and the kernel drops the lock when the holder
 * ends, however it ends. Anything at that name that is not a regular file of ours (a link, a
 * folder, ...) is stale: taking the lock removes it, with a log line. */
#define UPDT_INSTANCE_LOCK_FILE "/run/vexoupdater.lock"

/* The exit status of a job that found another updater holding the lock: it did nothing. */
#define UPDT_STATUS_BUSY 4

/* Takes the lock for the rest of the process (a second call in the same process is a no-op).
 * 0 when held; -1 when another process holds it or the lock file cannot be used, after logging
 * why and appending the failure line to the update log. Touches nothing else: the progress file
 * and the boot partitions belong to the running update. */
int UPDTInstanceLock(void);

/* Takes the lock as UPDTInstanceLock does, without a word: 0 when held, 1 when another process
 * holds it, -1 when the lock file cannot be used. For an updater that only wants to know
 * whether it may report through the files of an update. */
int UPDTInstanceTryLock(void);

#ifdef __cplusplus
}
#endif

#endif
