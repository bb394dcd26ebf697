/* The enclosure list cache: the ordered enclosure list (enclosure_order.h) written as one
 * self-contained image to "/run/vexosas/.encList" (and "/var/lib/vexosas/.encList" on units with
 * multipath support), so that lookups need not enumerate the SAS hardware.
 *
 * File layout (all integers little-endian): one block per node of the ordered list, in list
 * order, packed from offset 0, then the 32-byte trailer. A block is
 *     0   8  offset of its enclosure record from the block start (24)
 *     8   8  offset of the next block from this block's start; 0 in the last block
 *    16   4  linkError
 *    20   4  keepInfo (1)
 *    24 224  the enclosure record (ENC_INFO) with cached = 1; its disks, cacheDisks,
 *            HBAInfoList, expanderInfoList and ports hold offsets from the record start (0:
 *            none), its LED handlers and paths 0
 *    then    disks (4 x diskMax), cacheDisks (4 x cacheMax), ports (32 x widePortNumber), each
 *            when present; the host adapter records (96 bytes) and the expander records (192
 *            bytes) in list order, each with a next marker 1 when another follows, else 0;
 *            the enclosure id (signed 32-bit, 0 when none is assigned).
 * The trailer is "VeXoTrOn", 0, 0x270, 2 (unsigned 32-bit each), "NoRtOxEv", 0; a file whose
 * last 32 bytes differ is of another layout and is not read.
 *
 * Operations return 0 or -1 unless stated and log their failures with LOG_ERR. */
#ifndef VEXO_ENCLOSURE_ENCLOSURE_CACHE_H
#define VEXO_ENCLOSURE_ENCLOSURE_CACHE_H

#include <stddef.h>

#include "enclosure/enclosure.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ENC_LIST_CACHE_FILE "/run/vexosas/.encList"
#define ENC_LIST_CACHE_TMP_FILE "/run/vexosas/encListTmp"
#define ENC_LIST_CACHE_VAR_DIR "/var/lib/vexosas/"
#define ENC_LIST_CACHE_VAR_FILE "/var/lib/vexosas/.encList"
#define ENC_LIST_CACHE_VAR_TMP_FILE "/var/lib/vexosas/.encListTmp"
/* A copy in the same layout that another component keeps of the last list before a device
 * went away. */
#define ENC_LIST_SNAPSHOT_FILE "/run/vexosas/.encSnapShot"
/* Key "/dev/<expander's SCSI generic node>", value the enclosure id in decimal; kept by
 * another component. */
#define ENC_ID_MAPPING_FILE "/run/vexosas/sas_enclosure_id_mapping"

#define ENC_CACHE_BLOCK_HEADER 24
#define ENC_CACHE_RECORD_SIZE 224
#define ENC_CACHE_TRAILER_SIZE 32
/* The serialized list gets a buffer of 1 KiB, then 2, 3, ... up to 10 KiB. */
#define ENC_CACHE_BUFFER_STEP 1024
#define ENC_CACHE_BUFFER_STEPS 10
/* An enumeration that met discovery errors is repeated, 500 ms apart, up to 10 times. */
#define ENC_CACHE_ENUM_ATTEMPTS 10
#define ENC_CACHE_ENUM_RETRY_US 500000

/* The trailer bytes, for readers and tests. */
extern const unsigned char VEXOEnclosureCacheTrailer[ENC_CACHE_TRAILER_SIZE];

/* Writes the image of `list` into `buf` (`size` bytes, zeroed first) with in-buffer addresses
 * in the reference fields, then the trailer. The bytes written, or -1 with ERR_BUFFER_TOO_SMALL
 * when it does not fit, ERR_BAD_PARAMETER for a null argument or a node without a record.
 * Blocks follow each other without padding, so a block after the first need not be aligned:
 * read the image byte-wise, or turn it into a list with the reader below. */
int VEXOEnclosureListSerialize(const ENC_LIST *list, void *buf, size_t size);

/* Turns the addresses of a serialized image (`size` bytes, trailer included) into offsets,
 * clears the LED handlers and sets the next markers to 1. */
int VEXOEnclosureListToFileForm(void *buf, size_t size);

/* Checks the file image `buf` (`size` bytes, trailer included) and builds the list it holds
 * in one new buffer: every offset, count and string is checked against the image (a block
 * must follow the one before it, every piece must lie inside its block and the blocks inside
 * the image, strings end within their fields), and the blocks are laid out aligned. `*out`
 * is the first block's node; free it with VEXOEnclosureListFree (or free()). -1 with
 * ERR_BAD_FORMAT for an image that does not hold such a list. */
int VEXOEnclosureListFromFileForm(const void *buf, size_t size, ENC_LIST **out);

/* The ordered list serialized into a new buffer (`*out`, freed by the caller with free()):
 * its size, or -1. */
int VEXOEnclosureSerializedListGet(void **out);

/* Rewrites the cache file (and its copy on units with multipath support) from a new
 * enumeration; a whole file replaces the old one by rename. */
int VEXOEnclosureListCacheUpdate(void);

/* The ordered list from the cache file, made first when it is missing. */
int VEXOEnclosureListCacheGet(ENC_LIST **out);

/* The ordered list from the cache file `path`; a file of another layout or one that does not
 * hold a list is not used, and a live ordered list is handed out instead (LOG_WARNING). A
 * list read from a file is one buffer: VEXOEnclosureListFree releases it as such. */
int VEXOEnclosureListGetFromFile(ENC_LIST **out, const char *path);

/* The enclosure id: 0 for the head unit, else the value kept in ENC_ID_MAPPING_FILE for the
 * enclosure's first primary expander; for a record read from the cache, the id of its block.
 * -1 when none is assigned. */
int VEXOEnclosureIdGet(const ENC_INFO *info, int *out);

/* Creates ENC_LIST_CACHE_VAR_DIR (0755) unless it is a directory already. */
int VEXOEnclosureVarLibFolderCreate(void);

#ifdef __cplusplus
}
#endif

#endif
