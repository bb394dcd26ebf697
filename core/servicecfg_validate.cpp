/*
 * Decides whether a file may serve as a base document. VEXOServiceCfgValidate loads the file
 * through ReadObject and runs Check for each row of the schema table, stopping at the first
 * violation. Its error code matters to callers: VEXOServiceCfgEnum moves a file away on
 * ERR_BAD_FORMAT, so that code is kept for bad content and not used for files that cannot be read.
 */
#include <unistd.h>

#include <cerrno>

#include "core/error.h"
#include "core/servicecfg.h"
#include "core/servicecfg_internal.h"

namespace {

struct Rule {
    const char *key;
    const char *in;  // enclosing object, null for the document itself
    json_type type;
    bool required;
};

// The smallest document that passes is like
// `{"auto_start":"yes","init_job_map":{"upstart":["a"]}}`. Keys without a row are not looked at,
// and string contents are not checked: "auto_start" set to "maybe" passes here and fails later in
// VEXOServiceCfgRunKeyGet.
constexpr Rule kSchema[] = {
    {"service_name", nullptr, json_type_string, false},
    {"user_controllable", nullptr, json_type_string, false},
    {"support_one_click_enable", nullptr, json_type_string, false},
    {"auto_start", nullptr, json_type_string, true},
    {"volume", "required_resource", json_type_array, false},
    {"share", "required_resource", json_type_array, false},
    {"custom", "required_resource", json_type_array, false},
    {"init_job_map", nullptr, json_type_object, true},
    {"upstart", "init_job_map", json_type_array, true},
    {"sysv", "init_job_map", json_type_array, false},
    {"required_vexoservice", nullptr, json_type_array, false},
    {"conflict_vexoservice", nullptr, json_type_array, false},
    {"firewall_section_map", nullptr, json_type_array, false},
    {"status_hook", nullptr, json_type_string, false},
    {"start_hook", nullptr, json_type_string, false},
    {"stop_hook", nullptr, json_type_string, false},
    {"restart_hook", nullptr, json_type_string, false},
    {"reload_hook", nullptr, json_type_string, false},
    {"display_name", nullptr, json_type_string, false},
    {"skip_bootup_check", nullptr, json_type_string, false},
    {"request_service", nullptr, json_type_array, false},
    {"set_start_on_bootup", nullptr, json_type_string, false},
    {"set_stop_on_bootup", nullptr, json_type_string, false},
};

// Checks one rule; logs the violation and returns false.
bool Check(json_object *root, const Rule &rule) {
    json_object *container = root;
    if (rule.in != nullptr) {
        if (!json_object_object_get_ex(root, rule.in, &container)) {
            // Without the enclosing object its optional keys are simply absent, but a required key
            // in it makes the object required too.
            if (rule.required) {
                VXLIB_LOG("required object [%s] is not exist", rule.in);
                return false;
            }
            return true;
        }
        if (!json_object_is_type(container, json_type_object)) {
            VXLIB_LOG("[%s] is not a json type object", rule.in);
            return false;
        }
    }
    json_object *value = nullptr;
    if (!json_object_object_get_ex(container, rule.key, &value)) {
        if (rule.required) {
            VXLIB_LOG("required key [%s] not exist", rule.key);
            return false;
        }
        return true;
    }
    // A key holding JSON null is present but has no string, array or object type, so it fails here
    // even when the key is optional.
    if (!json_object_is_type(value, rule.type)) {
        VXLIB_LOG("[%s] json type is not correct", rule.key);
        return false;
    }
    // An optional list may be left out but not left empty: a document without "sysv" passes, one
    // with `"sysv": []` does not.
    if (rule.type == json_type_array && json_object_array_length(value) == 0) {
        VXLIB_LOG("[%s] json array is empty", rule.key);
        return false;
    }
    return true;
}

}  // namespace

extern "C" int VEXOServiceCfgValidate(const char *path) {
    if (path == nullptr) {
        VXLIB_LOG("Bad Parameters.");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // Tells a missing file from one without read permission before the content is judged.
    if (access(path, R_OK) != 0) {
        VXLIB_ERR_SET(errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_SYSTEM_CALL);
        return -1;
    }
    json_object *root = nullptr;
    switch (vexosvc::ReadObject(path, &root)) {
        case vexosvc::ReadResult::kOk:
            break;
        // The file can still disappear between the access check and the open in ReadObject.
        case vexosvc::ReadResult::kMissing:
            VXLIB_ERR_SET(ERR_FILE_NOT_FOUND);
            return -1;
        case vexosvc::ReadResult::kUnreadable:
            VXLIB_ERR_SET(ERR_SYSTEM_CALL);
            return -1;
        case vexosvc::ReadResult::kNotObject:
            VXLIB_LOG("[%s] is not a json format file.", path);
            VXLIB_ERR_SET(ERR_BAD_FORMAT);
            return -1;
    }
    int result = 0;
    for (const Rule &rule : kSchema) {
        if (!Check(root, rule)) {
            VXLIB_LOG("[%s] CheckFromat failed", path);
            VXLIB_ERR_SET(ERR_BAD_FORMAT);
            result = -1;
            break;
        }
    }
    // Reached after success and after a violation alike, so the parsed document is released once
    // on both ways.
    json_object_put(root);
    return result;
}
