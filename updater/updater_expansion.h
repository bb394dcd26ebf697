/* The expansion-unit step of the update job: the expander firmware of every attached unit is
 * brought to the package's, and a failed unit fails the step. Units the release cannot update
 * are warnings: logged and listed in the fail list, they let the step succeed. */
#ifndef VEXO_UPDATER_UPDATER_EXPANSION_H
#define VEXO_UPDATER_UPDATER_EXPANSION_H

#ifdef __cplusplus
extern "C" {
#endif

/* Updates the expansion units from the package's firmware folder `firmwareDir` and leaves the
 * tag file "vexo_exp_fw_updated" on the volume. 0, or -1 when the serial-number tool cannot be
 * installed, the update could not run, a unit failed (the fail list holds an entry with
 * recordState ENC_FW_RECORD_FAILED; each listed unit is logged with its reason), or the tag
 * cannot be written. */
int UPDTExpansionUnitStep(const char *firmwareDir);

#ifdef __cplusplus
}
#endif

#endif
