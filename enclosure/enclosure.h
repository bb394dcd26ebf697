/* Enclosures: the head unit's own bays (reached through its SAS host adapters) and every
 * enclosure that carries a recognised SAS expander, built from the kernel's SAS transport
 * classes in sysfs. Each enclosure knows its model, its identifying SAS address (`unique`), its
 * expanders and host adapters, its disks per slot and how its wide ports are cabled.
 *
 * The record layouts are fixed: the enclosure list cache stores them byte for byte (24-byte
 * list node, 224-byte enclosure, 96-byte host adapter, 192-byte expander, 32-byte wide port).
 * Operations return 0 or -1 unless stated, set the error record on failure
 * (ERR_OUT_OF_MEMORY, ERR_BAD_PARAMETER) and log with LOG_ERR. */
#ifndef VEXO_ENCLOSURE_ENCLOSURE_H
#define VEXO_ENCLOSURE_ENCLOSURE_H

#include <stddef.h>

#include "core/sz_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_SAS_EXPANDER_DIR "/sys/class/sas_expander/"
#define VEXO_SAS_DEVICE_DIR "/sys/class/sas_device/"
#define VEXO_SAS_HOST_DIR "/sys/class/sas_host/"
#define VEXO_SCSI_HOST_DIR "/sys/class/scsi_host/"
#define VEXO_BSG_DIR "/sys/class/bsg"
#define VEXO_HW_VERSION_FILE "/proc/sys/kernel/vexo_hw_version"
#define VEXO_SAS_RUN_DIR "/run/vexosas/"

/* Every product string of this maker begins with this vendor prefix; firmware folders are
 * named by the rest of the string. */
#define VEXO_ENC_VENDOR "Vexotron"
#define VEXO_ENC_VENDOR_PREFIX_LEN 9 /* "Vexotron-" */

/* Wide-port labels and phy usage codes. */
#define ENC_PORT_LABEL_IN 1  /* faces the head unit */
#define ENC_PORT_LABEL_OUT 2 /* faces away from it; also a link to a host adapter */
#define ENC_PHY_WIDE_PORT_FIRST 1
#define ENC_PHY_WIDE_PORT_LAST 4
#define ENC_PHY_UNUSED 6
#define ENC_PHY_SLOT_FIRST 7 /* disk slot code - 7 */
#define ENC_PHY_SLOT_LAST 66
#define ENC_PHY_CACHE_FIRST 68 /* cache slot code - 68 */
#define ENC_PHY_CACHE_LAST 71

/* Port role of a direct-attached host adapter. */
#define ENC_HOST_ROLE_FIRST_PATH 1  /* the head unit's bays, and the link to the in port */
#define ENC_HOST_ROLE_SECOND_PATH 2 /* cabled to an expansion unit (second path) */

typedef struct ENC_WIDE_PORT_INFO {
    int targetPhyUsage; /* remote wide-port number, 0 when not an enclosure port */
    int reserved0;
    unsigned long long remoteAddress; /* 0: nothing attached */
    int remotePortLabel;
    int portLabel; /* ENC_PORT_LABEL_*, 0 until known */
    int linkValid; /* 1 while the link counts as usable */
    int reserved1;
} ENC_WIDE_PORT_INFO;

typedef struct ENC_HBA_INFO {
    int hostNo;
    int reserved0;
    unsigned long long sasAddress;
    char name[64]; /* "host%d" */
    int directHostModelId;
    int reserved1;
    struct ENC_HBA_INFO *next;
} ENC_HBA_INFO;

typedef struct ENC_EXPANDER_INFO {
    int isMaster; /* 1: primary expander of its enclosure */
    int reserved0;
    unsigned long long sasAddress;
    char devNode[32]; /* SCSI generic node of the enclosure-services device ("sg12") */
    char name[64];    /* "expander-H:N" */
    char model[64];   /* "<vendor_id>-<product_id>" */
    int expanderModelId;
    int reserved1;
    struct ENC_EXPANDER_INFO *next;
} ENC_EXPANDER_INFO;

struct ENC_INFO;
typedef int (*ENC_LED_SET_ONE)(const struct ENC_INFO *enc, int slot, int state);
typedef int (*ENC_LED_SET_ALL)(const struct ENC_INFO *enc, int state);

