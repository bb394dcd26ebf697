/* The release records of the installed system and of the update package. */
#ifndef VEXO_UPDATER_VERSION_INFO_H
#define VEXO_UPDATER_VERSION_INFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fixed-size records with their text stored inline, so plain assignment copies one whole; the two
   order their fields differently and cannot be cast to each other. */
typedef struct SysVersionInfo {
    int32_t major;
    int32_t minor;
    /* 7.2 gives 702; the remainder drops hundreds of the minor, so 7.102 gives 702 too. */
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

#ifdef __cplusplus
}
#endif

#endif
