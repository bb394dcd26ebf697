/* Volumes: the storage manager's volume table, the lists of mounted volumes, the two volume path
 * parsers, the volume attribute and the cluster file-system brick test. */
#ifndef VEXO_CORE_VOLUME_H
#define VEXO_CORE_VOLUME_H

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_VOLUME_TABLE_FILE "/run/vexostorage/volumetab"

/* Path kinds, one bit each. */
#define VEXO_VOLUME_KIND_INTERNAL 0x01 /* "/volume%d", also "/volume%d.snap_%d" */
#define VEXO_VOLUME_KIND_EUNIT 0x02    /* "/volumeX%d" */
#define VEXO_VOLUME_KIND_USB 0x04      /* "/volumeUSB%d/usbshare..." */
#define VEXO_VOLUME_KIND_SATA 0x08     /* "/volumeSATA.../satashare..." */
#define VEXO_VOLUME_KIND_GLUSTER 0x40  /* "/volumeGluster%d" */

/* Volume-table values. */
#define VEXO_VOLUME_STATUS_NORMAL 1
#define VEXO_VOLUME_STATUS_CRASHED 2     /* "crashed" */
#define VEXO_VOLUME_STATUS_NOT_SUPPORT 3 /* "not_support" */
#define VEXO_VOLUME_TASK_NONE 1
#define VEXO_VOLUME_TASK_BUILDING 2      /* "building" */
#define VEXO_VOLUME_CONTAINER_CROSS 1    /* "cnr-cross" */
#define VEXO_VOLUME_CONTAINER_INTERNAL 2 /* "cnr-internal" */
#define VEXO_VOLUME_CONTAINER_EUNIT 4    /* "cnr-eunit" */
#define VEXO_VOLUME_CONTAINER_OTHER 8
#define VEXO_VOLUME_LOCATION_INTERNAL 1 /* "loc-internal" */
#define VEXO_VOLUME_LOCATION_EUNIT 2    /* "loc-eunit" */
#define VEXO_VOLUME_LOCATION_USB 4      /* "loc-usb" */
#define VEXO_VOLUME_LOCATION_ESATA 8    /* "loc-esata" */

#define VEXO_VOLUME_TABLE_TEXT_MAX 127

/* One row of the volume table. */
typedef struct VEXOVolumeTab {
    char device[VEXO_VOLUME_TABLE_TEXT_MAX + 1];
    char mountPoint[VEXO_VOLUME_TABLE_TEXT_MAX + 1];
    int status;    /* VEXO_VOLUME_STATUS_* */
    int task;      /* VEXO_VOLUME_TASK_* */
    int container; /* VEXO_VOLUME_CONTAINER_* */
    int location;  /* VEXO_VOLUME_LOCATION_* */
    struct VEXOVolumeTab *next;
} VEXOVolumeTab;

/* Answers of a volume-table filter. */
#define VEXO_VOLUME_FILTER_KEEP 0
#define VEXO_VOLUME_FILTER_DROP 1
#define VEXO_VOLUME_FILTER_KEEP_STOP 2
#define VEXO_VOLUME_FILTER_ABORT 3

typedef struct VEXOVolumeTabFilter {
    int (*func)(const VEXOVolumeTab *record, void *data); /* a VEXO_VOLUME_FILTER_* answer */
    void *data;
} VEXOVolumeTabFilter;

/* The standard location filter: `data` points to an int location mask; a record is kept when
 * its location has a bit of the mask. A null record aborts. */
int VEXOVolumeTabLocationFilter(const VEXOVolumeTab *record, void *data);

/* Reads the volume table into `*list` (in reverse file order), asking `filter` (null: keep all)
 * about every valid row; malformed rows are skipped. A missing table gives an empty list (null).
 * 0, or -1 (the table cannot be read, or the filter aborted). */
int VEXOVolumeTableEnum(VEXOVolumeTab **list, const VEXOVolumeTabFilter *filter);

