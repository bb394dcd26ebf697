/* Operations of the update driver whose modules are not part of this build yet. Each one has
 * its final contract; until its module lands, a stand-in in pending.cpp logs
 * "<name> is not available in this build" and returns the operation's failure value, so a job
 * that needs it fails with its documented status instead of pretending to succeed. */
#ifndef VEXO_UPDATER_PENDING_H
#define VEXO_UPDATER_PENDING_H

#include "updater/version_info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* precheck and hooks */
int UPDTPrecheck(void);
int UPDTRunHooks(int post);

#ifdef __cplusplus
}
#endif

#endif
