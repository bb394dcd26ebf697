/* The updater's side of the virtualization cluster: whether this unit runs a cluster, whether
 * the new release stays within the cluster's compatibility, the checks of the precheck, and
 * preparing the cluster for an incompatible update (and undoing that) through the cluster
 * package's own tools. */
#ifndef VEXO_UPDATER_CCC_H
#define VEXO_UPDATER_CCC_H

#include "core/critical_section.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CCC_SETTINGS_FILE "/usr/vexo/etc/ccc/cccinfo.conf"
#define CCC_INCOMPATIBLE_UPGRADING_MARKER "/usr/vexo/etc/ccc/incompatible.upgrading"
#define CCC_COMPATIBILITY_OVERRIDE_FILE "/tmp/ccc.compatibility.record.overwrite.qc"
#define CCC_FORCE_INCOMPATIBLE_MARKER "/tmp/.ccc.force.incompatible.upgrade"
#define CCC_TOOL "/var/packages/Virtualization/target/bin/vexoccctool"
#define CCC_GUEST_TOOL "/var/packages/Virtualization/target/bin/vexocccguest"
#define CCC_PREPARE_TOOL_SYSTEM "/usr/vexo/bin/vexocccupgradeprepare"
#define CCC_PREPARE_TOOL_PACKAGE "/var/packages/Virtualization/target/bin/vexocccupgradeprepare"

/* The oldest build (and its critical small-fix number) a cluster accepts without preparation,
 * unless the override file says otherwise. */
#define CCC_DEFAULT_COMPATIBLE_BUILD 23527
#define CCC_DEFAULT_COMPATIBLE_CRITICAL 0

/* Results of CCCCompareVersion. */
enum {
    CCC_VERSION_COMPATIBLE = 0,
    CCC_VERSION_UNREADABLE = 1,
    CCC_VERSION_INCOMPATIBLE = 2,
};

/* 1 when the cluster settings say "runccc" is "yes" (any case), else 0. */
int CCCIsRunning(void);
/* 1 while the cluster is in incompatible-upgrade mode (its marker is a regular file), else 0. */
int CCCIsIncompatibleUpgrading(void);
/* CCC_VERSION_COMPATIBLE, CCC_VERSION_INCOMPATIBLE, or CCC_VERSION_UNREADABLE when the running
 * build or the compatibility record cannot be read. */
int CCCCompareVersion(void);

/* Hard check of the precheck: 0 pass, 1 cluster not healthy, 2 guests still running, -1 error. */
int CCCHardCheck(void);
/* Soft check of the precheck: 0 nothing to say, 1 warn, -1 error. */
int CCCSoftCheck(void);

/* Prepares the cluster for the update: 0 done or not needed, 1 already in incompatible-upgrade
 * mode, 4 the preparation could not run, -1 error, any other value the preparation's non-zero
 * exit status. */
int CCCUpgradePrepare(void);
/* Undoes the preparation: 0 once the rollback tool ran, -1 when it could not run. */
int CCCUpgradePrepareRollback(void);
/* Asks the guest tool to shut the guests down; failures are only logged. */
void CCCShutdownGuests(void);

#ifdef __cplusplus
}
#endif

#endif
