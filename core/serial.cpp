#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error.h"
#include "core/file_io.h"
#include "core/serial.h"

namespace {

int ReadSerial(const char *path, char *buf, int size) {
    if (buf == nullptr || size <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vxlib::Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    char text[VEXO_SERIAL_MAX + 1];
    ssize_t n = vxlib::ReadFull(fd.Get(), text, VEXO_SERIAL_MAX);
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

}  // namespace

extern "C" {

int VEXOSerialNumberGet(char *buf, int size) {
    return ReadSerial(VEXO_SERIAL_FILE, buf, size);
}

int VEXOSerialNumberCustomGet(char *buf, int size) {
    return ReadSerial(VEXO_CUSTOM_SERIAL_FILE, buf, size);
}

}  // extern "C"
