/* Expander firmware of the expansion units: the per-unit update record, the fail list and the
 * need-update snapshot (section files, one section per unit named by its unique address in
 * lower-case hexadecimal), the version check, and the automatic update over SCSI enclosure
 * services. Operations return 0 or -1 unless stated and log their failures with LOG_ERR. */
#ifndef VEXO_ENCLOSURE_ENCLOSURE_FW_H
#define VEXO_ENCLOSURE_ENCLOSURE_FW_H

#include "core/sz_hash.h"
#include "enclosure/enclosure.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ENC_FW_UPDATE_RECORD "/usr/vexo/etc/encFWUpdateRecord"
#define ENC_FW_FAIL_LIST "/var/encFWUpdateFailList"
#define ENC_FW_NEED_UPDATE_LIST "/run/vexosas/encFWNeedUpdateList"

/* The tool that reads a module's serial number, and the files of one model's firmware folder. */
#define ENC_SG_VPD_PATH "/usr/vexo/sbin/sg_vpd"
#define ENC_FW_IMAGE_NAME "sas3xfw.fw"
#define ENC_CONFIG_IMAGE_NAME "unit.bin"

/* The placeholders that shipped configuration images carry in place of the expander's own SAS
 * address and module serial number. */
#define ENC_CONFIG_SAS_ADDR_PLACEHOLDER 0x500abcdef0123456ULL
#define ENC_CONFIG_SN_PLACEHOLDER "P7N0123765489"
#define ENC_CONFIG_SN_LEN 13
#define ENC_CONFIG_SEARCH_WINDOW 1024 /* only the first bytes of an image are searched */

/* recordState */
#define ENC_FW_RECORD_UNKNOWN (-1)
#define ENC_FW_RECORD_NONE 0   /* no earlier attempt at this target on record */
#define ENC_FW_RECORD_SAME 1   /* an earlier attempt at exactly this target */
#define ENC_FW_RECORD_FAILED 2 /* the update failed in this run */
/* The unit was not updated and the update goes on: a unit of a model this release carries no
 * image for, or one beyond the number of units the appliance supports. Shown in the fail list
 * with its reason; only ENC_FW_RECORD_FAILED entries fail the update. */
#define ENC_FW_RECORD_WARNING 3

/* One unit that needs (or failed) an update. */
typedef struct ENC_FW_UPDATE_INFO {
    int encID;          /* position in the chain walk, 0 = chain head */
    char modelName[64]; /* model without the vendor prefix ("EU04") */
    unsigned long long unique;
    unsigned long long fwTarVer; /* sum of the target versions of the unit's expanders */
    int recordState;
    struct ENC_FW_UPDATE_INFO *next;
    /* Why a unit failed or was not updated ("" otherwise); key "reason" of its section. */
    char reason[128];
} ENC_FW_UPDATE_INFO;

/* One unit's entry of the firmware update record; all zero when not on record. */
typedef struct ENC_FW_RECORD_ENTRY {
    int times;                 /* consecutive attempts towards `target` */
    int total;                 /* all attempts */
    unsigned long long target; /* fwTarVer of the latest attempt */
} ENC_FW_RECORD_ENTRY;

/* ---- firmware update record ---- */

/* 1 found, 0 not on record (`*out` zeroed), -1 failure. */
int VEXOEnclosureFwRecordGet(const char *section, ENC_FW_RECORD_ENTRY *out);
/* Sets info->recordState to ENC_FW_RECORD_SAME or ENC_FW_RECORD_NONE. */
int VEXOEnclosureFwRecordStateGet(ENC_FW_UPDATE_INFO *info);
/* Counts an attempt of info towards info->fwTarVer. It also starts the unit's image progress
 * (below) afresh: no image sent yet towards that target. */
int VEXOEnclosureFwRecordUpdate(const ENC_FW_UPDATE_INFO *info);

/* The image progress of a unit's latest attempt, kept in its record section beside the counts:
 *   "update_images_target"   target (fwTarVer, hex) the images were sent for
 *   "update_images_sent"     the images that went out, in order: "<expander address>:<buffer
 *                            ID>" words (hex address; 0 firmware, 1 configuration)
 *   "update_images_complete" 1 once both images went to every expander of the unit, else 0
 *   "update_running_version" what the unit ran when the attempt started (hex, the sum over
 *                            its expanders as for fwTarVer)
 *   "update_reset"           1 once a later check saw the unit run the target firmware after
 *                            running another one when the images went out (it was reset),
 *                            else 0
 * A unit whose latest attempt is not complete is updated again whatever it runs. */
typedef struct ENC_FW_IMAGE_PROGRESS {
    int known; /* 0: no progress on record (an attempt of an older updater, or none) */
    unsigned long long target;
    char sent[512];
    int complete;
    int reset;
    int runningKnown;
    unsigned long long running;
} ENC_FW_IMAGE_PROGRESS;

/* 1 found (`*out` filled), 0 none on record (`*out` zeroed), -1 failure. */
int VEXOEnclosureFwImageProgressGet(unsigned long long unique, ENC_FW_IMAGE_PROGRESS *out);
/* Adds image `bufferId` of expander `expander` to the unit's progress; `complete` marks the
 * attempt complete. */
