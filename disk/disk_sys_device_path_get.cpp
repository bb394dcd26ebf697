#include <cstring>

#include "core/conf.h"
#include "core/error.h"
#include "disk/disk.h"

extern "C" int DiskSysDevicePathGet(char *buf, int size) {
    if (buf == nullptr || size <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const char *path;
    if (VXLIBConfSupportRAID()) {
        path = "/dev/md0";
    } else if (VXLIBConfSupportSAS()) {
        VXLIB_LOG(
            "SAS model should goes here ! Please check vexoinfo.conf or implement 1 bay sas "
            "logic here");
        return -1;
    } else if (VXLIBConfAliQOR()) {
        path = "/dev/sda5";  // "%s/%sa5" of "/dev" and "sd"
    } else {
        path = "/dev/sda1";
    }
    // A cut path would name another device: leave the buffer alone instead.
    size_t len = std::strlen(path);
    if (len >= static_cast<size_t>(size)) {
        VXLIB_ERR_SET(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::memcpy(buf, path, len + 1);
    return 0;
}
