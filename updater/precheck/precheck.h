/* The compatibility precheck ("-p"): hard checks that block an update, soft checks that warn,
 * and the verdict for the installer in the reason file. Also the refresh of the drive
 * compatibility databases from the package and the list of the house brand's drives. */
#ifndef VEXO_UPDATER_UPDATER_PRECHECK_H
#define VEXO_UPDATER_UPDATER_PRECHECK_H

#include <stddef.h>

#include "disk/disk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The verdict: key/value file with "can_continue", "reason" and "leading_note". */
#define UPDT_REASON_FILE "/tmp/customized_reason"
/* The result of the precheck whenever something is to be shown, or it failed. */
#define UPDT_PRECHECK_SHOW 62

/* Runs the precheck for the program path and language stored from the command line. 0 when
 * nothing needs to be shown, 62 otherwise (a hard check blocked, a soft check warned, or the
 * precheck itself failed). */
int UPDTPrecheck(void);

/* Installs the package's drive compatibility databases ("DiskCompatibilityDB.tar" in
 * `packageDir`) that are newer than the installed ones. Everything is logged; never fails. */
void RefreshDiskCompatibilityDB(const char *packageDir);

/* Lists the house brand's drives of the unit (system disks left out) into `*list`, freed with
 * VEXODiskInfoListFree. The number listed, or the negative result of the disk enumeration. */
int EnumMakerDrives(VEXODiskInfo **list);

/* Fills the "%s" places of a dictionary text with `values`, in order, into `out` (`size`
 * bytes). The text is data from the update package, never a format: "%s" takes the next value
 * (nothing once the values are used up), "%%" gives "%", and every other "%" sequence ("%n",
 * "%d", "%1$s", a "%" at the end) is copied as it stands. The result is cut at `size` - 1
 * bytes, before a UTF-8 character that does not fit whole. Its length, or -1 for null
 * arguments (a null value counts as empty). */
int UPDTTextFill(const char *text, const char *const values[], int count, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