int VEXOEnclosureFwImageSent(unsigned long long unique, unsigned long long expander, int bufferId,
                             int complete);
/* Notes what the unit runs (`running`, summed over its expanders) as its attempt starts. */
int VEXOEnclosureFwImageRunningSet(unsigned long long unique, unsigned long long running);
/* Marks the unit's complete attempt as activated by a reset. */
int VEXOEnclosureFwImageResetSeen(unsigned long long unique);

/* ---- info lists ---- */

/* New zeroed record with recordState -1, or null. */
ENC_FW_UPDATE_INFO *VEXOEnclosureFwInfoAlloc(void);
int VEXOEnclosureFwInfoListAppend(ENC_FW_UPDATE_INFO **head, ENC_FW_UPDATE_INFO *info);
void VEXOEnclosureFwInfoListFree(ENC_FW_UPDATE_INFO *head);
/* Unlinks `info` and clears its next; a record not in the list changes nothing. */
int VEXOEnclosureFwInfoListRemove(ENC_FW_UPDATE_INFO **head, ENC_FW_UPDATE_INFO *info);
int VEXOEnclosureFwInfoListReverse(ENC_FW_UPDATE_INFO **head);

/* The section form of a record: a new hash, or null. */
VXLIBSzHash *VEXOEnclosureFwInfoToHash(const ENC_FW_UPDATE_INFO *info);
/* The record of section `name` of `file`, or null. */
ENC_FW_UPDATE_INFO *VEXOEnclosureFwInfoFromSection(const char *name, const char *file);
/* Every section of `file` that converts, in file order; a missing file is an empty list. */
int VEXOEnclosureFwInfoListRead(ENC_FW_UPDATE_INFO **out, const char *file);

int VEXOEnclosureFwFailListGet(ENC_FW_UPDATE_INFO **out);
/* 1 when the fail list exists, else 0. */
int VEXOEnclosureFwFailListExist(void);
/* The fail list's records whose recordState is ENC_FW_RECORD_FAILED. */
int VEXOEnclosureFwFailedListGet(ENC_FW_UPDATE_INFO **out);
int VEXOEnclosureFwNeedUpdateListRead(ENC_FW_UPDATE_INFO **out);
/* Writes the current need-update list to ENC_FW_NEED_UPDATE_LIST (replaced atomically). */
int VEXOEnclosureFwNeedUpdateListWrite(void);

/* Creates VEXO_SAS_RUN_DIR (0755) unless it is a directory already. */
int VEXOEnclosureRunDirCreate(void);

/* ---- version check ---- */

int VEXOEnclosureExpanderFirmwareVersionGet(const char *name, unsigned long long *out);
int VEXOEnclosureFirmwareIsUpToDate(const ENC_INFO *enc, int *upToDate);
/* "sas_enclosure_max" of the capability file, 0 when absent or not a number. */
int VEXOEnclosureMaxGet(void);
/* The units whose expander firmware differs from the package's, or whose latest update did not
 * send both images; free with VEXOEnclosureFwInfoListFree. Every unit the head unit's adapters
 * reach is examined once, along the cabling first (every chain, either path), then the units
 * the cabling walk did not reach. A unit that cannot be examined (unreadable revision, failed
 * discovery, an address that another unit reports too) or identified (an expander of no
 * enumerated unit whose product or SAS address cannot be read; one without an address is listed
 * under the address 0) is listed with recordState ENC_FW_RECORD_FAILED and its reason. */
int VEXOEnclosureFirmwareNeedUpdateListGet(ENC_FW_UPDATE_INFO **out);
/* The same list, and also the units that are not updated while the update goes on
 * (ENC_FW_RECORD_WARNING with their reason). */
int VEXOEnclosureFirmwareCheckListGet(ENC_FW_UPDATE_INFO **out);

/* ---- automatic update ---- */

/* Updates every listed unit from `fwDir`; failed units go to the fail list. 0 when the run
 * completed, -1 when the work list or the enclosure list could not be built (the fail list then
 * says so under the address 0) or a failed unit could not be put on the fail list. */
int VEXOEnclosureFirmwareAutoUpdateAll(const char *fwDir);
int VEXOEnclosureFirmwareUpdateOne(const ENC_INFO *enc, const char *fwDir);
int VEXOEnclosureFirmwareUpdate(const ENC_EXPANDER_INFO *exp, const char *image);
int VEXOEnclosureConfigUpdate(const ENC_EXPANDER_INFO *exp, const char *image);
/* The module serial number of the enclosure-services device `devNode` ("sg3"), through
 * ENC_SG_VPD_PATH; `size` must be above 32. */
int VEXOEnclosureModuleSNGet(const char *devNode, char *out, int size);

/* Patches every 8-byte-aligned occurrence of the address `oldAddr` in the first 1024 bytes of
 * the configuration image `path` with `newAddr`, and its checksum byte. 0 when at least one
 * occurrence was patched. */
int VEXOFirmwareFileLsiSasAddrModify(unsigned long long oldAddr, unsigned long long newAddr,
                                     const char *path);
/* Patches the first occurrence of the 13-character serial `oldSn` with `newSn`, and its
 * checksum byte. */
int VEXOFirmwareFileLsiSnModify(const char *oldSn, const char *newSn, const char *path);

#ifdef __cplusplus
}
#endif

#endif