void VEXOVolumeTableFree(VEXOVolumeTab *list);

#define VEXO_VOLUME_INFO_TEXT_MAX 31

/* One volume of a mounted-volume list. */
typedef struct VEXOVolumeInfo {
    int number;    /* volume number of the mount point */
    int kind;      /* VEXO_VOLUME_KIND_* */
    int container; /* VEXO_VOLUME_CONTAINER_* of its table row */
    int fsType;    /* VEXO_FS_* type code, -1 when not mounted */
    char device[VEXO_VOLUME_INFO_TEXT_MAX + 1];
    int mounted; /* 1 when a supported file system is mounted at the mount point */
    char path[VEXO_VOLUME_INFO_TEXT_MAX + 1];
    unsigned long long availableBytes; /* for unprivileged users */
    unsigned long long totalBytes;
    int writable; /* mounted read-write and not crashed */
    struct VEXOVolumeInfo *next;
} VEXOVolumeInfo;

/* Flags of the mounted-volume lists. */
#define VEXO_VOLUME_WITH_GLUSTER_BRICKS 0x1 /* keep volumes holding cluster file-system bricks */
#define VEXO_VOLUME_WITH_ATTR_EXCLUDED 0x2  /* keep volumes whose attribute has the bit below */

/* Bit of the volume attribute that leaves a volume out of the mounted-volume lists. */
#define VEXO_VOLUME_ATTR_EXCLUDED 0x2

/* Internal and expansion-unit volumes of the volume table, sorted by volume number; with
 * `firstOnly` only the first one. Null when there is none (the error record is then ERR_NONE)
 * or on failure (ERR_VOLUME_TABLE, ERR_VOLUME_INFO...). */
VEXOVolumeInfo *VEXOVolumeMountVolInfoEnum(int firstOnly, int flags);

/* The volumes of the locations in `locations` (VEXO_VOLUME_LOCATION_* bits; 0 means internal):
 * internal and expansion-unit volumes sorted by number, then USB and eSATA volumes. A failure
 * with the external ones is logged and keeps what was found. */
VEXOVolumeInfo *VEXOVolumeMountVolAllEnum(int firstOnly, int locations, int flags);

void VEXOVolumeListFree(VEXOVolumeInfo *list);

typedef struct VEXOVolumePath {
    int number;
    int kind; /* VEXO_VOLUME_KIND_* */
} VEXOVolumePath;

/* Classifies `path` by its volume prefix. 1 recognised, 0 not a supported volume path, -1 bad
 * arguments. */
int VEXOVolumePathParse(const char *path, VEXOVolumePath *out);

#define VEXO_VOLUME_ROOT_MAX 127

typedef struct VEXOVolumeRoot {
    char root[VEXO_VOLUME_ROOT_MAX + 1]; /* the volume (or share) directory holding the path */
    int kind;                            /* VEXO_VOLUME_KIND_* */
} VEXOVolumeRoot;

/* Finds the volume root of `path`. 0, or -1 when `path` lies on no volume (no error code) or
 * on bad arguments (ERR_BAD_PARAMETER). */
int VEXOVolumeRootParse(const char *path, VEXOVolumeRoot *out);

/* The extended attribute of a volume root that holds its attribute bits. */
#define VEXO_VOLUME_ATTR_XATTR "user.vexo.vol.attr"

/* The attribute bits of the volume holding `path` (1 unless its root says otherwise; only
 * internal and expansion-unit volumes carry one). 0, or -1 when the stored value is not a
 * number or on bad arguments. */
int VEXOVolumeAttributeGet(const char *path, int *attribute);

/* 1 when `path` lies on a volume that holds cluster file-system bricks of this unit, 0 when not,
 * -1 on failure. */
int VEXOVolumeIsUsedByGlusterfs(const char *path);

#ifdef __cplusplus
}
#endif

#endif
