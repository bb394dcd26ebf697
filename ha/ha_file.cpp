// Fixed names under /tmp: the pair's files are used only when this process's user made them.
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_tmp.h"
#include "ha/ha.h"
#include "ha/ha_internal.h"

namespace ha {

bool OwnFile(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
           st.st_nlink == 1;
}

}  // namespace ha

extern "C" int HATmpDirReady(void) {
    // Whoever else could write into it could put links or files of their own at the names used
    // there.
    if (VXLIBTmpDirMake(HA_TMP_DIR, 0755) != 0) {
        HA_LOG("%s is not a private folder of this user: %m", HA_TMP_DIR);
        return 0;
    }
    return 1;
}
