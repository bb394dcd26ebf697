#include <sys/stat.h>

#include <cerrno>

#include "core/dir.h"
#include "core/error.h"

extern "C" int VXLIBFileCheckDir(const char *path) {
    if (path == nullptr || path[0] != '/' || path[1] == '\0') {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    struct stat st;
    if (stat(path, &st) != 0) {
        // A missing path (or a file where a parent directory should be) is a plain "no".
        if (errno != ENOENT && errno != ENOTDIR) {
            VXLIB_ERR_SET(ERR_STAT_FAILED);
        }
        return 0;
    }
    return S_ISDIR(st.st_mode) ? 1 : 0;
}
