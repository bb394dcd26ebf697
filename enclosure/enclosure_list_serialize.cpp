// The image of an enclosure list: serialized into one buffer, turned into the file form of the
// cache (offsets instead of addresses) and, from a file, checked and turned back into a list in
// one buffer; and the enclosure id each block carries.
//
// The blocks of the file follow each other without padding and end with a 4-byte id, so a
// block after the first starts on any 4-byte boundary: the records it holds cannot be used in
// place. The reader lays each block out afresh on 8-byte boundaries, in the same order.
#include <bit>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/file_key_value.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_cache.h"
#include "enclosure/enclosure_internal.h"

// An in-memory list passes through three forms here. VEXOEnclosureListSerialize packs each node,
// its record and its arrays into one block holding absolute addresses of the target buffer, and
// VEXOEnclosureListToFileForm then rewrites that same buffer in place, so it has to run once,
// before the bytes are moved. VEXOEnclosureListFromFileForm goes the other way: ParseBlocks
// measures and checks every block without changing anything, and only then does Relocate build the
// list in a new allocation. Layout is the one description of where pieces lie, and the packed and
// aligned variants both come from it. VEXOEnclosureIdGet uses the aligned variant to find the id
// of a cached record.
static_assert(std::endian::native == std::endian::little,
              "the cache image copies records as they lie in memory");

// The reader compares the whole array with memcmp, so changing any byte makes existing cache files
// unreadable.
extern "C" const unsigned char VEXOEnclosureCacheTrailer[ENC_CACHE_TRAILER_SIZE] = {
    'V',  'e',  'X', 'o', 'T', 'r', 'O', 'n',  // tag
    0,    0,    0,   0,                        // 0
    0x70, 0x02, 0,   0,                        // 0x270
    2,    0,    0,   0,                        // 2
    'N',  'o',  'R', 't', 'O', 'x', 'E', 'v',  // tag
    0,    0,    0,   0,                        // 0
};

