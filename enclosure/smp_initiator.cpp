/*
 * Sends SMP frames to an expander through the Linux bsg driver and collects the answers. Opening
 * resolves a class folder to its device node by device number and keeps the descriptor in the
 * caller's smp_target_obj; a send is one blocking SG_IO ioctl on it. The opened flag ties the
 * calls together: send and close refuse a target without it. A target has to pass through
 * smp_initiator_open first, since that call also initialises the struct.
 */
#include "enclosure/smp_initiator.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/bsg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The kernel's SAS transport takes an SMP frame through bsg as a SCSI transport request.
constexpr unsigned kTimeoutMs = 20000;
constexpr const char *kBsgNodes = "/dev/bsg";

// The device number of a class folder (its "dev" file, "major:minor"). False when unreadable.
bool FolderDevice(const std::string &folder, dev_t *out) {
    FILE *fp = std::fopen((folder + "/dev").c_str(), "re");
    if (fp == nullptr) {
        return false;
    }
    unsigned maj = 0, min = 0;
    // *out is written even when the parse fails, so callers must go by the return value.
    bool ok = std::fscanf(fp, "%u:%u", &maj, &min) == 2;
    std::fclose(fp);
    *out = makedev(maj, min);
    return ok;
}

// Type and number both have to match, because a block device can carry the same number as a
// character device.
bool IsNode(const std::string &path, dev_t dev) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == dev;
}

// The node of the bsg class folder `folder`: "/dev/bsg/<name>", or any node of that number
// there.
std::string NodeOf(const std::string &folder) {
    dev_t dev;
    if (!FolderDevice(folder, &dev)) {
        return "";
    }
    // A path ending in '/' leaves an empty name; the direct try then fails and the search by
    // number takes over.
    std::string name = folder.substr(folder.find_last_of('/') + 1);
    std::string node = std::string(kBsgNodes) + "/" + name;
    if (IsNode(node, dev)) {
        return node;
    }
    // The node may be named differently from the folder, so the entries are compared by device
    // number. The result stays empty when none matches or the directory cannot be opened.
    std::string found;
    if (DIR *d = opendir(kBsgNodes)) {
        while (dirent *e = readdir(d)) {
            std::string candidate = std::string(kBsgNodes) + "/" + e->d_name;
            if (e->d_name[0] != '.' && IsNode(candidate, dev)) {
                found = candidate;
                break;
            }
        }
        closedir(d);
    }
    return found;
}

}  // namespace

extern "C" int smp_initiator_open(const char *device_name, int subvalue, const char *i_params,
                                  uint64_t sa, struct smp_target_obj *tobj, int verbose) {
    (void)i_params;
    if (device_name == nullptr || tobj == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Reset before the steps that can fail, so after a failed open the target has opened 0 and fd
    // -1, and send and close refuse it.
    std::memset(tobj, 0, sizeof *tobj);
    tobj->fd = -1;
    // At most 255 characters fit beside the terminator; refusing longer names here means the copy
    // below is never cut.
    if (std::strlen(device_name) >= sizeof tobj->device_name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::string node = device_name;
    struct stat st;
    // A name that is not a folder, or cannot be examined, is opened as given, and open() then sets
    // the error.
    if (stat(device_name, &st) == 0 && S_ISDIR(st.st_mode)) {
        node = NodeOf(device_name);
        if (node.empty()) {
            if (verbose) {
                std::fprintf(stderr, "no bsg device node for %s\n", device_name);
            }
            errno = ENODEV;
            return -1;
        }
    }
    int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        if (verbose) {
            std::fprintf(stderr, "open %s: %s\n", node.c_str(), std::strerror(errno));
        }
        return -1;
    }
    std::snprintf(tobj->device_name, sizeof tobj->device_name, "%s", device_name);
    tobj->subvalue = subvalue;
    tobj->sas_addr = sa;
    tobj->fd = fd;
    tobj->opened = 1;
    return 0;
}

extern "C" int smp_send_req(const struct smp_target_obj *tobj, struct smp_req_resp *rresp,
                            int verbose) {
    // Room for 0 response bytes is allowed and needs no buffer.
    if (tobj == nullptr || !tobj->opened || rresp == nullptr || rresp->request == nullptr ||
        rresp->request_len <= 0 || (rresp->max_response_len > 0 && rresp->response == nullptr) ||
        rresp->max_response_len < 0) {
        errno = EINVAL;
        return -1;
    }
    uint8_t cdb[16] = {};  // unused by SMP pass-through, but bsg wants a request
    uint8_t sense[32] = {};
    sg_io_v4 hdr{};
    hdr.guard = 'Q';
    hdr.protocol = BSG_PROTOCOL_SCSI;
    hdr.subprotocol = BSG_SUB_PROTOCOL_SCSI_TRANSPORT;
    hdr.request_len = sizeof cdb;
    hdr.request = reinterpret_cast<uintptr_t>(cdb);
    // The dout fields describe what goes to the device, the SMP request, and the din fields what
    // comes back. hdr.response is something else: room for sense data.
    hdr.dout_xfer_len = static_cast<uint32_t>(rresp->request_len);
    hdr.dout_xferp = reinterpret_cast<uintptr_t>(rresp->request);
    hdr.din_xfer_len = static_cast<uint32_t>(rresp->max_response_len);
    hdr.din_xferp = reinterpret_cast<uintptr_t>(rresp->response);
    hdr.response = reinterpret_cast<uintptr_t>(sense);
    hdr.max_response_len = sizeof sense;
    hdr.timeout = kTimeoutMs;
    rresp->act_response_len = 0;
    rresp->transport_err = 0;
    if (ioctl(tobj->fd, SG_IO, &hdr) < 0) {
        if (verbose) {
            std::fprintf(stderr, "SMP over bsg: SG_IO: %s\n", std::strerror(errno));
        }
        return -1;
    }
    // The first nonzero status is kept, transport before driver before device. The call still
    // returns 0, so callers have to test transport_err too.
    if (hdr.transport_status != 0) {
        rresp->transport_err = static_cast<int>(hdr.transport_status);
    } else if (hdr.driver_status != 0) {
        rresp->transport_err = static_cast<int>(hdr.driver_status);
    } else if (hdr.device_status != 0) {
        rresp->transport_err = static_cast<int>(hdr.device_status);
    }
    // The residue is the part of the buffer left unfilled: 1028 bytes of room with 20 left gives
    // 1008. A value out of range counts as nothing received, which keeps the length between 0 and
    // the maximum.
    int resid = hdr.din_resid;
    if (resid < 0 || resid > rresp->max_response_len) {
        resid = rresp->max_response_len;
    }
    rresp->act_response_len = rresp->max_response_len - resid;
    return 0;
}

extern "C" int smp_initiator_close(struct smp_target_obj *tobj) {
    if (tobj == nullptr || !tobj->opened) {
        errno = EINVAL;
        return -1;
    }
    // The target is reset whatever close() returns: Linux gives up the descriptor even on most
    // errors, and closing it twice could hit one that has been reused.
    tobj->opened = 0;
    int rc = close(tobj->fd);
    tobj->fd = -1;
    return rc == 0 ? 0 : -1;
}
