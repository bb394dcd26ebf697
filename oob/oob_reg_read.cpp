/*
 * Reads one register through a network interface's private ioctl: the request points at a
 * four-word block, and the answer comes back in its last word.
 */
#include <net/if.h>
#include <sys/ioctl.h>

#include <cstring>

#include "core/error.h"
#include "oob/oob.h"

extern "C" int OOBRegRead(int sock, const char *ifname, int reg, uint32_t *value) {
    // A longer name would be cut short in the request and could name another interface.
    if (ifname == nullptr || value == nullptr || sock < 0 || std::strlen(ifname) >= IFNAMSIZ) {
        VXLIB_LOG("parameter error");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    uint32_t block[4] = {OOB_CMD_REG_READ, static_cast<uint32_t>(reg), 0, 0};
    ifreq request{};
    // The terminator is not copied; the zeroed request supplies it, since the name is shorter than
    // the field.
    std::memcpy(request.ifr_name, ifname, std::strlen(ifname));
    request.ifr_data = reinterpret_cast<char *>(block);
    int ret = ioctl(sock, OOB_IOCTL_REQUEST, &request);
    if (ret < 0) {
        VXLIB_LOG("Read OOB reg %d failed, ret=%d", reg, ret);
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        return -1;
    }
    *value = block[3];
    return 0;
}
