/* Queries of the high-availability pair used by the updater's checks and hooks. */
#ifndef VEXO_HA_HA_H
#define VEXO_HA_HA_H

#ifdef __cplusplus
extern "C" {
#endif

/* Marker files that keep the answer of HAIsRunning across processes. */
#define HA_RUNNING_MARKER "/tmp/.ha.running"
#define HA_NOT_RUNNING_MARKER "/tmp/.ha.not.running"
/* Present while this unit is the active server of the pair. */
#define HA_ROLE_ACTIVE_MARKER "/tmp/ha_role_active"

/* 1 when this unit runs as a member of a high-availability pair, else 0. A "not running"
 * answer taken from the settings is remembered in HA_NOT_RUNNING_MARKER. */
int HAIsRunning(void);

/* 1 when a pair runs and this unit is its active server, else 0. */
int HAIsActiveNode(void);

#ifdef __cplusplus
}
#endif

#endif
