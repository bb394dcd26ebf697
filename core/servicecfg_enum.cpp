#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/dir.h"
#include "core/error.h"
#include "core/owner.h"
#include "core/servicecfg.h"

namespace {

constexpr size_t kPathMax = 4096;
constexpr const char kSuffix[] = ".cfg";

// Puts a base document that fails validation aside, where the service manager no longer
// loads it and an administrator still finds it.
void MoveAside(const char *path, const char *name) {
    // The folder is made on first need; one that already exists is fine.
    if (mkdir(VEXO_SERVICE_CFG_ERROR_DIR, 0755) != 0 && errno != EEXIST) {
        VXLIB_LOG("Failed to mkdir [%s] errno=%d/%m", VEXO_SERVICE_CFG_ERROR_DIR, errno);
        return;
    }
    char target[kPathMax];
    int n = std::snprintf(target, sizeof target, "%s/%s", VEXO_SERVICE_CFG_ERROR_DIR, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof target) {
        return;
    }
    // rename replaces a file of the same name set aside earlier, so only the latest broken copy is
    // kept.
    if (rename(path, target) != 0) {
        VXLIB_LOG("Failed to move file [%s] to [%s] errno=%d/%m", path, target, errno);
    }
}

}  // namespace

extern "C" int VEXOServiceCfgEnum(VXLIBSzList **list) {
    if (list == nullptr || *list == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vxlib::SzListOwner names(VXLIBSzListAlloc(4096));
    if (!names) {
        return -1;
    }
    if (VXLIBFileEnumDir(VEXO_SERVICE_CFG_DIR, kSuffix, names.InOut(),
                         VXLIB_ENUM_FILES | VXLIB_MATCH_END) < 0) {
        VXLIB_LOG("Failed to list [%s] " VXLIB_ERR_FMT, VEXO_SERVICE_CFG_DIR, VXLIB_ERR_ARGS);
        return -1;
    }
    int result = 0;
    for (int i = 0; i < names->count; ++i) {
        const char *name = names->items[i];
        size_t len = std::strlen(name);
        if (len <= sizeof kSuffix - 1 || std::strcmp(name + len - (sizeof kSuffix - 1), kSuffix)) {
            continue;
        }
        char path[kPathMax];
        int n = std::snprintf(path, sizeof path, "%s/%s", VEXO_SERVICE_CFG_DIR, name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
            continue;
        }
        if (VEXOServiceCfgValidate(path) == 0) {
            if (VXLIBSzListPush(list, path) < 0) {
                result = -1;
                break;
            }
        } else if (VXLIBErrGet() == ERR_BAD_FORMAT) {
            MoveAside(path, name);
        } else {
            // Unreadable for now, or gone meanwhile: nothing is known against the document.
            VXLIB_LOG("Failed to validate service file [%s] " VXLIB_ERR_FMT, path, VXLIB_ERR_ARGS);
        }
    }
    return result;
}
