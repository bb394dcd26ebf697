/*
 * Pairs each element of the enclosure status page with its type, which only the configuration page
 * tells. The join reads the configuration page, reduces it to a list of types with element counts,
 * then reads the status page and walks both in step, since status elements carry no type of their
 * own. The filled slots point into the caller's status buffer, so that buffer must outlive them,
 * and a change made through a slot changes the page itself.
 */
#include "core/error.h"
#include "enclosure/ses.h"

namespace {

// SES-2 configuration page: an 8-byte header, then one enclosure descriptor for the primary
// subenclosure and one per secondary (byte 1), each byte 3 + 4 bytes long with its number of
// type descriptor headers in byte 2; then the 4-byte type descriptor headers.
constexpr int kPageHeader = 8;
constexpr int kEncDescriptorMin = 40;
constexpr int kTypeHeader = 4;
// The status page's elements start after its 8-byte header, 4 bytes each.
constexpr int kElement = 4;

}  // namespace

extern "C" int VEXOSESConfigTypesParse(const uint8_t *page, int length, SES_TYPE_INFO *types,
                                       int maxTypes, int *count) {
    if (page == nullptr || types == nullptr || count == nullptr || length < 4) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // Byte 1 counts only the secondary subenclosures, so 0 still means one descriptor.
    const int descriptors = page[1] + 1;
    int pos = kPageHeader;
    int total = 0;
    for (int i = 0; i < descriptors; ++i) {
        // The length byte at pos + 3 must lie inside the answer before it is read.
        if (pos + 4 > length) {
            VXLIB_ERR_SET(ERR_BAD_FORMAT);
            VXLIB_LOG(
                "populate: enclosure descriptor %d runs past the page (%d bytes). " VXLIB_ERR_FMT,
                i, length, VXLIB_ERR_ARGS);
            return -1;
        }
        const int len = page[pos + 3] + 4;
        if (len < kEncDescriptorMin) {
            VXLIB_ERR_SET(ERR_BAD_FORMAT);
            VXLIB_LOG("populate: short enc descriptor len=%d? " VXLIB_ERR_FMT, len, VXLIB_ERR_ARGS);
        }
        if (pos + len > length) {
            VXLIB_ERR_SET(ERR_BAD_FORMAT);
            VXLIB_LOG(
                "populate: enclosure descriptor %d runs past the page (%d bytes). " VXLIB_ERR_FMT,
                i, length, VXLIB_ERR_ARGS);
            return -1;
        }
        // The headers of all subenclosures follow the last descriptor in one run, so their counts
        // are summed first. With one descriptor whose byte 3 is 36 and byte 2 is 2, len is 40, pos
        // moves from 8 to 48, and the headers at 48 and 52 need a length of at least 56.
        total += page[pos + 2];
        pos += len;
    }
    // Must come before the copy loop, which trusts total as the bound for types.
    if (total > SES_TYPE_HEADERS_MAX || total > maxTypes) {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        VXLIB_LOG("populate: too many elements. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return -1;
    }
    if (pos + total * kTypeHeader > length) {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        VXLIB_LOG(
            "populate: %d type descriptor headers run past the page (%d bytes). " VXLIB_ERR_FMT,
            total, length, VXLIB_ERR_ARGS);
        return -1;
    }
    for (int i = 0; i < total; ++i, pos += kTypeHeader) {
        types[i].elementType = page[pos];
        types[i].possibleElements = page[pos + 1];
    }
    *count = total;
    return 0;
}

extern "C" int VEXOSESSlotsFill(const SES_TYPE_INFO *types, int count, SES_ELEMENT_SLOT *slots,
                                SES_ELEMENT_SLOT *end, uint8_t *status, int statusLength) {
    if ((types == nullptr && count > 0) || count < 0 || slots == nullptr || end < slots ||
        status == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    SES_ELEMENT_SLOT *slot = slots;
    int offset = kPageHeader;
    int16_t index = 0;
    // Types {0x17, 2 elements} and {0x07, 1 element} give overall slots at offsets 8 and 20, and
    // individual ones at 12, 16 and 24 with index 0, 1 and 2. Reaching `end` early is no error,
    // and slots left over stay untouched, so in a zero-filled array their element remains null.
    for (int t = 0; t < count && slot < end; ++t) {
        // the type's overall element, then its individual elements
        for (int e = -1; e < types[t].possibleElements && slot < end; ++e, ++slot) {
            // A slot pointing past the answer would change (and send back) bytes that the
            // enclosure never reported: the page does not hold what the configuration says.
            if (offset + kElement > statusLength) {
                VXLIB_ERR_SET(ERR_BAD_FORMAT);
                VXLIB_LOG(
                    "populate: status page of %d bytes ends before element %d. " VXLIB_ERR_FMT,
                    statusLength, (offset - kPageHeader) / kElement, VXLIB_ERR_ARGS);
                return -1;
            }
            slot->element = status + offset;
            if (e < 0) {
                slot->index = 0;
                slot->elementType = 0;
            } else {
                slot->index = index++;
                slot->elementType = types[t].elementType;
            }
            offset += kElement;
        }
    }
    return 0;
}

extern "C" int VEXOSESProcessJoin(int fd, SES_ELEMENT_SLOT *slots, SES_ELEMENT_SLOT *end,
                                  uint8_t *status, int statusSize) {
    if (slots == nullptr || end == nullptr || end < slots || status == nullptr ||
        statusSize < kPageHeader) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    uint8_t config[SES_CONFIG_PAGE_SIZE];
    int len = 0;
    if (VEXOSESReceiveDiag(fd, SES_PAGE_CONFIG, config, sizeof config, &len) != 0) {
        VXLIB_LOG("populate: couldn't read config page. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return -1;
    }
    if (len < 4) {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    SES_TYPE_INFO types[SES_TYPE_HEADERS_MAX];
    int count = 0;
    if (VEXOSESConfigTypesParse(config, len, types, SES_TYPE_HEADERS_MAX, &count) != 0) {
        return -1;
    }
    int statusLen = 0;
    int res = VEXOSESReceiveDiag(fd, SES_PAGE_ENC_STATUS, status, statusSize, &statusLen);
    if (res != 0) {
        return res;
    }
    // The bound is the length answered, not statusSize, as the rest of the buffer holds nothing
    // from the device.
    return VEXOSESSlotsFill(types, count, slots, end, status, statusLen);
}
