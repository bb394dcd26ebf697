#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/conf.h"
#include "core/error.h"
#include "core/file_key_value.h"
#include "core/serial.h"

namespace {

int ReadSerial(const char *path, char *buf, int size) {
    if (buf == nullptr || size <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    char text[VEXO_SERIAL_MAX + 1];
    ssize_t n;
    do {
        n = read(fd, text, VEXO_SERIAL_MAX);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n < 0) {
        VXLIB_ERR_SET(ERR_READ_FAILED);
        return -1;
    }
    if (n > 0 && text[n - 1] == '\n') {
        --n;
    }
    text[n] = '\0';
    size_t len = std::strlen(text);
    if (len >= static_cast<size_t>(size)) {
        // A cut serial number would pass for another unit's.
        std::memset(buf, 0, static_cast<size_t>(size));
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    std::memcpy(buf, text, len + 1);
    return 0;
}

// Whether the high-availability pair runs, remembered across processes in marker files.
bool PairRuns() {
    if (VXLIBFileExist("/tmp/.ha.running")) {
        return true;
    }
    if (VXLIBFileExist("/tmp/.ha.not.running")) {
        return false;
    }
    if (VXLIBFileCheckKeyValue(VXLIB_CAPABILITY_FILE, "support_ha", "yes", 0) == 1 &&
        VXLIBFileCheckKeyValue(VXLIB_RUNTIME_CONF_FILE, "runha", "yes", 0) == 1) {
        return true;
    }
    if (VXLIBFileTouch("/tmp/.ha.not.running") != 0) {
        VXLIB_LOG("Failed to touch '%s'", "/tmp/.ha.not.running");
    }
    return false;
}

}  // namespace

extern "C" {

int VEXOSerialNumberGet(char *buf, int size) {
    return ReadSerial(VEXO_SERIAL_FILE, buf, size);
}

int VEXOSerialNumberCustomGet(char *buf, int size) {
    return ReadSerial(VEXO_CUSTOM_SERIAL_FILE, buf, size);
}

int VEXOSerialNumberGetHA(char *buf, int size) {
    if (buf == nullptr || size <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (PairRuns()) {
        // The pair's own serial number lives in its configuration store, which this build does
        // not read yet; the unit's serial number would be the wrong one.
        VXLIB_LOG("Serial number of the high-availability pair is not available in this build");
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        return -1;
    }
    if (VXLIBConfSupportDualHead() == 1) {
        VXLIB_LOG("No serial number of a dual-head unit outside a high-availability pair");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    return VEXOSerialNumberGet(buf, size);
}

}  // extern "C"
