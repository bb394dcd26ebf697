/* The high-availability pair: whether it runs and this unit's role, its configuration store
 * (read by numeric type, with a run-time copy), the host direction, the pair's serial number,
 * the cluster stack and the states of the pair and its nodes. */
#ifndef VEXO_HA_HA_H
#define VEXO_HA_HA_H

#include <stdbool.h>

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

/* The pair's configuration, written by the high-availability package, and the run-time copy of
 * every value read from it (except HA_CONF_COROSYNC_KEY, which is never copied). */
#define HA_CONF_FILE "/usr/vexo/etc/packages/HighAvailability/ha.conf"
#define HA_CONF_RUNTIME_FILE "/tmp/.ha.conf"
/* The unit's host name as the pair knows it, when the system's name was changed for the pair. */
#define HA_HOSTNAME_ORIGINAL_TMP "/tmp/.ha.hostname.original"
#define HA_HOSTNAME_ORIGINAL "/var/lib/ha/ha.hostname.original"
/* Process-id files of the cluster stack. */
#define HA_COROSYNC_PID_FILE "/var/run/corosync.pid"
#define HA_PACEMAKER_PID_FILE "/var/run/pacemaker.pid"
/* Host names and status words of the pair's nodes ("host:WORD WORD..." lines). */
#define HA_NODE_STATUS_FILE "/tmp/ha/ha_node_status"
/* The folder of the files exchanged with the peer. */
#define HA_TMP_DIR "/tmp/ha"

/* 1 when HA_TMP_DIR is a folder of this process's user that no one else may write into (made
 * with mode 0755 when missing), so that the fixed names inside it are safe to use; else 0
 * (logged). */
int HATmpDirReady(void);

/* Configuration types. 0 to 40 name keys (30 to 40 with an index 0..HA_CONF_INDEX_MAX appended),
 * 41 to 48 stand for this unit's or the peer's value (resolved by the host direction). Only the
 * types the system reads by name are listed; every number of the range is valid. */
enum {
    HA_CONF_DRBD_IP0 = 2,
    HA_CONF_DRBD_IP1 = 3,
    HA_CONF_HOST0 = 7,
    HA_CONF_HOST1 = 8,
    HA_CONF_IP0 = 9,
    HA_CONF_COROSYNC_KEY = 12,
    HA_CONF_SN = 13,
    HA_CONF_SN_CUSTOM = 14,
    HA_CONF_IS_HYBRID = 21,
    HA_CONF_FIRST_INDEXED = 30,
    HA_CONF_HA_MAC = 38,
    HA_CONF_MAC0 = 39,
    HA_CONF_LAST_REAL = 40,
    HA_CONF_LOCAL_DRBD_IP = 41,
    HA_CONF_REMOTE_DRBD_IP = 42,
    HA_CONF_LOCAL_HOST = 43,
    HA_CONF_REMOTE_HOST = 44,
    HA_CONF_LOCAL_IP = 45,
    HA_CONF_REMOTE_IP = 46,
    HA_CONF_LOCAL_MAC = 47,
    HA_CONF_REMOTE_MAC = 48,
};
#define HA_CONF_INDEX_MAX 11
#define HA_CONF_KEY_SIZE 32     /* a key name and its terminator */
#define HA_CONF_VALUE_SIZE 1024 /* a value read from a file and its terminator */
#define HA_HOSTNAME_SIZE 64

/* Reads `key` of the key/value file `path` into `value` (HA_CONF_VALUE_SIZE bytes, the value cut
 * to 1023 characters). 0, or -1 when the file cannot be read or does not hold the key. */
int HAConfReadKey(const char *path, const char *key, char *value);

/* Reads configuration `type` (with `index` for indexed types) into `buf` (`size` bytes, the
 * value cut to size - 1 characters). Values come from the run-time copy when it holds them,
 * else from the configuration file, and are then stored in the copy. 0, or -1 (logged). */
int HAConfGet(int type, int index, char *buf, int size);

