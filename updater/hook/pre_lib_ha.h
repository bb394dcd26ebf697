/* Pre-update hooks of a high-availability pair, run on the active server before an update: the
 * message handler's new cases sent to the passive server, the peer's disk information kept, and
 * the mitigation setting carried over to the passive server. Each hook takes no arguments and
 * returns 0 when it succeeded or had nothing to do; the hook table runs them in this order:
 * SyncHAUpdtPreHandler, SyncHALegacyHandlers, CopyHARemoteDiskInfo, (the key vault hook),
 * SyncKPTISetting. */
#ifndef VEXO_UPDATER_UPDATER_HOOK_PRE_LIB_HA_H
#define VEXO_UPDATER_UPDATER_HOOK_PRE_LIB_HA_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Where the high-availability software is an add-on package; without this file it is part of
 * the system. */
#define HA_PACKAGE_INFO "/var/packages/HighAvailability/INFO"
/* The working copy of the message handler, sent to the same path on the passive server. */
#define HA_HANDLER_COPY "/tmp/ha/handle_ais.sh"
/* The peer's disk information, received from the peer and kept across restarts. */
#define HA_REMOTE_DISK_INFO "/tmp/ha/info_hd.remote"
#define HA_REMOTE_DISK_INFO_KEPT "/var/lib/ha/info_hd.remote"
/* The passive server's answer to a web-API request of process %d. */
#define HA_WEBAPI_RETURN_FORMAT "/tmp/ha/ha.webapi.return.%d"
/* The web-API tool of this unit. */
#define HA_WEBAPI_TOOL "/usr/vexo/bin/vexowebapi"

/* Room of a cluster message and of the paths formed with FormatBounded. */
#define HA_MESSAGE_SIZE 512

/* Adds the new "P_CHKREQ" and "START   " cases to a copy of the message handler of the
 * package layout and sends it to the passive server. 0, or -1 when the pair's state, the peer or
 * the copy could not be had. */
int SyncHALegacyHandlers(void);

/* Adds the new "UPDT_PRE" case to a copy of the message handler of the system layout, sends it
 * to the passive server and tells that server to run it. 0 or -1. */
int SyncHAUpdtPreHandler(void);

/* Keeps the peer's disk information of a running pair in /var/lib/ha. Always 0. */
int CopyHARemoteDiskInfo(void);

/* Sets the passive server's mitigation setting to this unit's. 0 when done or nothing to do,
 * -1 when it could not be carried over. */
int SyncKPTISetting(void);

/* Asks the passive server to set its mitigation setting to `enable` and waits about ten
 * seconds for its answer. 1 when the passive server confirmed it, else 0. */
int SetRemoteKPTI(int enable);

/* Reads `stream` to its end into a new text stored in `*text` (which must be null), freed by
 * the caller. The length plus one, or 0 on failure (nothing stored). */
size_t ReadStreamAll(FILE *stream, char **text);

/* vsnprintf into `buf` of HA_MESSAGE_SIZE bytes: the length written, or -1 when the text needs
 * HA_MESSAGE_SIZE or more characters. */
int FormatBounded(char *buf, const char *format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif
