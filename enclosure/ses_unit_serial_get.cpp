// The unit serial number of an enclosure-services device, read straight from its VPD page.
#include <scsi/sg_cmds_basic.h>
#include <cstring>

#include "core/error.h"
#include "core/owner.h"
#include "enclosure/ses.h"

namespace {

constexpr int kPageUnitSerial = 0x80;
// Page header (4 bytes) and the longest serial the page length field (one byte used) allows.
constexpr int kPageSize = 4 + 255;

}  // namespace

extern "C" int VEXOSESUnitSerialGet(const char *device, char *out, int size) {
    if (device == nullptr || out == nullptr || size <= 1) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    out[0] = '\0';
    vxlib::Fd dev(sg_cmds_open_device(device, /*read_only=*/true, /*verbose=*/0));
    if (!dev) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    unsigned char page[kPageSize] = {};
    int res = sg_ll_inquiry(dev.Get(), /*cmddt=*/false, /*evpd=*/true, kPageUnitSerial, page,
                            sizeof page, /*noisy=*/false, /*verbose=*/0);
    // SPC-4, unit serial number page: byte 1 the page code, bytes 2-3 the page length, then the
    // serial in ASCII (padded with blanks)
    if (res != 0 || page[1] != kPageUnitSerial) {
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        return -1;
    }
    size_t length = static_cast<size_t>(page[2]) << 8 | page[3];
    const char *serial = reinterpret_cast<const char *>(page + 4);
    size_t end = length < sizeof page - 4 ? length : sizeof page - 4;
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
    };
    size_t from = 0;
    while (from < end && blank(serial[from])) {
        ++from;
    }
    size_t to = from;
    while (to < end && !blank(serial[to]) && to - from < static_cast<size_t>(size) - 1) {
        ++to;
    }
    if (to == from) {
        VXLIB_ERR_SET(ERR_KEY_NOT_FOUND);
        return -1;
    }
    std::memcpy(out, serial + from, to - from);
    out[to - from] = '\0';
    return 0;
}
