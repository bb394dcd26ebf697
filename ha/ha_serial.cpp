// The pair's serial number: from the pair's configuration, else the unit's own from the kernel;
// and the serial number a unit goes by, the pair's while the pair runs.
#include <cerrno>
#include <cstring>

#include "core/conf.h"
#include "core/error.h"
#include "core/serial.h"
#include "ha/ha.h"
#include "ha/ha_internal.h"

extern "C" int HAGetSerialNumber(int custom, char *buf, int size) {
    ha::WebHandlerPriority priority;
    if (buf == nullptr || size <= 0) {
        HA_LOG("%s", std::strerror(EINVAL));
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    char value[HA_CONF_VALUE_SIZE];
    if (HAConfGet(custom == 1 ? HA_CONF_SN_CUSTOM : HA_CONF_SN, 0, value, sizeof value) != 0) {
        HA_LOG("Failed to get HA serial number from conf.");
        // the unit's own serial number, which is never cut either
        int rc =
            custom == 1 ? VEXOSerialNumberCustomGet(buf, size) : VEXOSerialNumberGet(buf, size);
        if (rc != 0 && VXLIBErrGet() != ERR_BAD_PARAMETER) {
            HA_LOG("Failed to get serial number");
        }
        return rc;
    }
    size_t len = std::strlen(value);
    if (len >= static_cast<size_t>(size)) {
        // A cut serial number would pass for another unit's.
        std::memset(buf, 0, static_cast<size_t>(size));
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    std::memcpy(buf, value, len + 1);
    return 0;
}

extern "C" int VEXOSerialNumberGetHA(char *buf, int size) {
    if (buf == nullptr || size <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (HAIsRunning() == 1) {
        return HAGetSerialNumber(0, buf, size);
    }
    if (VXLIBConfSupportDualHead() == 1) {
        VXLIB_LOG("No serial number of a dual-head unit outside a high-availability pair");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    return VEXOSerialNumberGet(buf, size);
}
