/* The release records of the installed system and of the update package. */
#ifndef VEXO_UPDATER_VERSION_INFO_H
#define VEXO_UPDATER_VERSION_INFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SysVersionInfo {
    int32_t major;
    int32_t minor;
    int32_t combined; /* major * 100 + minor % 100 */
    int32_t buildNumber;
    int32_t buildPhase;
    char productVersion[33];
    char unique[129];
    char osName[9];
} SysVersionInfo;

typedef struct PatchVersionInfo {
    char unique[129];
    char productVersion[33];
    int32_t major;
    int32_t minor;
    int32_t buildPhase;
    int32_t buildNumber;
    int32_t combined;
    int64_t extractSize;
    int64_t packageExtractSize; /* KiB */
    int64_t indexdbExtractSize;
    int64_t hdpackImgExtractSize;
} PatchVersionInfo;

/* Update error numbers set by the readers and the comparison (they become the exit status). */
enum {
    UPDT_ERR_SYS_VERSION = 6,         /* a version key of the system is missing or invalid */
    UPDT_ERR_PATCH_VERSION = 7,       /* the package VERSION is unusable or invalid */
    UPDT_ERR_SYS_UNIQUE = 8,          /* the system's "unique" is missing */
    UPDT_ERR_PATCH_UNIQUE = 9,        /* the package's "unique" is missing */
    UPDT_ERR_BUILD_NOT_NEWER = 10,    /* the package build is not newer than the system's */
    UPDT_ERR_MAJOR_TOO_OLD = 13,      /* a record has a major version below 2 */
    UPDT_ERR_NEEDS_INTERMEDIATE = 20, /* an intermediate release must be installed first */
};

/* Reads the installed system's record below `root` ("/" or a mounted system root) from
 * "etc.defaults/vexoinfo.conf" and "etc.defaults/VERSION". The caller zero-fills `info`.
 * 0, or -1 with *err set to 6 or 8 (untouched when an argument is null). A value longer than
 * its field counts as a failed read. */
int UPDTGetSysVersionInfo(const char *root, SysVersionInfo *info, int *err);

/* The keys of the package's "VERSION" in the order the reader reads them, with the longest
 * value it takes (a longer one is a failed read) and how it converts the value. */
typedef enum UPDTVersionKind {
    UPDT_VERSION_TEXT = 0,
    UPDT_VERSION_NUMBER = 1,         /* decimal, the C conversion's prefix rules */
    UPDT_VERSION_NUMBER_OR_ZERO = 2, /* decimal; a text that is no number gives 0 */
} UPDTVersionKind;

typedef struct UPDTVersionKey {
    const char *key;
    int width;
    UPDTVersionKind kind;
    int required;        /* 0: optional, an empty value when it is missing */
    const char *failure; /* the reader's log line when the key cannot be read (may be null) */
} UPDTVersionKey;

#define UPDT_PATCH_VERSION_KEYS 10
extern const UPDTVersionKey gUpdtPatchVersionKeys[UPDT_PATCH_VERSION_KEYS];

/* Reads the update package's record from "<dir>/VERSION". The caller zero-fills `info`.
 * 0, or -1 with *err set to 7 or 9 (untouched when an argument is null). */
int UPDTGetPatchVersionInfo(const char *dir, PatchVersionInfo *info, int *err);

/* Whether the package may be installed over the system. Without `skipMinimumCheck` a system
 * at build 7320 or older is refused (error 20) and told its intermediate release through
 * "extramsg" in the message file. The package build must be newer, or at least equal when
 * either flag is set (error 10). A major version below 2 on either side gives error 13.
 * On success the update history line goes to the update log. 0 or -1. */
int UPDTCheckUpgradeVersion(const SysVersionInfo *sys, const PatchVersionInfo *patch,
                            int skipMinimumCheck, int allowSameBuild, int *err);

/* The rule of UPDTCheckUpgradeVersion alone, with no log line, message or update log: 0 when
 * the package may be installed over the system, else the error number the check would set
 * (13, 20 or 10); -1 for a null record. */
int UPDTUpgradeVersionRule(const SysVersionInfo *sys, const PatchVersionInfo *patch,
                           int skipMinimumCheck, int allowSameBuild);

/* The release a system too old for a direct update must reach first: "2.1", "4.3", "5.0",
 * "6.0-7321" or "5.2-5565" ("" for a null record). */
const char *UPDTIntermediateRelease(const SysVersionInfo *sys);

#ifdef __cplusplus
}
#endif

#endif
