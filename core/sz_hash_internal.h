// Slot-level access to the string hash for the file readers and writers of the core library
// (C++ only).
#pragma once

#include <cstddef>

#include "core/sz_hash.h"

namespace vxlib {

// Slot index of `key` in `hash`, or -1 when absent.
int SzHashFindSlot(const VXLIBSzHash *hash, const char *key);

// VXLIBSzHashSetValue for a caller that knows the lengths; key[klen] must be the key's NUL.
int SzHashSet(VXLIBSzHash **hash, const char *key, size_t klen, const char *value, size_t vlen);

}  // namespace vxlib