/* The key of real type `type` with `index` into `name` (HA_CONF_KEY_SIZE bytes). False for a
 * type above 40 or an indexed type with an index above HA_CONF_INDEX_MAX. */
bool HAConfKeyName(int type, int index, char *name);

/* The real type of `type` in `*real`: virtual types 41 to 48 through the host direction, the
 * others unchanged. False for a type above 48 or an undetermined direction. */
bool HAConfMapType(int type, int *real);

/* 0 when this unit's host name equals "host0" of the configuration, 1 when it differs, -1 when
 * either cannot be read. */
int HAHostDirection(void);

/* This unit's host name as the pair knows it into `buf` (HA_HOSTNAME_SIZE bytes): the saved
 * original name, else the system's host name up to its first ".". 1, 0 for an empty name, -1 on
 * failure (ERR_LOCK_FAILED, ERR_SYSTEM_CALL or ERR_BAD_PARAMETER). */
int HAGetHostName(char *buf);

/* The pair's serial number (`custom` 1: its custom serial number) into `buf` (`size` bytes),
 * from the configuration or else from the kernel's entry. 0, or -1: bad arguments, nothing
 * readable, or a serial number that does not fit (`buf` then all zeros, ERR_BAD_PARAMETER). */
int HAGetSerialNumber(int custom, char *buf, int size);

/* The serial number the unit goes by: the pair's (HAGetSerialNumber(0, ...)) when the pair
 * runs; -1 on a dual-head unit whose pair does not run; otherwise VEXOSerialNumberGet. 0 or -1
 * (a null `buf` or a `size` <= 0: ERR_BAD_PARAMETER). */
int VEXOSerialNumberGetHA(char *buf, int size);

/* 1 when the process of the cluster stack's PID file can be signalled, else 0. */
int HACorosyncRunning(void);
int HAPacemakerRunning(void);

/* True when Corosync and Pacemaker both run; their disagreement is logged and counts as down. */
bool HAStackRunning(void);

/* States of a node (HANodeState). */
enum {
    HA_NODE_UNKNOWN = 0,
    HA_NODE_NO_CLUSTER = 1,      /* no running pair or cluster stack: said of "host0" */
    HA_NODE_ABSENT = 2,          /* the same said of "host1", and a host without a name */
    HA_NODE_ONLINE = 3,          /* exactly ONLINE */
    HA_NODE_ONLINE_FLAGGED = 4,  /* ONLINE with other flags */
    HA_NODE_OFFLINE_FLAGGED = 5, /* OFFLINE with other flags (UNCLEAN alone excepted) */
    HA_NODE_OFFLINE = 6,         /* exactly OFFLINE, or OFFLINE and UNCLEAN */
    HA_NODE_FAILED = 7,          /* ONFAIL */
};

/* Status-word flags of the node status file. */
enum {
    HA_NODE_FLAG_UNCLEAN = 0x2,
    HA_NODE_FLAG_ONLINE = 0x4,
    HA_NODE_FLAG_OFFLINE = 0x8,
    HA_NODE_FLAG_STANDBY = 0x10,
    HA_NODE_FLAG_ONFAIL = 0x20,
    HA_NODE_FLAG_PENDING = 0x40,
};

/* The state of configured host `node` (0: "host0", 1: "host1") whose name is `name`. */
int HANodeState(int node, const char *name);

/* States of the pair (HAPairState). */
enum {
    HA_PAIR_BOTH_ONLINE = 1, /* both nodes exactly online */
    HA_PAIR_OTHER = 2,       /* any state not named here */
    HA_PAIR_NODE_FAILED = 3, /* a node failed */
    HA_PAIR_NOT_RUNNING = 4, /* no running pair or cluster stack, or a node of state 1 */
    HA_PAIR_ONE_NODE = 5,    /* one node down (state 2) while the other is online */
};

int HAPairState(void);

/* 1 when the pair has a passive server (pair states 1 and 2), 0 when it has none (state 5),
 * -1 when that cannot be told. */
int HAHasPassiveServer(void);

#ifdef __cplusplus
}
#endif

#endif
