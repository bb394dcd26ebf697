// Mounting the installed system's root partition at "/tmpRoot".

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/fs.h"
#include "updater/stage/stage.h"
#include "updater/stage/internal.h"
#include "updater/updater_util.h"

// Creates the mount point, returns 0 at once if the given device is already mounted there, and
// otherwise runs mount through the shell. A nonzero result is the failing command's status, or -1
// when the device name cannot be quoted.
extern "C" int MountSystemRoot(const char *device) {
    // strcmp and the log formats below need a real string, so null becomes an empty name.
    if (device == nullptr) {
        device = "";
    }
    const char *path = UPDT_SYSTEM_ROOT_MOUNT;
    char command[1024];
    std::snprintf(command, sizeof command, "/bin/mkdir -p %s > /dev/null 2>&1", path);
    int status = UPDTShellStatus(command);
    if (status != 0) {
        VXLIB_LOG("fail to make directory :%s", path);
        return status;
    }

    FSInfo *info = nullptr;
    bool mounted = VEXOFSInfoGet(path, &info) == 1 && info != nullptr &&
                   std::strcmp(info->device, device) == 0;
    // The comparison above has already read the record; a lookup that leaves the pointer null
    // makes this a no-op.
    free(info);
    if (mounted) {
        VXLIB_LOG("already mounted. dev=%s, path=%s", device, path);
        return 0;
    }

    // The device name goes to the shell as one quoted word.
    char quoted[512];
    if (UPDTShellQuote(device, quoted, sizeof quoted) < 0) {
        VXLIB_LOG("mount root partition failed. devPath=%s, path=%s", device, path);
        return -1;
    }
    // The quoted name is at most 511 characters, so the command fits its 1024 bytes uncut.
    std::snprintf(command, sizeof command, "/bin/mount %s %s", quoted, path);
    status = UPDTShellStatus(command);
    if (status != 0) {
        VXLIB_LOG("mount root partition failed. devPath=%s, path=%s", device, path);
    }
    return status;
}
