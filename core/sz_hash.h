/* The string hash: one heap block holding a 24-byte header, an open-addressing table of
 * {key, value} slots and a pool of NUL-terminated key and value bytes.
 *
 * The slot of a key is the sum of its bytes read as 32-bit little-endian words (the last word
 * padded with zero bytes), modulo the slot count; collisions probe linearly. The slot order is
 * the order in which the writers put entries into files, so it is part of the file format.
 * The hash owns its strings; a value handed out stays valid until the next insertion (which may
 * move the block) or until the hash is freed. Operations that may grow take the hash by
 * address and store the new block there. */
#ifndef VEXO_CORE_SZ_HASH_H
#define VEXO_CORE_SZ_HASH_H

#include "core/sz_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VXLIB_SZHASH_MIN_POOL 512   /* smallest string pool of a new hash */
#define VXLIB_SZHASH_FIRST_SLOTS 31 /* slots of a new hash; growth gives 4 * n - 5 */
#define VXLIB_SZHASH_HEADER_SIZE 24 /* bytes before the slot table */

/* Empty: both pointers null. In use: key not null. Deleted (tombstone): key null, value not. */
typedef struct VXLIBSzHashSlot {
    char *key;
    char *value;
} VXLIBSzHashSlot;

typedef struct VXLIBSzHash {
    int poolSize;            /* bytes of the string pool */
    int poolFree;            /* bytes of the pool not yet used */
    int slotCount;           /* number of slots */
    int itemCount;           /* number of keys present */
    char *poolNext;          /* next free byte of the pool */
    VXLIBSzHashSlot slots[]; /* `slotCount` slots, followed by the pool */
} VXLIBSzHash;

/* New empty hash with 31 slots and a pool of max(size, 512) bytes, or null with
 * ERR_OUT_OF_MEMORY. */
VXLIBSzHash *VXLIBSzHashAlloc(int size);

/* Frees the whole hash; null is ignored. */
void VXLIBSzHashFree(VXLIBSzHash *hash);

/* The value of `key` (inside the pool), or null when absent or on null arguments. */
const char *VXLIBSzHashGetValue(const VXLIBSzHash *hash, const char *key);

/* Adds `key` or replaces its value; both are copied (they may point into the hash itself).
 * Returns the slot index, or -1 on null arguments (no error code) or when the hash cannot grow
 * (ERR_OUT_OF_MEMORY; the hash is then unchanged). May move the block. */
int VXLIBSzHashSetValue(VXLIBSzHash **hash, const char *key, const char *value);

/* Removes `key` and returns its value (still inside the pool until the next insertion), or
 * null when absent or on null arguments. */
const char *VXLIBSzHashRemoveKey(VXLIBSzHash *hash, const char *key);

/* Number of keys present; with `list` not null each key is also appended to `*list` in slot
 * order (the list may move). -1 for a null hash or a failed append. */
int VXLIBSzHashEnumKey(const VXLIBSzHash *hash, VXLIBSzList **list);

#ifdef __cplusplus
}
#endif

#endif
