#include <cstring>

#include "core/error.h"
#include "core/owner.h"
#include "core/service.h"
#include "core/servicecfg.h"

extern "C" {

int VEXOServiceEnum(VXLIBSzList **list) {
    if (list == nullptr || *list == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vxlib::SzListOwner paths(VXLIBSzListAlloc(4096));
    if (!paths || VEXOServiceCfgEnum(paths.InOut()) != 0) {
        return -1;
    }
    int result = 0;
    for (int i = 0; i < paths->count; ++i) {
        const char *base = std::strrchr(paths->items[i], '/');
        base = base != nullptr ? base + 1 : paths->items[i];
        size_t len = std::strlen(base);
        const char *dot = std::strrchr(base, '.');
        if (dot != nullptr && std::strcmp(dot, ".cfg") == 0) {
            len = static_cast<size_t>(dot - base);
        }
        if (len == 0 || len > VEXO_SERVICE_NAME_MAX) {
            continue;
        }
        char name[VEXO_SERVICE_NAME_MAX + 1];
        std::memcpy(name, base, len);
        name[len] = '\0';
        if (VXLIBSzListPush(list, name) < 0) {
            result = -1;
            break;
        }
    }
    return result;
}

int VEXOServiceIsEnabled(const char *name) {
    if (name == nullptr) {
        VXLIB_LOG("Invaild Argument (%s)=[%d]\n", "NULL != name", 0);
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    int state = 0;
    if (VEXOServiceCfgRunKeyGet(name, &state) != 0) {
        return 0;
    }
    // A paused service still counts as enabled.
    return state == VEXO_SERVICE_ENABLED || state == VEXO_SERVICE_PAUSED ? 1 : 0;
}

int VEXOServiceIsPackage(const char *name) {
    if (name == nullptr) {
        VXLIB_LOG("Invaild Argument (%s)=[%d]\n", "NULL != name", 0);
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    char value[32] = "";
    return VEXOServiceCfgStringValueGet(name, "is_package", value, sizeof value) == 1 &&
                   std::strcmp(value, "yes") == 0
               ? 1
               : 0;
}

}  // extern "C"
