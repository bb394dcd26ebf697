// The string hash: slots and string pool in one block, linear probing with tombstones.
//
// The slot function and the probe order are part of the file format (writers emit entries in
// slot order), so speed comes from around them: keys are compared eight bytes at a time, and
// the block carries a few bytes of slack after the pool so that those loads never leave it.
#include <malloc.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/sz_hash.h"
#include "core/sz_hash_internal.h"
#include "core/sz_list.h"

static_assert(sizeof(VXLIBSzHash) == VXLIB_SZHASH_HEADER_SIZE, "the header is 24 bytes");
static_assert(sizeof(VXLIBSzHashSlot) == 16, "a slot is two pointers");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "keys are summed as little-endian words");

namespace {

#define VXLIB_HOT inline __attribute__((always_inline))

// Bytes after the pool that 8-byte loads of pool strings may touch.
constexpr size_t kSlack = 8;

inline uint64_t Load8(const char *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint64_t Fold(uint64_t v) {
    return (v & 0xffffffffu) + (v >> 32);
}

inline uint64_t Load4(const char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The `n` (< 8) bytes at `p`, zero-padded, from overlapping loads: a small memcpy followed by
// a wide load of the same bytes would stall the load.
VXLIB_HOT uint64_t LoadShort(const char *p, size_t n) {
    if (n >= 4) {
        return Load4(p) | (Load4(p + n - 4) << (8 * (n - 4)));
    }
    if (n == 0) {
        return 0;
    }
    auto b = [p](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
    return b(0) | (b(n / 2) << (8 * (n / 2))) | (b(n - 1) << (8 * (n - 1)));
}

// The sum of the key's bytes taken as 32-bit little-endian words, the last one zero-padded.
// Two words are added per 64-bit load; the 32-bit wrap-around is applied once at the end.
VXLIB_HOT uint32_t WordSum(const char *key, size_t len) {
    if (len < 8) {
        return static_cast<uint32_t>(Fold(LoadShort(key, len)));
    }
    uint64_t acc = 0;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        acc += Fold(Load8(key + i));
    }
    // The last bytes: the final 8 bytes of the key, shifted past those already added.
    if (i < len) {
        acc += Fold(Load8(key + len - 8) >> (8 * (8 - (len - i))));
    }
    return static_cast<uint32_t>(acc);
}

// Length and word sum of a string inside the pool in one pass of 8-byte loads; the load that
// holds the NUL may reach up to 7 bytes past it, which the slack covers.
inline size_t PoolScan(const char *s, uint32_t *sum) {
    uint64_t acc = 0;
    for (size_t i = 0;; i += 8) {
        uint64_t v = Load8(s + i);
        uint64_t zero = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
        if (zero != 0) {
            unsigned z = static_cast<unsigned>(__builtin_ctzll(zero)) / 8;
            v = z == 0 ? 0 : v & (~0ull >> (64 - 8 * z));
            *sum = static_cast<uint32_t>(acc + Fold(v));
            return i + z;
        }
        acc += Fold(v);
    }
}

// The home slot. The slot counts a hash ever has are 31, 119, 471, ...: constant divisors let
// the compiler replace the division by a multiplication.
VXLIB_HOT unsigned HomeSlot(uint32_t sum, unsigned slotCount) {
    switch (slotCount) {
        case 31:
            return sum % 31u;
        case 119:
            return sum % 119u;
        case 471:
            return sum % 471u;
        case 1879:
            return sum % 1879u;
        case 7511:
            return sum % 7511u;
        case 30039:
            return sum % 30039u;
        case 120151:
            return sum % 120151u;
        case 480599:
            return sum % 480599u;
        default:
            return sum % slotCount;
    }
}

inline char *PoolStart(const VXLIBSzHash *h) {
    return reinterpret_cast<char *>(const_cast<VXLIBSzHashSlot *>(h->slots + h->slotCount));
}

// A key to look up, with the words its comparisons use.
struct Query {
    const char *key;
    size_t size;  // length + 1: the NUL is compared too
    uint32_t sum;
    uint64_t head;  // first 8 bytes, or all bytes zero-padded when fewer
    uint64_t tail;  // last 8 bytes
    uint64_t mask;  // the bytes of `head` that count when the key is shorter than 8 bytes

    VXLIB_HOT Query(const char *k, size_t len) : key(k), size(len + 1), sum(WordSum(k, len)) {
        if (size < 8) {
            head = LoadShort(k, size);
            mask = ~0ull >> (64 - 8 * size);
            tail = 0;
        } else {
            head = Load8(k);
            tail = Load8(k + size - 8);
            mask = ~0ull;
        }
    }

    // `stored` lies inside the pool, which ends at `limit` (followed by the slack).
    VXLIB_HOT bool Matches(const char *stored, const char *limit) const {
        uint64_t h = Load8(stored);
        if (size < 8) {
            return (h & mask) == head;
        }
        if (h != head) {
            return false;
        }
        if (stored + size > limit) {
            return std::strcmp(stored, key) == 0;
        }
        return Load8(stored + size - 8) == tail &&
               (size <= 16 || std::memcmp(stored + 8, key + 8, size - 16) == 0);
    }
};

// Slot of the key, or -1. Tombstones are passed over; an empty slot ends the search.
VXLIB_HOT int FindKey(const VXLIBSzHash *h, const Query &q) {
    const unsigned n = static_cast<unsigned>(h->slotCount);
    const char *limit = PoolStart(h) + h->poolSize;
    unsigned i = HomeSlot(q.sum, n);
    for (unsigned step = 0; step < n; ++step) {
        const VXLIBSzHashSlot &s = h->slots[i];
        if (s.key == nullptr) {
            if (s.value == nullptr) {
                return -1;
            }
        } else if (q.Matches(s.key, limit)) {
            return static_cast<int>(i);
        }
        if (++i == n) {
            i = 0;
        }
    }
    return -1;
}

// Slot of the key, or -1 with `*freeSlot` set to the slot a new key takes: the home slot when
// it is empty, else the first slot after it whose key is null (empty or tombstone); -1 for none.
int FindForSet(const VXLIBSzHash *h, const Query &q, int *freeSlot) {
    const unsigned n = static_cast<unsigned>(h->slotCount);
    const char *limit = PoolStart(h) + h->poolSize;
    unsigned i = HomeSlot(q.sum, n);
    int slot = -1;
    for (unsigned step = 0; step < n; ++step) {
        const VXLIBSzHashSlot &s = h->slots[i];
        if (s.key == nullptr) {
            if (slot < 0 && (step > 0 || s.value == nullptr)) {
                slot = static_cast<int>(i);
            }
            if (s.value == nullptr) {
                break;
            }
        } else if (q.Matches(s.key, limit)) {
            return static_cast<int>(i);
        }
        if (++i == n) {
            i = 0;
        }
    }
    *freeSlot = slot;
    return -1;
}

// First empty slot from the home slot on, in a table without tombstones.
inline unsigned EmptySlot(const VXLIBSzHash *h, uint32_t sum) {
    const unsigned n = static_cast<unsigned>(h->slotCount);
    unsigned i = HomeSlot(sum, n);
    while (h->slots[i].key != nullptr) {
        if (++i == n) {
            i = 0;
        }
    }
    return i;
}

inline char *PoolAppend(VXLIBSzHash *h, const char *s, size_t n) {
    char *dst = h->poolNext;
    std::memcpy(dst, s, n);
    h->poolNext += n;
    h->poolFree -= static_cast<int>(n);
    return dst;
}

// The largest large block freed by this thread, kept for the next hash that needs about as
// much. A hash that grows frees and allocates blocks of tens of kilobytes and more; handed back
// to the C library, such a block goes back to the kernel and the next one costs a page fault
// per page, which on some systems costs more than filling the whole hash.
constexpr size_t kKeepMin = 16 * 1024;
constexpr size_t kKeepMax = 8 * 1024 * 1024;

struct BlockCache {
    void *block = nullptr;
    size_t size = 0;
    ~BlockCache() { std::free(block); }
};
thread_local BlockCache tCache;

void *TakeBlock(size_t bytes) {
    BlockCache &c = tCache;
    // A much larger block stays for a hash of its own size.
    if (c.block != nullptr && c.size >= bytes && c.size / 4 <= bytes) {
        void *p = c.block;
        c.block = nullptr;
        c.size = 0;
        return p;
    }
    return std::malloc(bytes);
}

void GiveBack(void *p) {
    if (p == nullptr) {
        return;
    }
    const size_t size = malloc_usable_size(p);
    BlockCache &c = tCache;
    if (size < kKeepMin || size > kKeepMax || size <= c.size) {
        std::free(p);
        return;
    }
    std::free(c.block);
    c.block = p;
    c.size = size;
}

// A block of `slotCount` empty slots and a pool of `poolSize` bytes. The pool's bytes are
// zeroed only when `zeroPool` is set: a rebuilt hash fills its pool before reading it.
VXLIBSzHash *NewBlock(int64_t slotCount, int64_t poolSize, bool zeroPool) {
    if (slotCount > (INT_MAX - VXLIB_SZHASH_HEADER_SIZE) / 16 || poolSize > INT_MAX ||
        VXLIB_SZHASH_HEADER_SIZE + 16 * slotCount + poolSize > INT_MAX) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    const size_t table = VXLIB_SZHASH_HEADER_SIZE + 16 * static_cast<size_t>(slotCount);
    const size_t bytes = table + static_cast<size_t>(poolSize) + kSlack;
    auto *h = static_cast<VXLIBSzHash *>(TakeBlock(bytes));
    if (h == nullptr) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    if (zeroPool) {
        std::memset(h, 0, bytes);
    } else {
        std::memset(h, 0, table);
        std::memset(reinterpret_cast<char *>(h) + bytes - kSlack, 0, kSlack);
    }
    h->poolSize = static_cast<int>(poolSize);
    h->poolFree = static_cast<int>(poolSize);
    h->slotCount = static_cast<int>(slotCount);
    h->itemCount = 0;
    h->poolNext = PoolStart(h);
    return h;
}

// Makes room for a string of `n` bytes (and for one more key when the table is three quarters
// full). Returns `h` itself when it has room, a new block holding every key and value of `h`
// (which the caller frees once it no longer needs strings that may point into it), or null.
VXLIBSzHash *Grow(VXLIBSzHash *h, size_t n) {
    const int slots = h->slotCount;
    const int items = h->itemCount;
    int64_t newSlots = slots;
    if (static_cast<float>(slots - items) / static_cast<float>(slots) < 0.25f) {
        newSlots = 4 * static_cast<int64_t>(slots) - 5;
    }
    const bool fits = n < static_cast<size_t>(h->poolFree);
    if (fits && newSlots == slots) {
        return h;
    }
    int64_t newPool = h->poolSize;
    if (!fits) {
        if (n > INT_MAX) {
            VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
        // The average bytes of an item for each free slot of the table as it stands.
        int64_t share = items > 0 ? h->poolSize / items : static_cast<int64_t>(n);
        newPool = h->poolSize + share * (slots - items) + static_cast<int64_t>(n);
    }
    VXLIBSzHash *g = NewBlock(newSlots, newPool, false);
    if (g == nullptr) {
        return nullptr;
    }
    // Rehashed in slot order, dropping tombstones and the bytes of replaced values.
    for (int i = 0; i < slots; ++i) {
        const VXLIBSzHashSlot &s = h->slots[i];
        if (s.key == nullptr) {
            continue;
        }
        uint32_t sum;
        const size_t klen = PoolScan(s.key, &sum);
        const size_t vlen = std::strlen(s.value);
        VXLIBSzHashSlot &d = g->slots[EmptySlot(g, sum)];
        if (s.value == s.key + klen + 1) {
            d.key = PoolAppend(g, s.key, klen + 1 + vlen + 1);
            d.value = d.key + klen + 1;
        } else {
            d.key = PoolAppend(g, s.key, klen + 1);
            d.value = PoolAppend(g, s.value, vlen + 1);
        }
        ++g->itemCount;
    }
    return g;
}

int SetValue(VXLIBSzHash **hash, const char *key, size_t klen, const char *value, size_t vlen) {
    VXLIBSzHash *h = *hash;
    const Query q(key, klen);
    int freeSlot = -1;
    int slot = FindForSet(h, q, &freeSlot);
    VXLIBSzHash *g;
    if (slot >= 0) {
        char *old = h->slots[slot].value;
        if (vlen <= std::strlen(old)) {
            std::memmove(old, value, vlen);
            old[vlen] = '\0';
            return slot;
        }
        g = Grow(h, vlen + 1);
        if (g == nullptr) {
            return -1;
        }
        if (g != h) {
            slot = FindKey(g, q);
        }
        // `value` may point into the old block: it is freed only after the copy.
        g->slots[slot].value = PoolAppend(g, value, vlen);
        *g->poolNext = '\0';
        ++g->poolNext;
        --g->poolFree;
    } else {
        if (freeSlot < 0) {
            return -1;
        }
        g = Grow(h, klen + 1 + vlen + 1);
        if (g == nullptr) {
            return -1;
        }
        slot = g != h ? static_cast<int>(EmptySlot(g, q.sum)) : freeSlot;
        VXLIBSzHashSlot &s = g->slots[slot];
        s.key = PoolAppend(g, key, klen);
        PoolAppend(g, "", 1);
        s.value = PoolAppend(g, value, vlen);
        PoolAppend(g, "", 1);
        ++g->itemCount;
    }
    if (g != h) {
        GiveBack(h);
        *hash = g;
    }
    return slot;
}

}  // namespace

int vxlib::SzHashFindSlot(const VXLIBSzHash *hash, const char *key) {
    return FindKey(hash, Query(key, std::strlen(key)));
}

int vxlib::SzHashSet(VXLIBSzHash **hash, const char *key, size_t klen, const char *value,
                     size_t vlen) {
    if (klen > INT_MAX || vlen > INT_MAX) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    return SetValue(hash, key, klen, value, vlen);
}

extern "C" {

VXLIBSzHash *VXLIBSzHashAlloc(int size) {
    return NewBlock(VXLIB_SZHASH_FIRST_SLOTS,
                    size > VXLIB_SZHASH_MIN_POOL ? size : VXLIB_SZHASH_MIN_POOL, true);
}

void VXLIBSzHashFree(VXLIBSzHash *hash) {
    GiveBack(hash);
}

const char *VXLIBSzHashGetValue(const VXLIBSzHash *hash, const char *key) {
    if (hash == nullptr || key == nullptr) {
        return nullptr;
    }
    int i = FindKey(hash, Query(key, std::strlen(key)));
    return i < 0 ? nullptr : hash->slots[i].value;
}

int VXLIBSzHashSetValue(VXLIBSzHash **hash, const char *key, const char *value) {
    if (hash == nullptr || *hash == nullptr || key == nullptr || value == nullptr) {
        return -1;
    }
    return vxlib::SzHashSet(hash, key, std::strlen(key), value, std::strlen(value));
}

const char *VXLIBSzHashRemoveKey(VXLIBSzHash *hash, const char *key) {
    if (hash == nullptr || key == nullptr) {
        return nullptr;
    }
    int i = FindKey(hash, Query(key, std::strlen(key)));
    if (i < 0) {
        return nullptr;
    }
    hash->slots[i].key = nullptr;
    --hash->itemCount;
    return hash->slots[i].value;
}

int VXLIBSzHashEnumKey(const VXLIBSzHash *hash, VXLIBSzList **list) {
    if (hash == nullptr) {
        return -1;
    }
    if (list == nullptr) {
        return hash->itemCount;
    }
    int count = 0;
    for (int i = 0; i < hash->slotCount; ++i) {
        if (hash->slots[i].key != nullptr) {
            if (VXLIBSzListPush(list, hash->slots[i].key) < 0) {
                return -1;
            }
            ++count;
        }
    }
    return count;
}

}  // extern "C"
