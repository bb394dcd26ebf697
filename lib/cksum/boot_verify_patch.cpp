/*
 * Reduces the non-strict manifest check of a directory to 0 or a logged -1.
 */
#include <syslog.h>

#include "lib/cksum/cksum.h"

extern "C" int VEXOBootVerifyPatch(const char *dir) {
    if (CksumCheckDir(dir, 0) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", "VEXOBootVerifyPatch", __LINE__);
        return -1;
    }
    return 0;
}
