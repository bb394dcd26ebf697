#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/error.h"
#include "core/file_io.h"
#include "core/fs.h"
#include "core/servicecfg.h"
#include "core/servicecfg_internal.h"

namespace vexosvc {

namespace {

constexpr size_t kNameFileMax = 255 - 4;  // the name and ".cfg" in one directory entry
// Far beyond any real document; a larger file is not read into memory (nor deleted as broken).
constexpr size_t kDocumentMax = 16u << 20;

}  // namespace

bool NameIsValid(const char *name) {
    if (name == nullptr) {
        VXLIB_LOG("Bad parameters");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return false;
    }
    std::string_view n(name);
    // The name becomes a single path component, so a "/" or a dot entry would lead out of the
    // document folder. The length is in bytes: 251 pass (251 + 4 = 255), 252 fail.
    if (n.empty() || n == "." || n == ".." || n.find('/') != std::string_view::npos ||
        n.size() > kNameFileMax) {
        VXLIB_LOG("Invalid service name [%.*s]", 64, name);
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return false;
    }
    return true;
}

bool DocumentPath(const char *name, int type, char *buf, size_t size) {
    const char *dir = nullptr;
    switch (type) {
        case VEXO_SERVICE_CFG_BASE:
            dir = VEXO_SERVICE_CFG_DIR;
            break;
        case VEXO_SERVICE_CFG_OVERRIDE:
            dir = VEXO_SERVICE_CFG_OVERRIDE_DIR;
            break;
        case VEXO_SERVICE_CFG_RUNTIME:
            dir = VEXO_SERVICE_CFG_RUNTIME_DIR;
            break;
        default:
            VXLIB_ERR_SET(ERR_BAD_PARAMETER);
            return false;
    }
    int n = std::snprintf(buf, size, "%s/%s.cfg", dir, name);
    // snprintf returns the length the whole path needs, so a result of `size` or more means the
    // path was cut and would name a different file.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return false;
    }
    return true;
}

ReadResult ReadObject(const char *path, json_object **object) {
    vxlib::Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return errno == ENOENT ? ReadResult::kMissing : ReadResult::kUnreadable;
    }
    std::string text;
    if (!vxlib::ReadAll(fd.Get(), &text, kDocumentMax)) {
        return ReadResult::kUnreadable;
    }
    const size_t used = text.size();
    ReadResult result = ReadResult::kNotObject;
    json_tokener *tok = json_tokener_new();
    if (tok != nullptr && used > 0 && std::memchr(text.data(), '\0', used) == nullptr) {
        json_object *parsed = json_tokener_parse_ex(tok, text.data(), static_cast<int>(used));
        size_t end = json_tokener_get_parse_end(tok);
        bool onlyBlanksAfter = true;
        for (size_t i = end; i < used; ++i) {
            onlyBlanksAfter = onlyBlanksAfter && std::strchr(" \t\r\n", text[i]) != nullptr;
        }
        if (parsed != nullptr && json_tokener_get_error(tok) == json_tokener_success &&
            onlyBlanksAfter && json_object_is_type(parsed, json_type_object)) {
            *object = parsed;
            result = ReadResult::kOk;
        } else {
            json_object_put(parsed);
        }
    }
    if (tok != nullptr) {
        json_tokener_free(tok);
    }
    return result;
}

}  // namespace vexosvc