namespace {

// Block header (the list node) and record fields, from their starts.
constexpr size_t kNodeInfo = offsetof(ENC_LIST, info);            // 0
constexpr size_t kNodeNext = offsetof(ENC_LIST, next);            // 8
constexpr size_t kNodeLinkError = offsetof(ENC_LIST, linkError);  // 16
constexpr size_t kNodeKeepInfo = offsetof(ENC_LIST, keepInfo);    // 20
constexpr size_t kHeader = ENC_CACHE_BLOCK_HEADER;
constexpr size_t kRecord = ENC_CACHE_RECORD_SIZE;
constexpr size_t kHba = sizeof(ENC_HBA_INFO);
constexpr size_t kExpander = sizeof(ENC_EXPANDER_INFO);
constexpr size_t kPort = sizeof(ENC_WIDE_PORT_INFO);
constexpr size_t kHbaNext = offsetof(ENC_HBA_INFO, next);            // 88
constexpr size_t kExpanderNext = offsetof(ENC_EXPANDER_INFO, next);  // 184
constexpr size_t kId = 4;

// The reference fields of a record, in file order of what they point at.
constexpr size_t kDisks = offsetof(ENC_INFO, disks);
constexpr size_t kCacheDisks = offsetof(ENC_INFO, cacheDisks);
constexpr size_t kPorts = offsetof(ENC_INFO, ports);
constexpr size_t kHbas = offsetof(ENC_INFO, HBAInfoList);
constexpr size_t kExpanders = offsetof(ENC_INFO, expanderInfoList);
// Walked as a set, to clear the fields in the serializer and to rebase them in the file form. The
// order here has no effect on the file; Layout decides where the pieces go.
constexpr size_t kReferences[] = {kDisks, kCacheDisks, kHbas, kExpanders, kPorts};
// Fields that mean nothing outside the process: the LED handlers and the paths.
constexpr size_t kLocalOnly[] = {offsetof(ENC_INFO, ledSetOne), offsetof(ENC_INFO, ledSetAll),
                                 offsetof(ENC_INFO, paths), offsetof(ENC_INFO, paths) + 8};
// Blocks are addressed by these constants but also cast to the structs, so a member added to
// either struct has to stop the build here rather than shift the file format unnoticed.
static_assert(kHeader == sizeof(ENC_LIST) && kRecord == sizeof(ENC_INFO));
static_assert(kHbaNext == 88 && kExpanderNext == 184 && kNodeKeepInfo == 20);

// Reads byte by byte because a field in a packed block may lie on an address unfit for a direct
// load. The casts come before the shifts so that a top byte of 0x80 or more does not shift into
// the sign bit of an int. Bytes 18 00 00 00 (hex) give 24.
uint32_t Get32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
// The low word comes first, matching how memcpy leaves a 64-bit member on the little-endian
// machine asserted above.
uint64_t Get64(const unsigned char *p) {
    return Get32(p) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}
void Put32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}
void Put64(unsigned char *p, uint64_t v) {
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint64_t Address(const void *p) {
    return reinterpret_cast<uintptr_t>(p);
}

// What a block holds.
struct Shape {
    // Presence is kept apart from the counts because an array pointer may be set while its count
    // is 0; such a reference is still written and takes no bytes.
    bool disks = false, cacheDisks = false, ports = false;
    size_t diskMax = 0, cacheMax = 0, widePortNumber = 0;
    // Chains need no presence flag: a length of 0 and a null head mean the same.
    size_t hbas = 0, expanders = 0;
};

// Where the pieces of a block lie, from the block start.
struct Pieces {
    // The last member, end, is also the size of the block, and so the distance to the next one.
    size_t disks, cacheDisks, ports, hbas, expanders, id, end;
};

// The file packs the pieces; the reader's list aligns each piece that needs it to 8 bytes.
Pieces Layout(const Shape &s, bool aligned) {
    // Rounds up to a multiple of 8: 12 becomes (12 + 7) & ~7 = 16, while 16 stays 16. With three
    // disk slots the next piece therefore starts 12 bytes after the disks in the file and 16 bytes
    // after them in the reader's list.
    auto pad = [aligned](size_t v) { return aligned ? (v + 7) & ~size_t{7} : v; };
    Pieces p{};
    size_t at = kHeader + kRecord;
    p.disks = at;
    at = pad(at + (s.disks ? 4 * s.diskMax : 0));
    p.cacheDisks = at;
    at = pad(at + (s.cacheDisks ? 4 * s.cacheMax : 0));
    p.ports = at;
    // No padding follows the ports, adapters or expanders, so their struct sizes must stay
    // multiples of 8 for the pieces behind them to be aligned in the reader's list.
    at += s.ports ? kPort * s.widePortNumber : 0;
    p.hbas = at;
    at += kHba * s.hbas;
    p.expanders = at;
    at += kExpander * s.expanders;
    p.id = at;
    // Padding the end keeps the following block aligned too, since the reader places blocks
    // directly after each other.
    p.end = pad(at + kId);
    return p;
}

template <typename T>
size_t ChainLength(const T *item) {
    size_t n = 0;
    for (; item != nullptr; item = item->next) {
        ++n;
    }
    return n;
}

// The shape of a record in memory; false for negative counts.
bool ShapeOf(const ENC_INFO *info, Shape *s) {
    // Checked before the casts below, where a count of -1 would turn into the largest size_t and
    // wreck the layout sums.
    if (info->diskMax < 0 || info->cacheMax < 0 || info->widePortNumber < 0) {
        return false;
    }
    s->disks = info->disks != nullptr;
    s->cacheDisks = info->cacheDisks != nullptr;
    s->ports = info->ports != nullptr;
    s->diskMax = static_cast<size_t>(info->diskMax);
    s->cacheMax = static_cast<size_t>(info->cacheMax);
    s->widePortNumber = static_cast<size_t>(info->widePortNumber);
    s->hbas = ChainLength(info->HBAInfoList);
    s->expanders = ChainLength(info->expanderInfoList);
    return true;
}

// Copies a chain of records to `to` (consecutive), linking each copy to the next by address.
template <typename T>
void CopyChain(const T *from, unsigned char *to, size_t nextField) {
    // The destination must have room for the full chain; the caller reserved it from ChainLength
    // through Layout.
    for (; from != nullptr; from = from->next, to += sizeof(T)) {
        std::memcpy(to, from, sizeof(T));
        // The memcpy brought along the source's next pointer, which points outside the buffer, so
        // it is replaced by the address of the following copy, or 0 on the last. Put64 is used
        // because the copy may be unaligned.
        Put64(to + nextField, from->next != nullptr ? Address(to + sizeof(T)) : 0);
    }
}

// Returns false so that a check can end in "return Fail(...)" or "condition || Fail(...)". The
// position is counted from the start of the image.
bool Fail(const char *what, size_t at) {
    VXLIB_ERR_SET(ERR_BAD_FORMAT);
    VXLIB_LOG_PRI(LOG_WARNING, "VEXOSAS: enclosure cache %s at byte %zu", what, at);
    return false;
}

// One block of a file image as the reader found it.
struct Block {
    size_t pos = 0;
    Shape shape;
    Pieces file{};
};

// The search is bounded by the field, so a string that fills it without a terminator is refused
// before anything reads it as a C string.
bool HasEnd(const unsigned char *field, size_t size) {
    return std::memchr(field, '\0', size) != nullptr;
}

// An array reference of the record at `rec`: 0 (none, only for an empty array) or the offset
// `at` of the next piece from the record; its `count` elements of `elem` bytes lie before
// `data`. Moves `at` past it.
bool CheckArray(const unsigned char *b, size_t rec, size_t field, size_t count, size_t elem,
                size_t data, size_t *at, bool *present) {
    uint64_t ref = Get64(b + rec + field);
    *present = ref != 0;
    if (ref == 0) {
        return count == 0 || Fail("record lacks an array it counts", rec + field);
    }
    // Positions count from the image start and references from the record, hence the subtraction.
    // For the first array present the only accepted value is the record size, which rules out gaps
    // and overlaps.
    if (ref != *at - rec) {
        return Fail("array reference out of place", rec + field);
    }
    // Dividing the space left avoids a product that could overflow. With 10 bytes left and 4-byte
    // elements, 10 / 4 = 2, so a count of 3 is refused. The subtraction cannot wrap because each
    // earlier check left the position at or before the end of the data.
    if (count > (data - *at) / elem) {
        return Fail("array runs past the blocks", rec + field);
    }
    *at += count * elem;
    return true;
}

// A run of records of `elem` bytes from `*at` while their next marker is nonzero.
template <typename Check>
bool CheckRun(const unsigned char *b, size_t rec, size_t field, size_t elem, size_t nextField,
              size_t data, size_t *at, size_t *count, Check check) {
    // Only whether a next field is zero matters here. The records are consecutive, so the position
    // of the following one is known, and the file form stores 1 as the marker.
    uint64_t ref = Get64(b + rec + field);
    *count = 0;
    if (ref == 0) {
        return true;
    }
    if (ref != *at - rec) {
        return Fail("record list reference out of place", rec + field);
    }
    for (;;) {
        // This has to come before the string check and the marker read, both of which touch the
        // whole record. It also ends a run whose markers never reach zero.
        if (data - *at < elem) {
            return Fail("record runs past the blocks", *at);
        }
        if (!check(b + *at)) {
            return Fail("record string without its end", *at);
        }
        bool more = Get64(b + *at + nextField) != 0;
        *at += elem;
        ++*count;
        if (!more) {
            return true;
        }
    }
}

// Checks the blocks of a file image of `data` bytes (trailer excluded).
bool ParseBlocks(const unsigned char *b, size_t data, std::vector<Block> *blocks) {
    size_t pos = 0;
    for (;;) {
        // Fails at once for an image with no blocks, so a successful parse yields at least one.
        if (data - pos < kHeader + kRecord) {
            return Fail("block cut off", pos);
        }
        const size_t rec = pos + kHeader;
        if (Get64(b + pos + kNodeInfo) != kHeader) {
            return Fail("record offset is not 24", pos);
        }
        if (Get32(b + pos + kNodeKeepInfo) != 1 ||
            Get32(b + rec + offsetof(ENC_INFO, cached)) != 1) {
            return Fail("block not marked as cached", pos);
        }
        if (!HasEnd(b + rec + offsetof(ENC_INFO, modelName), sizeof(ENC_INFO::modelName))) {
            return Fail("model name without its end", rec);
        }
        // The signed cast restores negative counts, which the test below then refuses before they
        // are widened to size_t.
        auto count = [&](size_t field) { return static_cast<int32_t>(Get32(b + rec + field)); };
        int32_t diskMax = count(offsetof(ENC_INFO, diskMax));
        int32_t cacheMax = count(offsetof(ENC_INFO, cacheMax));
        int32_t ports = count(offsetof(ENC_INFO, widePortNumber));
        if (diskMax < 0 || cacheMax < 0 || ports < 0) {
            return Fail("negative count", rec);
        }
        Block blk;
        blk.pos = pos;
        Shape &s = blk.shape;
        s.diskMax = static_cast<size_t>(diskMax);
        s.cacheMax = static_cast<size_t>(cacheMax);
        s.widePortNumber = static_cast<size_t>(ports);
        size_t at = rec + kRecord;
        // The arrays and then the runs are checked in the order Layout places them, all moving the
        // same position. Changing the order in one place without the other makes valid files fail.
        if (!CheckArray(b, rec, kDisks, s.diskMax, 4, data, &at, &s.disks) ||
            !CheckArray(b, rec, kCacheDisks, s.cacheMax, 4, data, &at, &s.cacheDisks) ||
            !CheckArray(b, rec, kPorts, s.widePortNumber, kPort, data, &at, &s.ports)) {
            return false;
        }
        auto hbaOk = [](const unsigned char *r) {
            return HasEnd(r + offsetof(ENC_HBA_INFO, name), sizeof(ENC_HBA_INFO::name));
        };
        auto expanderOk = [](const unsigned char *r) {
            return HasEnd(r + offsetof(ENC_EXPANDER_INFO, devNode),
                          sizeof(ENC_EXPANDER_INFO::devNode)) &&
                   HasEnd(r + offsetof(ENC_EXPANDER_INFO, name), sizeof(ENC_EXPANDER_INFO::name)) &&
                   HasEnd(r + offsetof(ENC_EXPANDER_INFO, model), sizeof(ENC_EXPANDER_INFO::model));
        };
        if (!CheckRun(b, rec, kHbas, kHba, kHbaNext, data, &at, &s.hbas, hbaOk) ||
            !CheckRun(b, rec, kExpanders, kExpander, kExpanderNext, data, &at, &s.expanders,
                      expanderOk)) {
            return false;
        }
        if (data - at < kId) {
            return Fail("enclosure id cut off", at);
        }
        at += kId;
        // Kept for Relocate, which copies each piece from these packed offsets.
        blk.file = Layout(s, false);
        if (blk.file.end != at - pos) {
            return Fail("block layout", pos);  // cannot happen: the checks above walked it
        }
        blocks->push_back(blk);
        uint64_t next = Get64(b + pos + kNodeNext);
        if (next == 0) {
            // The last block has to end exactly where the trailer starts, so stray bytes between
            // them are refused.
            return at == data || Fail("last block ends before the trailer", at);
        }
        // The next offset counts from this block's start, so it must equal the block's size. This
        // keeps blocks consecutive and makes a link backwards impossible.
        if (next != at - pos) {
            return Fail("next block offset out of place", pos + kNodeNext);
        }
        pos = at;
    }
}

// A function address stored by another process would be meaningless, so the handler is chosen
// again from the stored kind. A kind other than 0 or 1 gives null.
ENC_LED_SET_ONE LedSetOne(int handlerKind) {
    return handlerKind == 1   ? VEXOEnclosureHostLedSetOne
           : handlerKind == 0 ? VEXOEnclosureSESLedSetOne
                              : nullptr;
}
// Must cover the same kinds as LedSetOne, so that a record gets both handlers or neither.
ENC_LED_SET_ALL LedSetAll(int handlerKind) {
    return handlerKind == 1   ? VEXOEnclosureHostLedSetAll
           : handlerKind == 0 ? VEXOEnclosureSESLedSetAll
                              : nullptr;
}

// Lays the block `blk` of the file image `b` out at `dst` (8-byte aligned, zeroed).
void Relocate(const unsigned char *b, const Block &blk, unsigned char *dst, ENC_LIST *next) {
    const unsigned char *src = b + blk.pos;
    const Shape &s = blk.shape;
    const Pieces &f = blk.file;
    // Two layouts of one shape: f gives the packed source offsets and l the aligned destination
    // offsets. Mixing them up goes unnoticed while no padding is needed.
    const Pieces l = Layout(s, true);
    auto *node = reinterpret_cast<ENC_LIST *>(dst);
    auto *info = reinterpret_cast<ENC_INFO *>(dst + kHeader);
    // Comes first because it copies the file's offsets into the pointer fields; the assignments
    // that follow replace them with real addresses, and earlier ones would be overwritten.
    std::memcpy(info, src + kHeader, kRecord);
    node->info = info;
    node->next = next;
    node->linkError = static_cast<int32_t>(Get32(src + kNodeLinkError));
    node->keepInfo = 1;
    info->disks = s.disks ? reinterpret_cast<int *>(dst + l.disks) : nullptr;
    info->cacheDisks = s.cacheDisks ? reinterpret_cast<int *>(dst + l.cacheDisks) : nullptr;
    info->ports = s.ports ? reinterpret_cast<ENC_WIDE_PORT_INFO *>(dst + l.ports) : nullptr;
    std::memcpy(dst + l.disks, src + f.disks, s.disks ? 4 * s.diskMax : 0);
    std::memcpy(dst + l.cacheDisks, src + f.cacheDisks, s.cacheDisks ? 4 * s.cacheMax : 0);
    std::memcpy(dst + l.ports, src + f.ports, s.ports ? kPort * s.widePortNumber : 0);
    auto *hbas = reinterpret_cast<ENC_HBA_INFO *>(dst + l.hbas);
    std::memcpy(hbas, src + f.hbas, kHba * s.hbas);
    // Turns the 0 or 1 markers back into pointers. The count comes from ParseBlocks, so the
    // markers are not consulted again.
    for (size_t i = 0; i < s.hbas; ++i) {
        hbas[i].next = i + 1 < s.hbas ? &hbas[i + 1] : nullptr;
    }
    info->HBAInfoList = s.hbas > 0 ? hbas : nullptr;
    auto *exps = reinterpret_cast<ENC_EXPANDER_INFO *>(dst + l.expanders);
    std::memcpy(exps, src + f.expanders, kExpander * s.expanders);
    for (size_t i = 0; i < s.expanders; ++i) {
        exps[i].next = i + 1 < s.expanders ? &exps[i + 1] : nullptr;
    }
    info->expanderInfoList = s.expanders > 0 ? exps : nullptr;
    // Reads the kind from the record copied above, so it cannot move ahead of that copy.
    info->ledSetOne = LedSetOne(info->handlerKind);
    info->ledSetAll = LedSetAll(info->handlerKind);
    info->paths[0] = nullptr;
    info->paths[1] = nullptr;
    // Stored at the aligned offset because VEXOEnclosureIdGet computes that same offset from the
    // record.
    std::memcpy(dst + l.id, src + f.id, kId);
}

}  // namespace

