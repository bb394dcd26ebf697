// Flushing the system: the root file system alone, or everything through the sync command.
#include <fcntl.h>
#include <unistd.h>

#include "core/error.h"
#include "core/proc.h"
#include "updater/updater_util.h"

namespace {

constexpr const char *kSync = "/bin/sync";

}  // namespace

extern "C" int UPDTSyncRootFs(void) {
    int fd = open("/", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VXLIB_LOG("Open failed: %m");
        return -1;
    }
    if (syncfs(fd) != 0) {
        VXLIB_LOG("Failed syncfs: %m");
        close(fd);
        return -1;
    }
    close(fd);
    return 0;
}

extern "C" int VEXOSyncCmd(int withStatusDump) {
    if (withStatusDump) {
        if (int r = VEXOSysStatusDump(); r < 0) {
            VXLIB_LOG("VEXOSysStatusDump() failed");
            return r;
        }
    }
    // "sync" without arguments only fails when it could not run at all (the exec failure comes
    // back as its exit status 255): any status but 0 means nothing was flushed.
    int r = VXLIBExecl(kSync, PROC_FLAGS_DETACHED, nullptr);
    if (r != 0) {
        VXLIB_LOG("VXLIBExecl(%s)i failed", kSync);
        return r < 0 ? r : -r;
    }
    if (withStatusDump) {
        if (int d = VEXOSysStatusDump(); d < 0) {
            VXLIB_LOG("VEXOSysStatusDump() failed");
            return d;
        }
    }
    return 0;
}
