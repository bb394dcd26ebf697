/* The updater's reporting channels besides the exit status: the progress record read by the
 * installer and the update log kept across updates. */
#ifndef VEXO_UPDATER_UPDATER_PROGRESS_H
#define VEXO_UPDATER_UPDATER_PROGRESS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes `text` at the start of `path` under an exclusive flock, without truncating. 0, or -1
 * (cannot open or create), -2 (lock busy after 20 tries), -3 (write failed). */
int WriteLockedText(const char *path, const char *text);

/* Rewrites the progress record "%c:%d:      " (values above 100 written as 100). */
int UpdateProgress(char stage, int value);

/* Appends "<local time>\t<text>" to the update log, synced. */
int AppendUpdateLog(const char *text);

#ifdef __cplusplus
}
#endif

#endif