namespace {

using vexosvc::ReadResult;

constexpr size_t kPathMax = 4096;

json_object *NewEmptyObject(const char *name) {
    json_object *o = json_object_new_object();
    if (o == nullptr) {
        VXLIB_LOG("Failed to create json object for service [%s]", name);
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
    }
    return o;
}

// Writes `object` to a new file beside `path` and renames it over `path`, so that readers see
// either the old or the new document and a failure leaves the old one in place.
int ReplaceDocument(const char *path, json_object *object) {
    vxlib::FileReplace tmp;
    if (!tmp.Create(path, vxlib::FileReplace::kCreatedMode)) {
        VXLIB_LOG("Failed to create temporary file [%s.XXXXXX]. errno=%m", path);
        return -1;
    }
    const char *text = json_object_to_json_string_ext(
        object, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
    // The mode is set by hand: a failure to set it is only logged, the document still goes in.
    if (text != nullptr && fchmod(tmp.Get(), 0644) != 0) {
        VXLIB_LOG("Fail to chmod [%s]. errno=%m", path);
    }
    if (text == nullptr || !tmp.Write(text) || !tmp.Write("\n") || !tmp.Commit()) {
        if (tmp.Failed() == vxlib::FileReplace::kRename) {
            VXLIB_LOG("Failed to rename [%s] to [%s]. errno=%m", tmp.TempPath(), path);
            VXLIB_ERR_SET(ERR_RENAME_FAILED);
        } else {
            VXLIB_LOG("Failed to write [%s]. errno=%m", tmp.TempPath());
            VXLIB_ERR_SET(ERR_WRITE_FAILED);
        }
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" {

json_object *VEXOServiceCfgRootObjectGet(const char *name, int type) {
    if (!vexosvc::NameIsValid(name)) {
        return nullptr;
    }
    char path[kPathMax];
    if (!vexosvc::DocumentPath(name, type, path, sizeof path)) {
        VXLIB_LOG("Fail to get config for service [%s]", name);
        return nullptr;
    }
    // Only base documents go through the schema. VEXOServiceCfgValidate has set the error code
    // when it fails, so none is set here.
    if (type == VEXO_SERVICE_CFG_BASE) {
        if (access(path, F_OK) != 0) {
            VXLIB_LOG("service config for service [%s] is not exist", name);
            VXLIB_ERR_SET(ERR_FILE_NOT_FOUND);
            return nullptr;
        }
        if (VEXOServiceCfgValidate(path) != 0) {
            VXLIB_LOG("Failed to validate service file [%s]", path);
            return nullptr;
        }
    }
    json_object *object = nullptr;
    switch (vexosvc::ReadObject(path, &object)) {
        case ReadResult::kOk:
            return object;
        case ReadResult::kMissing:
            // An empty object lets the merge treat a missing document as one without changes, and
            // lets a setter fill it and create the file. A base document gets here only if it
            // vanished after the checks above.
            if (type != VEXO_SERVICE_CFG_BASE) {
                return NewEmptyObject(name);
            }
            VXLIB_LOG("service config for service [%s] is not exist", name);
            VXLIB_ERR_SET(ERR_FILE_NOT_FOUND);
            return nullptr;
        case ReadResult::kUnreadable:
            // Not the document's fault: it stays where it is.
            VXLIB_LOG("Failed to read service config [%s]. errno=%m", path);
            VXLIB_ERR_SET(ERR_SYSTEM_CALL);
            return nullptr;
        case ReadResult::kNotObject:
            break;
    }
    // Only kNotObject reaches this point. A broken base document is left in place, while an
    // override or run-time document is removed, so the next call reads it as missing and succeeds.
    VXLIB_ERR_SET(ERR_BAD_FORMAT);
    if (type == VEXO_SERVICE_CFG_BASE) {
        VXLIB_LOG("Incorrect object format on service [%s]", name);
    } else {
        VXLIB_LOG("Incorrect object format on service [%s] type [%d] config, remove file [%s]",
                  name, type, path);
        unlink(path);
    }
    return nullptr;
}

json_object *VEXOServiceCfgRootObjectGetMerged(const char *name) {
    json_object *merged = VEXOServiceCfgRootObjectGet(name, VEXO_SERVICE_CFG_BASE);
    if (merged == nullptr) {
        return nullptr;
    }
    // The order matters: the run-time document comes last and wins over the override. Only
    // top-level members are compared, so an "init_job_map" in the override replaces the whole
    // object of the base, not single lists in it.
    for (int type : {VEXO_SERVICE_CFG_OVERRIDE, VEXO_SERVICE_CFG_RUNTIME}) {
        json_object *later = VEXOServiceCfgRootObjectGet(name, type);
        if (later == nullptr) {
            json_object_put(merged);
            return nullptr;
        }
        json_object_object_foreach(later, key, value) {
            // The add takes over one reference, but `value` still belongs to `later`, hence the
            // json_object_get. When the add fails, that extra reference stays here and has to be
            // released.
            if (json_object_object_add(merged, key, json_object_get(value)) != 0) {
                json_object_put(value);
                json_object_put(later);
                json_object_put(merged);
                VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
                return nullptr;
            }
        }
        json_object_put(later);
    }
    return merged;
}

int VEXOServiceCfgRootObjectSet(const char *name, json_object *object, int type) {
    if (!vexosvc::NameIsValid(name)) {
        return -1;
    }
    if (object == nullptr || !json_object_is_type(object, json_type_object)) {
        VXLIB_LOG("Bad parameters");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    char path[kPathMax];
    if (!vexosvc::DocumentPath(name, type, path, sizeof path)) {
        VXLIB_LOG("Fail to get config for service [%s]", name);
        return -1;
    }
    char dir[kPathMax];
    std::memcpy(dir, path, sizeof dir);
    char *slash = std::strrchr(dir, '/');
    if (slash == nullptr || slash == dir) {
        VXLIB_LOG("faild to get dir path [%s]", path);
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    *slash = '\0';
    // ReplaceDocument creates a file but no folders, so the document's folder has to exist before
    // it runs. One that is already there is no error.
    if (VEXOFSMkdirP(dir, nullptr, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
        VXLIB_LOG("VEXOFSMkdirP(%s) failed. " VXLIB_ERR_FMT " (%m)", dir, VXLIB_ERR_ARGS);
        return -1;
    }
    return ReplaceDocument(path, object);
}

}  // extern "C"