extern "C" {

// Returns the bytes used including the trailer, or -1. The size limit exists because that length
// is returned as an int. After a failure the buffer may hold some finished blocks but no trailer.
int VEXOEnclosureListSerialize(const ENC_LIST *list, void *buf, size_t size) {
    if (list == nullptr || buf == nullptr || size > INT_MAX) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    auto *b = static_cast<unsigned char *>(buf);
    // The zeros are relied on: the next field of the last block is never written and must read as
    // the end of the list.
    std::memset(b, 0, size);
    size_t pos = 0;
    unsigned char *previous = nullptr;
    for (const ENC_LIST *node = list; node != nullptr; node = node->next) {
        const ENC_INFO *info = node->info;
        Shape s;
        if (info == nullptr || !ShapeOf(info, &s)) {
            VXLIB_ERR_SET(ERR_BAD_PARAMETER);
            return -1;
        }
        const Pieces p = Layout(s, false);
        // The first test keeps the subtraction in the second from wrapping. Room for the trailer
        // is demanded after every block, so the final memcpy needs no check of its own.
        if (p.end > size - pos || size - pos - p.end < ENC_CACHE_TRAILER_SIZE) {
            VXLIB_ERR_SET(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        unsigned char *blk = b + pos;
        unsigned char *rec = blk + kHeader;
        // Addresses refer to this buffer, not to the source list; VEXOEnclosureListToFileForm
        // later compares this one with the record's place.
        Put64(blk + kNodeInfo, Address(rec));
        Put32(blk + kNodeLinkError, static_cast<uint32_t>(node->linkError));
        Put32(blk + kNodeKeepInfo, 1);
        std::memcpy(rec, info, kRecord);
        Put32(rec + offsetof(ENC_INFO, cached), 1);
        // Drops the source list's pointers just copied with the record. Only pieces that are
        // present get a new address below, so absent ones stay 0.
        for (size_t field : kReferences) {
            Put64(rec + field, 0);
        }
        // a cached record keeps isMultipath and pathCount, not the paths
        Put64(rec + offsetof(ENC_INFO, paths), 0);
        Put64(rec + offsetof(ENC_INFO, paths) + 8, 0);
        if (s.disks) {
            Put64(rec + kDisks, Address(blk + p.disks));
            std::memcpy(blk + p.disks, info->disks, 4 * s.diskMax);
        }
        if (s.cacheDisks) {
            Put64(rec + kCacheDisks, Address(blk + p.cacheDisks));
            std::memcpy(blk + p.cacheDisks, info->cacheDisks, 4 * s.cacheMax);
        }
        if (s.ports) {
            Put64(rec + kPorts, Address(blk + p.ports));
            std::memcpy(blk + p.ports, info->ports, kPort * s.widePortNumber);
        }
        if (s.hbas > 0) {
            Put64(rec + kHbas, Address(blk + p.hbas));
            CopyChain(info->HBAInfoList, blk + p.hbas, kHbaNext);
        }
        if (s.expanders > 0) {
            Put64(rec + kExpanders, Address(blk + p.expanders));
            CopyChain(info->expanderInfoList, blk + p.expanders, kExpanderNext);
        }
        int id = 0;
        // Asks about the source record, not the copy: the copy is already marked cached, and its
        // id would be looked for in the aligned layout while this block is packed. A missing id is
        // logged and stored as 0 rather than failing the list.
        if (VEXOEnclosureIdGet(info, &id) != 0) {
            VXLIB_LOG("VEXOSAS: Failed to get enclosure id, it may not be assigned yet %llx",
                      info->unique);
            id = 0;
        }
        Put32(blk + p.id, static_cast<uint32_t>(id));
        if (previous != nullptr) {
            // A block is linked from its predecessor only after it has been filled.
            Put64(previous + kNodeNext, Address(blk));
        }
        previous = blk;
        pos += p.end;
    }
    std::memcpy(b + pos, VEXOEnclosureCacheTrailer, ENC_CACHE_TRAILER_SIZE);
    return static_cast<int>(pos + ENC_CACHE_TRAILER_SIZE);
}

// Works in place and returns 0 or -1. The size includes the trailer, which is not examined here. A
// failure can leave earlier fields already converted, so the buffer must then be discarded.
int VEXOEnclosureListToFileForm(void *buf, size_t size) {
    if (buf == nullptr || size < ENC_CACHE_TRAILER_SIZE) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    auto *b = static_cast<unsigned char *>(buf);
    const uint64_t base = Address(b);
    const size_t data = size - ENC_CACHE_TRAILER_SIZE;
    // An address of the image's blocks at or after `from`, as an offset from the image start.
    auto inside = [&](uint64_t address, uint64_t from, size_t length, size_t *offset) {
        // The order of the tests matters: from is never below the base, so once the first passes,
        // address - base cannot wrap, and once the second passes, neither can data minus that
        // offset. A length of 0 checks only the starting position.
        if (address < from || address - base > data || data - (address - base) < length) {
            VXLIB_ERR_SET(ERR_BAD_FORMAT);
            return false;
        }
        *offset = address - base;
        return true;
    };
    size_t pos = 0;
    for (;;) {
        if (data - pos < kHeader + kRecord) {
            VXLIB_ERR_SET(ERR_BAD_FORMAT);
            return -1;
        }
        unsigned char *blk = b + pos;
        unsigned char *rec = blk + kHeader;
        // Holds only while the image lies where it was serialized and has not been converted. A
        // second run finds 24 here instead of the address and fails.
        if (Get64(blk + kNodeInfo) != Address(rec)) {
            VXLIB_ERR_SET(ERR_BAD_FORMAT);
            return -1;
        }
        Put64(blk + kNodeInfo, kHeader);
        // the records of each list: their next addresses become markers
        const std::pair<size_t, size_t> runs[] = {{kHbas, kHbaNext}, {kExpanders, kExpanderNext}};
        // Has to run before the loop over kReferences, which replaces the chain heads with
        // offsets; following the chains needs the absolute addresses.
        for (auto [field, nextField] : runs) {
            const size_t elem = field == kHbas ? kHba : kExpander;
            uint64_t address = Get64(rec + field);
            for (size_t n = 0; address != 0; ++n) {
                size_t at = 0;
                // The count limits the walk to as many records as could fit in the data, so a
                // chain that loops cannot keep it going.
                if (n > data / elem || !inside(address, Address(rec), elem, &at)) {
                    return -1;
                }
                // The next address is read before its field is overwritten. A chain of three
                // records ends up with the markers 1, 1, 0.
                address = Get64(b + at + nextField);
                Put64(b + at + nextField, address != 0 ? 1 : 0);
            }
        }
        for (size_t field : kReferences) {
            uint64_t address = Get64(rec + field);
            size_t at = 0;
            if (address != 0 && !inside(address, Address(rec), 0, &at)) {
                return -1;
            }
            // 0 stays 0 and means absent. A present piece lies behind its record, so its offset
            // cannot be mistaken for that.
            Put64(rec + field, address != 0 ? address - Address(rec) : 0);
        }
        for (size_t field : kLocalOnly) {
            Put64(rec + field, 0);
        }
        uint64_t next = Get64(blk + kNodeNext);
        if (next == 0) {
            return 0;
        }
        size_t at = 0;
        // Starting one byte past this block's address forces each link to lead forwards, so the
        // loop ends.
        if (!inside(next, Address(blk) + 1, 0, &at)) {
            return -1;
        }
        Put64(blk + kNodeNext, next - Address(blk));
        pos = at;
    }
}

// On success the caller gets a list whose nodes, records and arrays share one allocation beginning
// at the first node, so no part can be freed alone. On failure the result is null, provided out
// itself was given.
int VEXOEnclosureListFromFileForm(const void *buf, size_t size, ENC_LIST **out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (buf == nullptr || out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const auto *b = static_cast<const unsigned char *>(buf);
    // The size test comes first, because the trailer's address is found by subtracting from the
    // end.
    if (size < ENC_CACHE_TRAILER_SIZE ||
        std::memcmp(b + size - ENC_CACHE_TRAILER_SIZE, VEXOEnclosureCacheTrailer,
                    ENC_CACHE_TRAILER_SIZE) != 0) {
        Fail("trailer missing", size);
        return -1;
    }
    std::vector<Block> blocks;
    if (!ParseBlocks(b, size - ENC_CACHE_TRAILER_SIZE, &blocks)) {
        return -1;
    }
    std::vector<size_t> starts;
    size_t total = 0;
    for (const Block &blk : blocks) {
        // All starts are worked out before any block is laid out, so Relocate can be handed the
        // address of a successor that is not filled yet.
        starts.push_back(total);
        total += Layout(blk.shape, true).end;
    }
    // The allocation meets the 8-byte alignment Relocate needs, and each start is a multiple of 8.
    // Zeroing also clears the padding between pieces.
    auto *image = static_cast<unsigned char *>(std::calloc(1, total));
    if (image == nullptr) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        ENC_LIST *next =
            i + 1 < blocks.size() ? reinterpret_cast<ENC_LIST *>(image + starts[i + 1]) : nullptr;
        Relocate(b, blocks[i], image + starts[i], next);
    }
    *out = reinterpret_cast<ENC_LIST *>(image);
    return 0;
}

int VEXOEnclosureIdGet(const ENC_INFO *info, int *out) {
    if (info == nullptr || out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (info->cached == 1) {
        // a record of a list read from the cache: the id at the end of its block
        Shape s;
        if (!ShapeOf(info, &s)) {
            VXLIB_ERR_SET(ERR_BAD_PARAMETER);
            return -1;
        }
        // Relies on the node lying directly before its record and on the aligned layout. Changing
        // a count, an array pointer's presence or a chain's length in a cached record would move
        // the computed place of the id.
        const auto *blk = reinterpret_cast<const unsigned char *>(info) - kHeader;
        *out = static_cast<int32_t>(Get32(blk + Layout(s, true).id));
        return 0;
    }
    // An internal enclosure has the fixed id 0, so it needs neither an expander nor an entry in
    // the mapping file.
    if (info->isInternal == 1) {
        *out = 0;
        return 0;
    }
    const ENC_EXPANDER_INFO *master = vexoenc::PrimaryExpander(info);
    if (master == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    char key[64];
    // The mapping file is keyed by device path: a devNode of "sg3" looks up "/dev/sg3".
    std::snprintf(key, sizeof key, "/dev/%s", master->devNode);
    char value[32];
    // A result of 0 counts as a failure just like a negative one, so an id is parsed only when the
    // lookup reports something positive. The output is left untouched.
    if (VXLIBFileGetKeyValue(ENC_ID_MAPPING_FILE, key, value, sizeof value, 0) <= 0) {
        return -1;
    }
    int id = 0;
    if (!vexoenc::ParseInt(value, &id)) {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    *out = id;
    return 0;
}

}  // extern "C"
