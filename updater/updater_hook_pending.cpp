// Stand-ins for the hooks of the high-availability pair, whose modules have not landed yet. Each
// logs "<name> is not available in this build" and fails, so that a pre- update run stops at the
// first hard one instead of pretending the pair was prepared. Delete a stand-in when its hook's
// module lands.
#include "core/error.h"
#include "updater/updater_hook.h"

#define HOOK_PENDING(name)                                     \
    int name(void) {                                           \
        VXLIB_LOG("%s is not available in this build", #name); \
        return -1;                                             \
    }

extern "C" {

HOOK_PENDING(SyncHAUpdtPreHandler)
HOOK_PENDING(SyncHALegacyHandlers)
HOOK_PENDING(CopyHARemoteDiskInfo)
HOOK_PENDING(SyncKPTISetting)

}  // extern "C"
