/*
 * Pushes the lines of a text file onto a list, each with the line end that fgets keeps.
 */
#include <cstdio>

#include "core/error.h"
#include "core/file_line.h"

extern "C" int VXLIBFileReadLines(const char *path, VXLIBSzList **list) {
    if (path == nullptr || list == nullptr || *list == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    int result = 0;
    char buf[1024];
    // At most 1023 bytes are read per turn, so a longer line becomes several items.
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
        if (VXLIBSzListPush(list, buf) < 0) {
            result = -1;
            break;
        }
    }
    // fgets returns null both at the end and on an error; ferror tells them apart.
    if (result == 0 && std::ferror(f)) {
        VXLIB_ERR_SET(ERR_READ_FAILED);
        result = -1;
    }
    std::fclose(f);
    return result;
}
