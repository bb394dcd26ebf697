/*
 * Reads single settings from a service's merged document. VEXOServiceCfgStringValueGet copies one
 * top-level string, and VEXOServiceCfgRunKeyGet calls it twice to turn "auto_start" and "pause"
 * into a run state.
 */
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "core/error.h"
#include "core/servicecfg.h"
#include "core/servicecfg_internal.h"

extern "C" {

int VEXOServiceCfgStringValueGet(const char *name, const char *key, char *buf, int size) {
    if (name == nullptr || key == nullptr || buf == nullptr || size <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    json_object *merged = VEXOServiceCfgRootObjectGetMerged(name);
    if (merged == nullptr) {
        return -1;
    }
    int result = 0;
    json_object *value = nullptr;
    // An absent key leaves `buf` untouched and returns 0. A key set to JSON null is found but is
    // no string, so it ends as ERR_BAD_FORMAT.
    if (json_object_object_get_ex(merged, key, &value)) {
        if (json_object_is_type(value, json_type_string)) {
            std::snprintf(buf, static_cast<size_t>(size), "%s", json_object_get_string(value));
            result = 1;
        } else {
            VXLIB_ERR_SET(ERR_BAD_FORMAT);
            result = -1;
        }
    }
    json_object_put(merged);
    return result;
}

int VEXOServiceCfgRunKeyGet(const char *name, int *state) {
    if (name == nullptr || state == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // Values are at most 5 characters; the larger buffers keep a longer one from being cut
    // down to a word it is not.
    char autoStart[8] = "";
    // Starts empty because an absent "pause" leaves it as it is, and an empty string does not
    // equal "yes".
    char pause[8] = "";
    int found = VEXOServiceCfgStringValueGet(name, "auto_start", autoStart, sizeof autoStart);
    if (found < 0) {
        return -1;
    }
    if (VEXOServiceCfgStringValueGet(name, "pause", pause, sizeof pause) < 0) {
        return -1;
    }
    // "pause" counts only beside "yes": yes with pause yes is paused, no with pause yes is
    // disabled. Case is ignored. Other words fail and leave `*state` unchanged.
    if (found == 1 && strcasecmp(autoStart, "yes") == 0) {
        *state = strcasecmp(pause, "yes") == 0 ? VEXO_SERVICE_PAUSED : VEXO_SERVICE_ENABLED;
    } else if (found == 1 && strcasecmp(autoStart, "no") == 0) {
        *state = VEXO_SERVICE_DISABLED;
    } else if (found == 1 && strcasecmp(autoStart, "pause") == 0) {
        *state = VEXO_SERVICE_PAUSED;
    } else {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    return 0;
}

}  // extern "C"