typedef struct ENC_INFO {
    int isInternal; /* the head unit itself */
    int modelId;
    int c1; /* c1..c5: per-model constants carried from the model spec */
    int c2;
    int c4;
    int diskMax;
    int widePortNumber;
    int reserved0;
    unsigned long long unique;
    char modelName[64];
    int c5;
    int c3;
    int *disks; /* diskMax disk ids, 0 = empty slot */
    int cacheMax;
    int reserved1;
    int *cacheDisks;
    ENC_HBA_INFO *HBAInfoList;
    ENC_EXPANDER_INFO *expanderInfoList;
    ENC_WIDE_PORT_INFO *ports; /* index = wide-port number - 1 */
    int hostId;
    int reserved2;
    int handlerKind; /* 1: host adapters and no expander (host-adapter LED handlers) */
    int reserved3;
    ENC_LED_SET_ONE ledSetOne;
    ENC_LED_SET_ALL ledSetAll;
    int isMultipath;
    int pathCount;
    struct ENC_INFO *paths[2]; /* the records seen through the two paths, owned */
    int cached;                /* 1 in a record read back from the enclosure list cache */
    int reserved4;
} ENC_INFO;

typedef struct ENC_LIST {
    ENC_INFO *info;
    struct ENC_LIST *next;
    int linkError; /* 1 when port or disk discovery met an error while the list was built */
    int keepInfo;  /* nonzero: `info` is shared and not freed with the node */
} ENC_LIST;

typedef struct ENC_MODEL_SPEC {
    int c1, c2, c3, c4, c5;
    int diskMax;
    int widePortNumber;
    int modelId;
    char modelName[64];
    int isInternal;
    int cacheMax;
} ENC_MODEL_SPEC;

typedef struct ENC_EXPANDER_SPEC {
    int phyCount;
    int c1, c2, c3, c4, c5;
    int diskCount;
    int widePortNumber;
    int expanderModelId;
    char product[64];
    int isInternal;
    int diskCount2;
    int cacheCount;
    unsigned long long targetVersion; /* version of the package's image, 0: never update */
    int *phyUsage;                    /* phyCount codes */
    int *slotPhys;                    /* diskCount phys, the phy of each slot */
    int *portLabels;                  /* widePortNumber labels */
} ENC_EXPANDER_SPEC;

typedef struct ENC_DIRECT_HOST_SPEC {
    int directHostModelId;
    int phyCount;
    const char *boardName;
    const char *firmwareVersion;
    int portRole;         /* ENC_HOST_ROLE_* */
    const int *widePorts; /* wide-port indexes (0-based) of the head unit this adapter serves */
    int widePortCount;
    const int *phyUsage; /* phyCount codes */
} ENC_DIRECT_HOST_SPEC;

/* ---- model tables ---- */

/* New copy of the table entry of enclosure model `modelId` in `*out` (free with free()); -1 for
 * a model without an entry (ERR_BAD_PARAMETER). */
int VEXOEnclosureModelSpecGet(int modelId, ENC_MODEL_SPEC **out);

/* New copy of the table entry of expander model `expanderModelId`, with its own arrays; free
 * with VEXOEnclosureExpanderSpecFree. -1 for a model without an entry. */
int VEXOEnclosureExpanderSpecGet(int expanderModelId, ENC_EXPANDER_SPEC **out);
void VEXOEnclosureExpanderSpecFree(ENC_EXPANDER_SPEC *spec);

/* Phy usage code of phy `phy` of expander model `expanderModelId`; -1 (ERR_BAD_PARAMETER) when
 * the model has no entry or the phy is outside 0..phyCount-1. */
int VEXOEnclosureExpanderPhyMapping(int expanderModelId, int phy);

/* The table entry of direct-attached host adapter model `id` (1..19), or null. */
const ENC_DIRECT_HOST_SPEC *VEXOEnclosureDirectHostSpecGet(int id);

/* Phy usage code of phy `phy` of host adapter model `id`; -1 when unknown or out of range. */
int VEXOEnclosureDirectHostPhyMapping(int id, int phy);

/* ---- identification ---- */

/* First line of the kernel's hardware version entry ("HU09"). 0 or -1. */
int VEXOEnclosureHWVersionGet(char *buf, int size);

/* Expander model of a primary expander's product string, 0 when none. */
int VEXOEnclosureExpanderModelIdGet(const char *product);
/* Expander model of a secondary expander's product string, 0 when none. */
int VEXOEnclosureSlaveExpanderModelIdGet(const char *product);
/* The primary table, then the secondary one: the first nonzero model. */
int VEXOEnclosureExpanderModelIdAnyGet(const char *product);
/* Expander model of the expander `name` read from sysfs through either table, 0 when none. */
int VEXOEnclosureExpanderModelIdByName(const char *name, int isMaster);

/* Enclosure model headed by a primary expander of model `expanderModelId`; 0: none. */
int VEXOEnclosureModelIdOfExpander(int expanderModelId);

/* Enclosure model of the head unit from its hardware string; 0 when unknown. */
int VEXOEnclosureHeadModelIdGet(void);

/* Direct-attached host adapter model of "hostN" from the head unit's hardware string and the
 * adapter's board name; 0 when unknown. */
int VEXOEnclosureHostControllerModelGet(const char *hostName);

/* ---- sysfs readers ---- */

