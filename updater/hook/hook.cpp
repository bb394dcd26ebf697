// The hook tables and their dispatcher.
#include "updater/hook/hook.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/error.h"
#include "core/file_key_value.h"
#include "core/proc.h"
#include "updater/hook/internal.h"
#include "updater/updater_settings.h"
#include "updater/precheck/signature.h"

extern "C" {

const UPDT_HOOK_ENTRY gUpdtPreHooks[] = {
    {0, AnalyzeVirtualizationCluster, UPDT_HOOK_HARD},
    {0, SyncHAUpdtPreHandler, UPDT_HOOK_HARD},
    {0, SyncHALegacyHandlers, UPDT_HOOK_HARD},
    {0, CopyHARemoteDiskInfo, UPDT_HOOK_HARD},
    {23722, UpdateVexoPKIVaultKey, UPDT_HOOK_SOFT},
    {25000, SyncKPTISetting, UPDT_HOOK_HARD},
    {0, nullptr, 0},
};

// The type of a post-update entry is never consulted.
const UPDT_HOOK_ENTRY gUpdtPostHooks[] = {
    {0, RollbackVirtualizationPrepare, UPDT_HOOK_HARD},
    {0, nullptr, 0},
};

}  // extern "C"

namespace {

// The running build; a missing or unreadable number is 0, which makes every hook run.
uint32_t RunningBuild() {
    char buf[16] = "";
    if (VXLIBFileGetKeyValue(UPDT_VERSION_FILE, "buildnumber", buf, sizeof buf, 0) < 0) {
        VXLIB_LOG("Failed to get buildnum from %s", UPDT_VERSION_FILE);
        buf[0] = '\0';
    }
    return static_cast<uint32_t>(std::strtoul(buf, nullptr, 10));
}

}  // namespace

int UPDTRunHookTable(const UPDT_HOOK_ENTRY *table, bool pre) {
    const uint32_t build = RunningBuild();
    for (const UPDT_HOOK_ENTRY *e = table; e->action != nullptr; ++e) {
        int rc = RunHookEntry(e, build);
        if (rc == 0) {
            continue;
        }
        if (!pre) {
            VXLIB_LOG("post-hook of version %d failed, err=%d", static_cast<int>(e->build), rc);
        } else if (e->type == UPDT_HOOK_HARD) {
            VXLIB_LOG("upgrade flow is interruptted by hard type pre-hook, err=%d", rc);
            return rc;
        }
    }
    return 0;
}

extern "C" {

int RunUpgradeHooks(int pre) {
    // The pre-update hooks prepare the unit for this package: only for one the unit trusts.
    if (pre == 1) {
        char dir[1024];
        if (UPDTProgramFolder(dir, sizeof dir) != 0) {
            VXLIB_LOG("Failed to find the package folder");
            return UPDT_STATUS_SIGNATURE;
        }
        if (int rc = UPDTPackageSignatureCheck(dir, nullptr, 0); rc != 0) {
            return rc;
        }
    }
    return pre == 1 ? UPDTRunHookTable(gUpdtPreHooks, true)
                    : UPDTRunHookTable(gUpdtPostHooks, false);
}

int RunHookEntry(const UPDT_HOOK_ENTRY *entry, uint32_t runningBuild) {
    if (entry == nullptr) {
        VXLIB_LOG("bad parameter");
        return -1;
    }
    if (entry->build != 0) {
        if (entry->build < runningBuild) {
            return 0;  // the running system is newer than the hook needs
        }
        VXLIB_LOG("execute hook action for version: %d", static_cast<int>(entry->build));
    }
    int rc = ExecuteHookAction(&entry->action);
    if (rc != 0) {
        VXLIB_LOG("failed to execute action: %d", static_cast<int>(entry->build));
    }
    return rc;
}

int ExecuteHookAction(int (*const *action)(void)) {
    pid_t pid = VXLIBProcForkCloseIO();
    if (pid < 0) {
        VXLIB_LOG("fork failed");
        return -1;
    }
    if (pid == 0) {
        // The hook cannot disturb the dispatcher's memory; the child ends at once with its
        // result, without exit handlers or flushing buffers it shares with the parent.
        _exit((*action)() & 0xff);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // a child that did not exit by itself (or a failed wait) yields 0
    return VXLIBProcExitCode(status, 0);
}

}  // extern "C"
