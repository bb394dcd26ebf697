// This unit's host name as the pair knows it, and which of the pair's two configured hosts this
// unit is.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/file_io.h"
#include "core/file_lock.h"
#include "ha/ha.h"
#include "ha/ha_internal.h"

namespace {

constexpr int kHostLockSeconds = 5;

// The first line of a saved original host name, without its line end; false when the file
// cannot be read or the line is empty.
bool ReadSavedName(const char *path, char *buf) {
    std::string line;
    if (vxlib::FirstLine(path, &line, HA_HOSTNAME_SIZE - 1) <= 0) {
        return false;
    }
    line.resize(std::strcspn(line.c_str(), "\r"));
    std::memcpy(buf, line.c_str(), line.size() + 1);
    return buf[0] != '\0';
}

// The system's host name up to its first ".", read under the shared host-name lock. 1, 0 for
// an empty name, -1 with the error record set.
int SystemHostName(char *buf) {
    if (VXLIBFileLock(VXLIB_LOCK_HOST | VXLIB_LOCK_OP_SHARED_NB, kHostLockSeconds) != 0) {
        VXLIB_ERR_SET(ERR_LOCK_FAILED);
        return -1;
    }
    char name[HA_HOSTNAME_SIZE];
    // gethostname may leave a name that fills the buffer without its terminator
    bool ok = gethostname(name, sizeof name) == 0 && std::memchr(name, '\0', sizeof name);
    VXLIBFileUnlock(VXLIB_LOCK_HOST);
    if (!ok) {
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        return -1;
    }
    name[std::strcspn(name, ".")] = '\0';
    std::memcpy(buf, name, std::strlen(name) + 1);
    return buf[0] != '\0' ? 1 : 0;
}

}  // namespace

extern "C" {

int HAGetHostName(char *buf) {
    if (buf == nullptr) {
        HA_LOG("Bad parameter.");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // The /tmp copy is trusted only when the system made it.
    if ((ha::OwnFile(HA_HOSTNAME_ORIGINAL_TMP) && ReadSavedName(HA_HOSTNAME_ORIGINAL_TMP, buf)) ||
        ReadSavedName(HA_HOSTNAME_ORIGINAL, buf)) {
        return 1;
    }
    int result = SystemHostName(buf);
    if (result < 1) {
        HA_LOG("Failed to get hostname." VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
    }
    return result;
}

int HAHostDirection(void) {
    ha::WebHandlerPriority priority;
    char host0[HA_HOSTNAME_SIZE];
    if (HAConfGet(HA_CONF_HOST0, 0, host0, sizeof host0) != 0) {
        HA_LOG("Failed to get conf %s", "host0");
        return -1;
    }
    char name[HA_HOSTNAME_SIZE];
    if (HAGetHostName(name) < 1) {
        HA_LOG("Failed to get host name");
        return -1;
    }
    return std::strcmp(host0, name) == 0 ? 0 : 1;
}

}  // extern "C"
