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

/* expansion units: the whole firmware step, 0 or -1 */
int UPDTExpansionUnitStep(const char *firmwareDir);

/* expansion units: the attached units whose expander firmware differs from the package's, as a
 * list of firmware update records (0, or -1 when it cannot be told), and its release */
struct ENC_FW_UPDATE_INFO;
int VEXOEnclosureFirmwareNeedUpdateListGet(struct ENC_FW_UPDATE_INFO **list);
void VEXOEnclosureFwInfoListFree(struct ENC_FW_UPDATE_INFO *list);

#ifdef __cplusplus
}
#endif

#endif