/* First line of `path` without trailing line ends and blanks. -1 when it cannot be opened or
 * the line does not fit `size` (ERR_BUFFER_TOO_SMALL). */
int VEXOEnclosureFileContentGet(const char *path, char *buf, int size);

/* A SAS address written as "0x" and hexadecimal digits. -1 when the file cannot be opened, is
 * empty, or holds anything else (ERR_BAD_FORMAT). */
int VEXOEnclosureSASAddressGet(const char *path, unsigned long long *out);

/* "<vendor_id>-<product_id>" of the expander `name`. -1 when either cannot be read or the
 * joined string does not fit `size` (ERR_BUFFER_TOO_SMALL). */
int VEXOEnclosureExpanderModelGet(const char *name, char *buf, int size);

/* Appends the expander names under VEXO_SAS_EXPANDER_DIR in glob order. */
int VEXOSESExpanderEnum(VXLIBSzList **list);

/* Appends the host names under VEXO_SAS_HOST_DIR in glob order. */
int SASHostEnum(VXLIBSzList **list);

/* The SCSI generic node of the expander's enclosure-services device ("sg3"); creates the
 * character node "/dev/<node>" from the device's numbers when it is missing. */
int VEXOSESExpanderDevNodeGet(const char *name, char *buf, int size);

/* Fills `info` for the expander `name`. */
int VEXOEnclosureExpanderInfoGet(const char *name, ENC_EXPANDER_INFO *info, int isMaster);

/* ---- records and the list ---- */

/* New zeroed enclosure of model `modelId` with its arrays; null on failure. */
ENC_INFO *VEXOEnclosureInfoInit(int modelId);
/* Frees an enclosure with everything it owns (its paths included); null is accepted. */
void VEXOEnclosureInfoFree(ENC_INFO *info);

/* The head unit's own enclosure (host adapters of known models), or null when it has none. */
int VEXOEnclosurePseudoEncInfoGet(ENC_INFO **out);

/* Builds the whole list; `*out` must be null. On failure the head is set to null. */
int VEXOEnclosureListEnum(ENC_LIST **out);

/* New node with every field zero. -1 with ERR_OUT_OF_MEMORY. */
int VEXOEnclosureListInit(ENC_LIST **out);
/* Frees every node and, unless keepInfo is set, its enclosure; null is accepted. A list read
 * from the enclosure list cache (enclosure_cache.h) is released as the one buffer it is. */
void VEXOEnclosureListFree(ENC_LIST *list);
/* Unlinks `node` from `*head` and clears its next; a node not in the list changes nothing. */
int VEXOEnclosureListRemove(ENC_LIST **head, ENC_LIST *node);

/* `*out` = the enclosure whose unique is `unique`, or null when none (still 0). */
int VEXOEnclosureGet(ENC_LIST *list, ENC_INFO **out, unsigned long long unique);

int VEXOEnclosurePortCountGet(const ENC_INFO *info);
int VEXOEnclosureIsInternal(const ENC_INFO *info);

/* Start of the cabling chain, or null. */
ENC_LIST *EncHeadGet(ENC_LIST *list);
/* The enclosure cabled after `current` along the chain, or null. */
ENC_LIST *EncListNextGet(ENC_LIST *list, ENC_LIST *current, ENC_LIST *head);

/* Disk-LED handlers chosen by handlerKind. */
int VEXOEnclosureSESLedSetOne(const ENC_INFO *enc, int slot, int state);
int VEXOEnclosureSESLedSetAll(const ENC_INFO *enc, int state);
int VEXOEnclosureHostLedSetOne(const ENC_INFO *enc, int slot, int state);
int VEXOEnclosureHostLedSetAll(const ENC_INFO *enc, int state);

#ifdef __cplusplus
}

static_assert(sizeof(ENC_WIDE_PORT_INFO) == 32);
static_assert(sizeof(ENC_HBA_INFO) == 96);
static_assert(sizeof(ENC_EXPANDER_INFO) == 192);
static_assert(sizeof(ENC_INFO) == 224);
static_assert(sizeof(ENC_LIST) == 24);
static_assert(offsetof(ENC_INFO, unique) == 32 && offsetof(ENC_INFO, c5) == 104 &&
              offsetof(ENC_INFO, disks) == 112 && offsetof(ENC_INFO, cacheDisks) == 128 &&
              offsetof(ENC_INFO, ports) == 152 && offsetof(ENC_INFO, hostId) == 160 &&
              offsetof(ENC_INFO, ledSetOne) == 176 && offsetof(ENC_INFO, isMultipath) == 192 &&
              offsetof(ENC_INFO, cached) == 216);
static_assert(offsetof(ENC_EXPANDER_INFO, devNode) == 16 &&
              offsetof(ENC_EXPANDER_INFO, expanderModelId) == 176);
static_assert(offsetof(ENC_HBA_INFO, directHostModelId) == 80);
#endif

#endif
