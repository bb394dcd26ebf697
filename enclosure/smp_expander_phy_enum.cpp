/*
 * Lists the phys of a SAS expander, given its SAS address. The address is matched against the
 * sas_device entries to find the expander's bsg folder, one DISCOVER LIST request goes out through
 * the SMP initiator, and the parser turns the response into a linked list. The parser needs only
 * bytes and a length, so it can be used without a device. The caller owns the list and gives it
 * back to VEXOSMPPhyListFree. Failures return -1 with the library error set.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/error.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_internal.h"
#include "enclosure/ses.h"
#include "enclosure/smp_initiator.h"

namespace {

constexpr size_t kPathMax = 1024;

// SAS-2 DISCOVER LIST: a 32-byte request (CRC included) and its response, a 48-byte header
// followed by short-format descriptors of 24 bytes.
constexpr int kRequestLen = 32;
// Room for the most the request allows: a 4-byte frame header, 0xFF dwords (1020 bytes) and the
// 4-byte CRC make 1028.
constexpr int kResponseLen = 1028;
constexpr int kHeaderLen = 48;
constexpr int kDescriptorLen = 24;
// 40 short descriptors end at 48 + 40 * 24 = 1008 bytes, which fits the response buffer with the
// CRC behind them.
constexpr uint8_t kMaxDescriptors = 40;
constexpr uint8_t kVirtualPhy = 0x80;  // descriptor byte 6

// SMP function results (SAS-2) and their texts.
struct Result {
    uint8_t code;
    const char *text;
};
constexpr Result kResults[] = {
    {0x00, "SMP function accepted"},
    {0x01, "Unknown SMP function"},
    {0x02, "SMP function failed"},
    {0x03, "Invalid request frame length"},
    {0x04, "Invalid expander change count"},
    {0x05, "Busy"},
    {0x06, "Incomplete descriptor list"},
    {0x10, "Phy does not exist"},
    {0x11, "Index does not exist"},
    {0x12, "Phy does not support SATA"},
    {0x13, "Unknown phy operation"},
    {0x14, "Unknown phy test function"},
    {0x15, "Phy test function in progress"},
    {0x16, "Phy vacant"},
    {0x17, "Unknown phy event source"},
    {0x18, "Unknown descriptor type"},
    {0x19, "Unknown phy filter"},
    {0x1A, "Affiliation violation"},
    {0x20, "SMP zone violation"},
    {0x21, "No management access rights"},
    {0x22, "Unknown enable disable zoning value"},
    {0x23, "Zone lock violation"},
    {0x24, "Not activated"},
    {0x25, "Zone group out of range"},
    {0x26, "No physical presence"},
    {0x27, "Saving not supported"},
    {0x28, "Source zone group does not exist"},
    {0x29, "Disabled password not supported"},
};

const char *ResultText(uint8_t code) {
    for (const auto &r : kResults) {
        if (r.code == code) {
            return r.text;
        }
    }
    return "Unknown function result";
}

// SAS frames are big-endian, so the first byte ends up highest. Reading byte by byte also puts no
// alignment demand on p.
uint64_t Be64(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        v = v << 8 | p[i];
    }
    return v;
}

// The bsg folder of the expander whose sas_device entry holds `address`, into `path`. 0, or
// -1 when there is none (or its path is too long).
int SmpDeviceOf(uint64_t address, char *path, size_t size) {
    vexoenc::Glob g;
    if (g.Run(VEXO_SAS_DEVICE_DIR "expander-*") != 0) {
        return -1;
    }
    for (size_t i = 0; i < g.Count(); ++i) {
        char file[kPathMax + 32];
        std::snprintf(file, sizeof file, "%s/sas_address", g[i]);
        unsigned long long value = 0;
        // An entry whose address cannot be read is passed over like one with another address, so
        // it does not end the search.
        if (VEXOEnclosureSASAddressGet(file, &value) != 0 || value != address) {
            continue;
        }
        // The bsg folder is looked for under the same name as the sas_device entry. snprintf
        // returns the length it wanted, so n >= size means the path was cut and must not be used.
        int n = std::snprintf(path, size, "%s/%s", VEXO_BSG_DIR, vexoenc::BaseName(g[i]));
        return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
    }
    return -1;
}

}  // namespace

// The next pointer is read before the delete, as the node is gone afterwards. Null is an empty
// list. The nodes come from new, so free() must not be used on them.
extern "C" void VEXOSMPPhyListFree(SMP_PHY_INFO *list) {
    while (list != nullptr) {
        SMP_PHY_INFO *next = list->next;
        delete list;
        list = next;
    }
}

// The checks widen step by step: 4 bytes are enough to read type, function and result, so a
// refusal may be that short. The 48-byte header is demanded only once the result is accepted, and
// the descriptors once their count is known.
extern "C" int VEXOSMPDiscoverListParse(const uint8_t *rsp, int length, SMP_PHY_INFO **out) {
    if (out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    *out = nullptr;
    if (rsp == nullptr || length < 4) {
        std::fprintf(stderr, "response too short, len=%d\n", length);
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    if (rsp[0] != SMP_FRAME_RESPONSE) {
        std::fprintf(stderr, "expected SMP frame response type, got=0x%x\n", rsp[0]);
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    if (rsp[1] != SMP_FN_DISCOVER_LIST) {
        std::fprintf(stderr, "Expected function code=0x%x, got=0x%x\n", SMP_FN_DISCOVER_LIST,
                     rsp[1]);
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    if (rsp[2] != SMP_FRES_ACCEPTED) {
        // This one result is not printed, but it still fails the call like the others.
        if (rsp[2] != SMP_FRES_PHY_DOES_NOT_EXIST) {
            std::fprintf(stderr, "Discover list result: %s\n", ResultText(rsp[2]));
        }
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    // An accepted answer has its whole header; descriptors that the response does not hold
    // are not read: the answer is cut or lies.
    if (length < kHeaderLen) {
        std::fprintf(stderr, "response too short, len=%d\n", length);
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    const int count = rsp[9];
    // A count of 2 needs 48 + 2 * 24 = 96 bytes. A count of 0 passes and gives success with a null
    // list.
    if (length < kHeaderLen + count * kDescriptorLen) {
        std::fprintf(stderr, "response too short for %d descriptors, len=%d\n", count, length);
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    SMP_PHY_INFO *head = nullptr;
    // Points at the link to fill next, first head and then the last node's next, so the list keeps
    // descriptor order and the first node needs no special case.
    SMP_PHY_INFO **tail = &head;
    for (int i = 0; i < count; ++i) {
        const uint8_t *d = rsp + kHeaderLen + i * kDescriptorLen;
        if (d[1] == SMP_FRES_PHY_VACANT || d[1] == SMP_FRES_PHY_DOES_NOT_EXIST ||
            d[6] == kVirtualPhy) {
            continue;
        }
        auto *phy = new (std::nothrow) SMP_PHY_INFO{};
        if (phy == nullptr) {
            // The nodes linked so far are released here: *out is still null, so the caller could
            // not reach them.
            VEXOSMPPhyListFree(head);
            VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
            return -1;
        }
        // The number is the descriptor's position, skipped ones counted: when descriptor 1 is
        // skipped, the node after phy 0 is phy 2. This rests on the request starting at phy 0
        // without a filter.
        phy->phy = i;
        // The type sits in bits 4 to 6: 0x25 gives 2.
        phy->attachedDeviceType = (d[2] >> 4) & 0x07;
        phy->attachedPhy = d[10];
        phy->attachedSASAddress = Be64(d + 12);
        *tail = phy;
        tail = &phy->next;
    }
    *out = head;
    return 0;
}

extern "C" int VEXOSMPExpanderPhyEnum(uint64_t sasAddress, SMP_PHY_INFO **out) {
    if (out == nullptr || sasAddress == 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    *out = nullptr;
    char device[kPathMax + 1];
    if (SmpDeviceOf(sasAddress, device, sizeof device) != 0) {
        VXLIB_ERR_SET(ERR_FILE_NOT_FOUND);
        return -1;
    }
    smp_target_obj target;
    if (smp_initiator_open(device, /*subvalue=*/0, /*i_params=*/nullptr, /*sa=*/0, &target,
                           /*verbose=*/0) != 0) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    // Bytes not listed here are zero, among them the last four, the CRC that the host adapter
    // fills in.
    uint8_t request[kRequestLen] = {
        SMP_FRAME_REQUEST,
        SMP_FN_DISCOVER_LIST,
        0xFF,  // allocated response length: all it has
        0x06,  // request length in dwords (after the header, before the CRC)
        0,
        0,
        0,
        0,
        0,                // starting phy
        kMaxDescriptors,  // at most 40 descriptors
        0,                // phy filter: all phys
        0x01,             // short format descriptors
    };
    uint8_t response[kResponseLen] = {};
    smp_req_resp rr{};
    rr.request_len = sizeof request;
    rr.request = request;
    rr.max_response_len = sizeof response;
    rr.response = response;
    int res = smp_send_req(&target, &rr, /*verbose=*/0);
    // Closed before the outcome is examined, so the error returns below cannot leak the
    // descriptor.
    smp_initiator_close(&target);
    if (res != 0) {
        std::fprintf(stderr, "smp_send_req failed, res=%d\n", res);
        std::fprintf(stderr, "    try adding '-v' option for more debug\n");
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        return -1;
    }
    // A return of 0 from smp_send_req does not mean the expander answered: a failure in the
    // adapter or on the link shows up only in this field.
    if (rr.transport_err != 0) {
        std::fprintf(stderr, "smp_send_req transport_error=%d\n", rr.transport_err);
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        return -1;
    }
    return VEXOSMPDiscoverListParse(response, rr.act_response_len, out);
}
