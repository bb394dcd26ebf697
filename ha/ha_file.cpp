// Fixed names under /tmp: the pair's files are used only when this process's user made them.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ha/ha.h"
#include "ha/ha_internal.h"

namespace ha {

bool PathPresent(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

bool OwnFile(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
           st.st_nlink == 1;
}

bool PrivateDir(const char *path) {
    // Whoever else could write into it could put links or files of their own at the names used
    // there.
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace ha

extern "C" int HATmpDirReady(void) {
    if (mkdir(HA_TMP_DIR, 0755) != 0 && errno != EEXIST) {
        HA_LOG("Failed to create %s: %m", HA_TMP_DIR);
        return 0;
    }
    if (!ha::PrivateDir(HA_TMP_DIR)) {
        HA_LOG("%s is not a private folder of this user", HA_TMP_DIR);
        return 0;
    }
    return 1;
}
