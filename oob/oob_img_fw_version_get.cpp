/*
 * Reads the version record at a fixed offset of a firmware image file; the caller's struct is
 * written only once the whole record has been read.
 */
#include <cstdio>

#include "core/error.h"
#include "oob/oob.h"

extern "C" int OOBImgFwVersionGet(OOBFwVersion *version, const char *path) {
    if (version == nullptr || path == nullptr) {
        VXLIB_LOG("Bad parameter");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    FILE *fp = std::fopen(path, "rbe");
    if (fp == nullptr) {
        VXLIB_LOG("Open %s failed", path);
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    int result = -1;
    // Only the first four bytes are used, yet a file that ends before all eight fails.
    unsigned char block[8];
    if (std::fseek(fp, OOB_IMG_VERSION_OFFSET, SEEK_SET) != 0) {
        VXLIB_LOG("Seek version from %s failed", path);
        VXLIB_ERR_SET(ERR_READ_FAILED);
    } else if (std::fread(block, sizeof block, 1, fp) != 1) {
        VXLIB_LOG("Read version from %s failed", path);
        VXLIB_ERR_SET(ERR_READ_FAILED);
    } else {
        version->major = block[0];
        version->minor = block[1];
        // Low byte first: 0x34, 0x12 gives 0x1234.
        version->model = static_cast<uint32_t>(block[2]) | static_cast<uint32_t>(block[3]) << 8;
        result = 0;
    }
    std::fclose(fp);
    return result;
}
