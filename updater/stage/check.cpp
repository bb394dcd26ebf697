// The space analysis that must pass before the update changes anything: the package must fit
// the system partition, be meant for this model and, on old systems, find room on a volume.
#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/error.h"
#include "core/file_key_value.h"
#include "core/fs.h"
#include "core/sz_list.h"
#include "core/volume.h"
#include "disk/disk.h"
#include "updater/updater_settings.h"
#include "updater/stage/stage.h"
#include "updater/updater_util.h"
#include "updater/precheck/version_info.h"

namespace {

constexpr int kInsufficientSpace = 16;
constexpr int kUniqueMismatch = 12;
constexpr int kMountFailed = 5;

void StoreMessage(const char *text) {
    if (UPDTStoreMessage(text) != 0) {
        VXLIB_LOG("Failed to VXLIBFileSetKeyValue" VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
    }
}

constexpr const char *kSystemVolumeText =
    "System volume is insufficient to extract upgrade patch, please backup all files and "
    "restore to factory default.";

// An internal volume must have more than twice the packages' size free. Mounted paths that
// are not internal volumes do not count; when there are only such paths the rule holds.
int CheckVolumeSpace(const PatchVersionInfo *patch) {
    long long need = 0;
    if (__builtin_mul_overflow(static_cast<long long>(patch->packageExtractSize), 2LL, &need)) {
        need = LLONG_MAX;  // no volume holds that much
    }
    int result = 0;
    VXLIBSzList *paths = VXLIBSzListAlloc(1024);
    VEXOFSPathFilter filter{"/volume", VEXO_FS_PATH_RW};
    if (paths == nullptr) {
        result = kInsufficientSpace;
    } else if (VEXOFSPathEnum(&filter, &paths) != 0) {
        VXLIB_LOG("Failed to enumerate file system path, errno=%d \n", VXLIBErrGet());
        result = kInsufficientSpace;
    } else {
        int external = 0;
        bool internalSeen = false, holds = false;
        for (int i = 0; i < paths->count && !holds; ++i) {
            const char *path = VXLIBSzListGet(paths, i);
            VEXOVolumePath kind{};
            if (VEXOVolumePathParse(path, &kind) != 1 || kind.kind != VEXO_VOLUME_KIND_INTERNAL) {
                ++external;
                continue;
            }
            internalSeen = true;
            long long available = static_cast<long long>(VEXOFSAvailSizeGet(path) >> 10);
            holds = available > need;
        }
        if (internalSeen) {
            VXLIB_LOG("[%s] Find [%d] internal volume, external volume count= [%d]",
                      "CheckPackageSize", paths->count, external);
        }
        if (internalSeen && !holds) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "Insufficient capacity for update. Please make sure the volume has at "
                          "least %.2f MB available.",
                          static_cast<double>((need >> 10) + 1));
            StoreMessage(text);
            result = kInsufficientSpace;
        }
    }
    VXLIBSzListFree(paths);
    VXLIB_LOG("%s, err=%d", "CheckPackageSize", result == 0 ? 0 : -1);
    return result;
}

// The error number a failed reader or comparison set; one that set none still fails.
int Failure(int err, int fallback) {
    return err != 0 ? err : fallback;
}

int Analyze(int isNetworkInstall, PatchVersionInfo *patch) {
    int err = 0;
    if (UPDTGetPatchVersionInfo(gUpdater.updateDir, patch, &err) != 0) {
        return Failure(err, UPDT_ERR_PATCH_VERSION);
    }
    if (!SystemPartitionHasRoom(patch->extractSize)) {
        StoreMessage(kSystemVolumeText);
        return kInsufficientSpace;
    }
    SysVersionInfo sys{};
    if (UPDTGetSysVersionInfo("/", &sys, &err) != 0) {
        return Failure(err, UPDT_ERR_SYS_VERSION);
    }
    if (UPDTCheckUpgradeVersion(&sys, patch, isNetworkInstall, 0, &err) != 0) {
        return Failure(err, UPDT_ERR_BUILD_NOT_NEWER);
    }
    if (strncasecmp(sys.unique, patch->unique, 128) != 0) {
        VXLIB_LOG("Org Unique = [%s], New Unique=[%s]", sys.unique, patch->unique);
        return kUniqueMismatch;
    }
    if (sys.buildNumber <= UPDT_VOLUME_RULE_LAST_BUILD) {
        if (int r = CheckVolumeSpace(patch); r != 0) {
            return r;
        }
    }
    if (isNetworkInstall) {
        // In the installer the running system is not the installed one: compare with the
        // system on disk too, when there is one.
        char device[VEXO_SYS_DEVICE_PATH_MAX + 1] = "";
        DiskSysDevicePathGet(device, sizeof device);  // no device: the mount below fails
        if (MountSystemRoot(device) != 0) {
            VXLIB_LOG("fail to mount root partition at %s", UPDT_SYSTEM_ROOT_MOUNT);
            return kMountFailed;
        }
        SysVersionInfo installed{};
        if (UPDTGetSysVersionInfo(UPDT_SYSTEM_ROOT_MOUNT, &installed, &err) == 0 &&
            UPDTCheckUpgradeVersion(&installed, patch, 1, 1, &err) != 0) {
            return Failure(err, UPDT_ERR_BUILD_NOT_NEWER);
        }
    }
    return 0;
}

}  // namespace

extern "C" int CheckPackageSize(int isNetworkInstall, PatchVersionInfo *patch) {
    if (patch == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return UPDT_ERR_PATCH_VERSION;
    }
    std::memset(patch, 0, sizeof *patch);
    int result = Analyze(isNetworkInstall, patch);
    if (isNetworkInstall) {
        UnmountDir(UPDT_SYSTEM_ROOT_MOUNT);
    }
    return result;
}
