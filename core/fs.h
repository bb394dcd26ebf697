/* File-system queries: the records of mounted file systems ("/proc/mounts" and statfs), free
 * space, mounted paths under a prefix, creating a directory path, and whether this unit is a
 * storage node of the cluster file-system service. */
#ifndef VEXO_CORE_FS_H
#define VEXO_CORE_FS_H

#include <sys/types.h>

#include "core/sz_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* File-system type codes (`fsType`). */
#define VEXO_FS_FAT 0
#define VEXO_FS_EXT3 1 /* ext2, ext3 and tmpfs */
#define VEXO_FS_EXT4 2
#define VEXO_FS_BTRFS 3
#define VEXO_FS_NTFS 5
#define VEXO_FS_CIFS 6
#define VEXO_FS_HFSPLUS 7
#define VEXO_FS_ISO9660 8
#define VEXO_FS_UDF 9
#define VEXO_FS_GLUSTERFS 10
#define VEXO_FS_UBIFS 11
#define VEXO_FS_GVFS 12
#define VEXO_FS_AUFS 13
#define VEXO_FS_NFS 14
#define VEXO_FS_EXFAT 18
#define VEXO_FS_HBKPVFS 20
#define VEXO_FS_DEDUP 22
#define VEXO_FS_UNSUPPORTED (-1)

/* `access` of a file-system record. */
#define VEXO_FS_ACCESS_RW 1
#define VEXO_FS_ACCESS_RO 2

#define VEXO_FS_INFO_TEXT_MAX 255

/* One mounted file system, as asked for by its mount point. */
typedef struct FSInfo {
    char path[VEXO_FS_INFO_TEXT_MAX + 1];   /* the mount point asked for */
    char device[VEXO_FS_INFO_TEXT_MAX + 1]; /* first field of the mount table */
    unsigned long long availableBytes;      /* block size x blocks available to unprivileged */
    unsigned long long totalBytes;          /* block size x total blocks */
    int access;                             /* VEXO_FS_ACCESS_RO or VEXO_FS_ACCESS_RW */
    int fsType;                             /* VEXO_FS_* type code */
    unsigned long long freeInodes;
    unsigned long long totalInodes;
} FSInfo;

/* Type code of a mount of type `typeName` (as "/proc/mounts" names it) whose statfs reports
 * `magic`: known names first, then the magic. VEXO_FS_UNSUPPORTED for anything else. */
int VEXOFSTypeCode(const char *typeName, unsigned long magic);

/* Fills `*records` with a new array of `paths->count` record pointers: slot i holds the record of
 * the file system mounted at item i, or null when nothing supported is mounted there. When a path
 * is mounted several times the mount in effect (the last one of the mount table) is described.
 * "aufs" mounts are ignored. Returns the number of filled slots, or -1 (nothing is stored).
 * Free the array with FSInfoFreeAll. */
int FSInfoGetAll(const VXLIBSzList *paths, FSInfo ***records);

/* Frees an array of `count` records from FSInfoGetAll; null is ignored. */
void FSInfoFreeAll(FSInfo **records, int count);

/* FSInfoGetAll for one path: `*record` receives the record (free it with free()) or null when
 * nothing supported is mounted at `path`. Returns 1, 0 or -1. */
int VEXOFSInfoGet(const char *path, FSInfo **record);

/* Bytes available to unprivileged users on the file system holding `path`; 0 on any failure. */
unsigned long long VEXOFSAvailSizeGet(const char *path);

/* `access` of VEXOFSPathEnum: read-write mounts, read-only mounts (0: both). */
#define VEXO_FS_PATH_RW 1
#define VEXO_FS_PATH_RO 2

typedef struct VEXOFSPathFilter {
    const char *prefix; /* mount points must begin with it; null: any */
    int access;         /* VEXO_FS_PATH_RW, VEXO_FS_PATH_RO or 0 */
} VEXOFSPathFilter;

/* Appends to `*list` the mount points of the mount table that pass `filter` (null: all), in
 * table order, "aufs" mounts left out. 0 or -1. */
int VEXOFSPathEnum(const VEXOFSPathFilter *filter, VXLIBSzList **list);

/* Creates the directory `path` and every missing parent. `mode` -1 means 0777 under the process's
 * file-creation mask, any other mode is given exactly. With `uid` and `gid` both -1 ownership is
 * left alone; otherwise every directory created gets that owner and group (-1 among them: the
 * process's effective id). A non-directory in the way is removed with `replaceNonDir`, otherwise
 * it fails: ERR_FILE_EXISTS (errno EEXIST) for the last component, ERR_NOT_A_DIRECTORY (ENOTDIR)
 * for a parent. `*stopAt` (when not null) receives the position in `path` where the walk stopped:
 * its end on success. 0 or -1. */
int VEXOFSMkdirP(const char *path, const char **stopAt, int replaceNonDir, uid_t uid, gid_t gid,
                 mode_t mode);

/* The file that tells whether this unit is a storage node of the cluster file-system service:
 * "yes" or "no" (surrounding blanks and line ends ignored); a missing file means "no". */
#define VEXO_FS_CLUSTER_NODE_FILE "/etc.defaults/cluster_fs_node"

/* 1 when this unit is a storage node of the cluster file-system service, 0 when not, -1 when
 * that cannot be told (unreadable file, or a text other than "yes" or "no"). */
int VEXOFSClusterNodeCheck(void);

#ifdef __cplusplus
}
#endif

#endif
