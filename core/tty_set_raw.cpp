/*
 * Reads the terminal's current attributes, alters speed, control and local flags, and applies them
 * immediately.
 */
#include <termios.h>

#include <cstring>

#include "core/error.h"
#include "core/tty.h"

extern "C" int VXLIBTtySetRaw(int fd) {
    if (fd < 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        // Continues from zeroed attributes, so only the final apply decides success or failure.
        std::memset(&tio, 0, sizeof tio);
    }
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_lflag = 0;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        return -1;
    }
    return 0;
}
