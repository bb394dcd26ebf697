/*
 * Lists one directory into a caller's string list, filtered by entry type and name. Each entry
 * goes through path building, stat, the type test and the name test in turn, and failing one of
 * them drops that entry without ending the listing. A read error or a failed append does end it,
 * with -1, and the directory handle is closed on that path too.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/dir.h"
#include "core/error.h"
#include "core/file_line.h"

namespace {

constexpr size_t kPathMax = 4096;  // "%s/%s" of at most 4095 characters

}  // namespace

extern "C" int VXLIBFileEnumDir(const char *dir, const char *pattern, VXLIBSzList **list,
                                int flags) {
    if (list == nullptr || *list == nullptr || flags < 0 || dir == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    DIR *d = opendir(dir);
    if (d == nullptr) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    bool dirs = (flags & VXLIB_ENUM_DIRS) != 0;
    bool files = (flags & VXLIB_ENUM_FILES) != 0;
    if (!dirs && !files) {
        dirs = files = true;
    }
    int result = 0;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared before each call because a failed stat on an earlier entry may have left
        // it set.
        errno = 0;
        const dirent *ent = readdir(d);
        if (ent == nullptr) {
            // A listing cut short by a read error must not pass for the whole directory.
            if (errno != 0) {
                VXLIB_ERR_SET(ERR_READ_FAILED);
                result = -1;
            }
            break;
        }
        const char *name = ent->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        char path[kPathMax];
        int n = std::snprintf(path, sizeof path, "%s/%s", dir, name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
            continue;  // a cut path would name another file
        }
        struct stat st;
        if (stat(path, &st) != 0) {
            continue;
        }
        if (!((S_ISDIR(st.st_mode) && dirs) || (S_ISREG(st.st_mode) && files))) {
            continue;
        }
        if (pattern != nullptr && VXLIBFileLineMatch(name, pattern, flags) != 1) {
            continue;
        }
        if (VXLIBSzListPush(list, name) < 0) {
            result = -1;
            break;
        }
    }
    closedir(d);
    // The count covers items the list held before the call. After a failure, names already
    // appended are not taken back here.
    return result < 0 ? -1 : (*list)->count;
}
