/*
 * Reads and writes the string lists in a service's documents, with one table telling where each
 * list lives. VEXOServiceCfgConfigInfoGet walks the table and collects the chosen lists from the
 * merged document. VEXOServiceCfgConfigInfoSet finds a single row, changes that list in the row's
 * target document and stores the document again. Base documents are never written here.
 */
#include "core/error.h"
#include "core/servicecfg.h"
#include "core/servicecfg_internal.h"

namespace {

struct ListRow {
    int kind;
    const char *key;
    const char *in;  // enclosing object, null for the document itself
    int target;      // the document that keeps the list
};

// Row order is also the order in which VEXOServiceCfgConfigInfoGet appends the lists, whatever
// their order in the document.
constexpr ListRow kRows[] = {
    {VEXO_SERVICE_LIST_VOLUME, "volume", "required_resource", VEXO_SERVICE_CFG_OVERRIDE},
    {VEXO_SERVICE_LIST_SHARE, "share", "required_resource", VEXO_SERVICE_CFG_OVERRIDE},
    {VEXO_SERVICE_LIST_UPSTART, "upstart", "init_job_map", VEXO_SERVICE_CFG_OVERRIDE},
    {VEXO_SERVICE_LIST_SYSV, "sysv", "init_job_map", VEXO_SERVICE_CFG_OVERRIDE},
    {VEXO_SERVICE_LIST_REQUIRED, "required_vexoservice", nullptr, VEXO_SERVICE_CFG_OVERRIDE},
    {VEXO_SERVICE_LIST_CONFLICT, "conflict_vexoservice", nullptr, VEXO_SERVICE_CFG_OVERRIDE},
    {VEXO_SERVICE_LIST_FIREWALL, "firewall_section_map", nullptr, VEXO_SERVICE_CFG_OVERRIDE},
    {VEXO_SERVICE_LIST_CUSTOM, "custom", nullptr, VEXO_SERVICE_CFG_RUNTIME},
    {VEXO_SERVICE_LIST_REQUEST_SERVICE, "request_service", nullptr, VEXO_SERVICE_CFG_OVERRIDE},
};

// All nine kind bits, 0x01 to 0x100, set together. A new kind needs its bit here as well as a row
// above, or the getter rejects it.
constexpr int kAllKinds = 0x1FF;

const ListRow *RowOf(int kind) {
    for (const ListRow &row : kRows) {
        // An exact match, so a combination such as 0x03 finds no row and the setter refuses it.
        if (row.kind == kind) {
            return &row;
        }
    }
    return nullptr;
}

// Appends the strings of one list of `doc`; false on a malformed enclosing object or a failed
// append.
bool AppendList(json_object *doc, const ListRow &row, VXLIBSzList **list) {
    json_object *container = doc;
    if (row.in != nullptr) {
        if (!json_object_object_get_ex(doc, row.in, &container)) {
            return true;
        }
        if (!json_object_is_type(container, json_type_object)) {
            VXLIB_ERR_SET(ERR_BAD_FORMAT);
            return false;
        }
    }
    json_object *array = nullptr;
    // A list that is absent or not an array counts as empty, unlike an enclosing object of the
    // wrong type, which is an error.
    if (!json_object_object_get_ex(container, row.key, &array) ||
        !json_object_is_type(array, json_type_array)) {
        return true;
    }
    size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i) {
        json_object *item = json_object_array_get_idx(array, i);
        if (!json_object_is_type(item, json_type_string)) {
            continue;
        }
        const char *s = json_object_get_string(item);
        // The search covers everything in the caller's list, so a string found in two lists, or
        // present before the call, is added once.
        if (VXLIBSzListFind(*list, s) < 0 && VXLIBSzListPush(list, s) < 0) {
            return false;
        }
    }
    return true;
}

// A new array of the items of `list` (null: empty), or null.
json_object *ArrayOf(const VXLIBSzList *list) {
    json_object *array = json_object_new_array();
    if (array == nullptr) {
        return nullptr;
    }
    for (int i = 0; list != nullptr && i < list->count; ++i) {
        json_object *s = json_object_new_string(list->items[i]);
        // The array owns `s` only after a successful add; until then both have to be released.
        // json_object_put ignores a null `s`.
        if (s == nullptr || json_object_array_add(array, s) != 0) {
            json_object_put(s);
            json_object_put(array);
            return nullptr;
        }
    }
    return array;
}

}  // namespace

extern "C" {

int VEXOServiceCfgConfigInfoGet(const char *name, int kind, VXLIBSzList **list) {
    // Bits outside the mask are refused: 0x03 asks for volumes and shares, 0x200 is an error, and
    // so is 0.
    if (name == nullptr || list == nullptr || *list == nullptr || kind <= 0 ||
        (kind & ~kAllKinds) != 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    json_object *doc = VEXOServiceCfgRootObjectGetMerged(name);
    if (doc == nullptr) {
        return -1;
    }
    int result = 0;
    for (const ListRow &row : kRows) {
        if ((kind & row.kind) != 0 && !AppendList(doc, row, list)) {
            result = -1;
            break;
        }
    }
    json_object_put(doc);
    return result;
}

int VEXOServiceCfgConfigInfoSet(const char *name, int kind, const VXLIBSzList *list) {
    const ListRow *row = RowOf(kind);
    if (name == nullptr || row == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // Only the target document is loaded, not the merged one; otherwise saving would copy members
    // of the base into it.
    json_object *doc = VEXOServiceCfgRootObjectGet(name, row->target);
    if (doc == nullptr) {
        VXLIB_LOG("Failed to get json object for set service config info");
        return -1;
    }
    int result = -1;
    json_object *container = doc;
    // A missing enclosing object, or one of the wrong type, is replaced by a new empty one. Once
    // added it belongs to `doc`; only after a failed add must it be released here.
    if (row->in != nullptr && (!json_object_object_get_ex(doc, row->in, &container) ||
                               !json_object_is_type(container, json_type_object))) {
        container = json_object_new_object();
        if (container != nullptr && json_object_object_add(doc, row->in, container) != 0) {
            json_object_put(container);
            container = nullptr;
        }
    }
    // An empty array is stored rather than the key removed, so the merged document shows an empty
    // list instead of falling back to the base's list.
    json_object *array = container != nullptr ? ArrayOf(list) : nullptr;
    if (array == nullptr) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
    } else if (json_object_object_add(container, row->key, array) != 0) {
        json_object_put(array);
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
    } else {
        result = VEXOServiceCfgRootObjectSet(name, doc, row->target);
    }
    json_object_put(doc);
    return result;
}

}  // extern "C"
