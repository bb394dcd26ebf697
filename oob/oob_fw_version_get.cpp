#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/conf.h"
#include "core/error.h"
#include "core/file_key_value.h"
#include "core/file_lock.h"
#include "core/owner.h"
#include "oob/oob.h"

namespace {

// The controller's interface does not change while the system runs: read it once.
char gInterface[32];
bool gInterfaceKnown = false;

// Only a successful lookup is remembered; after a failure the next call reads the file again.
const char *ConfiguredInterface() {
    if (!gInterfaceKnown) {
        if (VXLIBFileGetKeyValue(VXLIB_CAPABILITY_FILE, "oob_interface", gInterface,
                                 sizeof gInterface, 0) <= 1) {
            return nullptr;
        }
        gInterfaceKnown = true;
    }
    return gInterface;
}

// Major is bits 5 to 7, model bits 0 to 4 and minor the second byte: 0x0345 gives major 2, minor
// 3, model 5.
void SplitVersion(uint32_t value, OOBFwVersion *version) {
    version->major = (value & 0xE0) >> 5;
    version->minor = (value >> 8) & 0xFF;
    version->model = value & 0x1F;
}

}  // namespace

extern "C" int OOBFwVersionGet(OOBFwVersion *version, const char *ifname) {
    if (version == nullptr) {
        VXLIB_LOG("Bad parameter");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vxlib::Fd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        VXLIB_LOG("open socket fail");
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        return -1;
    }
    char name[64];
    if (ifname != nullptr) {
        if (std::strlen(ifname) >= sizeof name) {
            VXLIB_LOG("Bad parameter");
            VXLIB_ERR_SET(ERR_BAD_PARAMETER);
            return -1;
        }
        std::snprintf(name, sizeof name, "%s", ifname);
    } else if (const char *configured = ConfiguredInterface(); configured != nullptr) {
        std::snprintf(name, sizeof name, "%s", configured);
    } else {
        return -1;
    }

    int lockFd = -1;
    if (VXLIBFileLockTimeByFile(OOB_IOCTL_LOCK_FILE, 1, OOB_IOCTL_LOCK_SECONDS, &lockFd) != 1) {
        VXLIB_LOG("fail to VXLIBFileLockTimeByFile %s", OOB_IOCTL_LOCK_FILE);
        if (lockFd >= 0) {
            close(lockFd);
        }
        return -1;
    }
    int result = -1;
    uint32_t value = 0;
    if (OOBRegRead(sock.Get(), name, OOB_REG_FW_VERSION, &value) == 0) {
        SplitVersion(value, version);
        result = 0;
    }
    if (VXLIBFileUnlockByFile(lockFd) != 1) {
        VXLIB_LOG("fail to VXLIBFileLockTimeByFile %s", OOB_IOCTL_LOCK_FILE);
        if (VXLIBErrGet() == ERR_UNLOCK_FAILED) {
            close(lockFd);  // closing drops the lock as well
        }
    }
    return result;
}
