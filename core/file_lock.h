/* Advisory file locks: the named locks the system's services share through lock files under
 * "/run/vexosdk/lock/", asked for by a bit mask, and a timed lock on any file.
 *
 * The named-lock table is per thread: each thread opens its own lock files and keeps its own
 * nesting counts, so two threads asking for the same lock exclude each other like two processes.
 * A child process never keeps a copy of its parent's lock files: a child-after-fork handler
 * closes them, and VXLIBFileLockTableRelease does the same on demand. */
#ifndef VEXO_CORE_FILE_LOCK_H
#define VEXO_CORE_FILE_LOCK_H

#include <stdio.h>
#include <sys/file.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VXLIB_LOCK_DIR "/run/vexosdk/lock"

/* Lock bits of a request mask. */
#define VXLIB_LOCK_PW 0x10
#define VXLIB_LOCK_GR 0x20
#define VXLIB_LOCK_SMB 0x40
#define VXLIB_LOCK_RC 0x80
#define VXLIB_LOCK_HOST 0x100
#define VXLIB_LOCK_EXPORTS 0x200
#define VXLIB_LOCK_NW 0x400
#define VXLIB_LOCK_VEXOINFO 0x800
#define VXLIB_LOCK_APPLE 0x1000
#define VXLIB_LOCK_SNMP 0x2000
#define VXLIB_LOCK_WIN 0x4000
#define VXLIB_LOCK_TAPEBKP 0x8000
#define VXLIB_LOCK_CONNECT 0x10000
#define VXLIB_LOCK_USBIDMAP 0x20000
#define VXLIB_LOCK_DUSERUID 0x40000
#define VXLIB_LOCK_DUSERGID 0x80000
#define VXLIB_LOCK_FSTAB 0x100000
#define VXLIB_LOCK_HOTSWAP 0x200000
#define VXLIB_LOCK_SPACE 0x400000
#define VXLIB_LOCK_TTYS1 0x800000
#define VXLIB_LOCK_SRVMGR 0x1000000
#define VXLIB_LOCK_VEXOMOUNT 0x2000000
#define VXLIB_LOCK_LUNBKPTASK 0x4000000
#define VXLIB_LOCK_LUNBKP_ENV 0x8000000
#define VXLIB_LOCK_PKG 0x10000000
#define VXLIB_LOCK_FTP_CURRLOG 0x20000000
#define VXLIB_LOCK_SSHD_REFERNCE 0x40000000
#define VXLIB_LOCK_SFTP_CURRLOG ((int)0x80000000u)

/* The low four bits of a request carry the flock operation: LOCK_SH or LOCK_EX, optionally with
 * LOCK_NB. The system asks with VXLIB_LOCK_OP_SHARED_NB. */
#define VXLIB_LOCK_OP_MASK 0xF
#define VXLIB_LOCK_OP_SHARED_NB (LOCK_SH | LOCK_NB)
#define VXLIB_LOCK_OP_EXCLUSIVE_NB (LOCK_EX | LOCK_NB)

#define VXLIB_LOCK_TABLE_SIZE 28 /* named locks; the table holds one more, terminating entry */

/* One named lock of the calling thread's table. */
typedef struct VXLIBFileLockEntry {
    FILE *stream;     /* the lock file while this thread holds the lock, else null */
    const char *path; /* lock file path */
    int bit;          /* the lock's bit in a request mask; 0 ends the table */
    int count;        /* nesting count of this thread's holds */
    int mode;         /* the flock operation the lock was taken with */
} VXLIBFileLockEntry;

/* Takes every lock of `request` (lock bits | flock operation), all or none. `timeoutSeconds`:
 * -1 waits for ever, 0 tries once, otherwise retries every 50 ms for about that long. A lock
 * this thread already holds is nested (its count raised). 0 on success; -1 with ERR_LOCK_FAILED
 * (also for an exclusive request on a lock this thread holds shared), ERR_BAD_PARAMETER (an
 * operation other than LOCK_SH or LOCK_EX, each optionally with LOCK_NB) or the error of
 * VXLIBFileLockCheckDir. */
int VXLIBFileLock(int request, int timeoutSeconds);

/* Gives back one hold of every lock of `bits` this thread holds; the last one unlocks and closes
 * the lock file. 0, or -1 (ERR_UNLOCK_FAILED, ERR_CLOSE_FAILED) when something failed. */
int VXLIBFileUnlock(int bits);

/* Creates every missing lock file (mode 0444) in the existing lock directory. 0, or -1 with
 * ERR_OPEN_FAILED. */
int VXLIBFileLockCheckDir(void);

/* The calling thread's table: VXLIB_LOCK_TABLE_SIZE entries and an entry whose bit is 0. */
VXLIBFileLockEntry *VXLIBFileLockTableGet(void);

/* Closes every lock file of the calling thread's table without unlocking it and clears counts
 * and modes. Meant for a freshly forked child (the parent's locks stay with the parent): the
 * child-after-fork handler and the "release lock files" child setup use it. 0, or -1 with
 * ERR_CLOSE_FAILED when a close failed. */
int VXLIBFileLockTableRelease(void);

/* Opens `path` read-write (created with mode 0644 when missing) and locks it, exclusively when
 * `exclusive` is non-zero, else shared; `timeoutSeconds` as for VXLIBFileLock. The descriptor is
 * stored in `*fd` even when locking fails (the caller closes it then); -1 when the open failed.
 * 1 when locked; 0 with ERR_BAD_PARAMETER, ERR_OPEN_FAILED or ERR_LOCK_FAILED. */
int VXLIBFileLockTimeByFile(const char *path, int exclusive, int timeoutSeconds, int *fd);

/* Unlocks and closes a descriptor of VXLIBFileLockTimeByFile. 1, or 0 with ERR_BAD_PARAMETER,
 * ERR_UNLOCK_FAILED (the descriptor is then left open) or ERR_CLOSE_FAILED. */
int VXLIBFileUnlockByFile(int fd);

#ifdef __cplusplus
}
#endif

#endif
