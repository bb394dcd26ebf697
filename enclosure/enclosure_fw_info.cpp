// Lists of units that need (or failed) a firmware update: the in-memory list, its section form,
// the fail list of the current update run and the need-update snapshot.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/file_io.h"
#include "core/file_section.h"
#include "core/sz_hash.h"
#include "core/sz_list.h"
#include "enclosure/enclosure_fw.h"
#include "enclosure/enclosure_internal.h"

namespace {

// Converts records of units between a linked list in memory and section files, one section per
// unit. Reading goes from a file's section names through one record per section to an appended
// list. Writing goes from a record to a hash that is stored under the unit's address. The fail
// list and the need-update snapshot share this form, so a key added to the writer needs its
// counterpart in the reader. Lists are built in local owners and handed over by Release() on
// success, so an early return frees what was built so far.
bool SetValue(VXLIBSzHash **hash, const char *key, const char *value, const char *failure) {
    if (VXLIBSzHashSetValue(hash, key, value) < 0) {
        VXLIB_LOG("%s", failure);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// calloc zeroes the whole record, which makes the model name and reason empty strings. The state
// needs its own assignment because zero already means ENC_FW_RECORD_NONE.
ENC_FW_UPDATE_INFO *VEXOEnclosureFwInfoAlloc(void) {
    auto *info = static_cast<ENC_FW_UPDATE_INFO *>(std::calloc(1, sizeof(ENC_FW_UPDATE_INFO)));
    if (info == nullptr) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    info->recordState = ENC_FW_RECORD_UNKNOWN;
    info->next = nullptr;
    return info;
}

int VEXOEnclosureFwInfoListAppend(ENC_FW_UPDATE_INFO **head, ENC_FW_UPDATE_INFO *info) {
    if (head == nullptr || info == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad parameter");
        return -1;
    }
    // `link` points at the pointer to be changed, first the head and then each next field, so an
    // empty list needs no special case. The next field of `info` is left as it is: a chain is
    // appended whole, and a record already in the list would close a loop.
    ENC_FW_UPDATE_INFO **link = head;
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = info;
    return 0;
}

void VEXOEnclosureFwInfoListFree(ENC_FW_UPDATE_INFO *head) {
    while (head != nullptr) {
        // The successor is read before the free, as the record must not be touched afterwards.
        ENC_FW_UPDATE_INFO *next = head->next;
        std::free(head);
        head = next;
    }
}

// Only unlinks the record and does not free it, so the caller owns it afterwards. An empty list is
// rejected with -1, while a record missing from a non-empty list returns 0.
int VEXOEnclosureFwInfoListRemove(ENC_FW_UPDATE_INFO **head, ENC_FW_UPDATE_INFO *info) {
    if (head == nullptr || *head == nullptr || info == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Error parameter for VEXOEnclosureListRemove()");
        return -1;
    }
    for (ENC_FW_UPDATE_INFO **link = head; *link != nullptr; link = &(*link)->next) {
        if (*link == info) {
            *link = info->next;
            info->next = nullptr;
            break;
        }
    }
    return 0;
}

// Moves the records one by one from the front of the list to the front of `reversed`: A, B, C
// becomes A, then B, A, then C, B, A. No record is allocated or copied, so pointers to records
// stay valid. An empty list is an error here, so callers must check for it first.
int VEXOEnclosureFwInfoListReverse(ENC_FW_UPDATE_INFO **head) {
    if (head == nullptr || *head == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad Parameter");
        return -1;
    }
    ENC_FW_UPDATE_INFO *reversed = nullptr;
    while (*head != nullptr) {
        ENC_FW_UPDATE_INFO *item = *head;
        *head = item->next;
        item->next = reversed;
        reversed = item;
    }
    *head = reversed;
    return 0;
}

VXLIBSzHash *VEXOEnclosureFwInfoToHash(const ENC_FW_UPDATE_INFO *info) {
    if (info == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad parameter");
        return nullptr;
    }
    vxlib::SzHashOwner hash(VXLIBSzHashAlloc(0));
    if (!hash) {
        VXLIB_LOG("Failed to allocate hash");
        return nullptr;
    }
    char value[32];
    std::snprintf(value, sizeof value, "%d", info->encID);
    if (!SetValue(hash.InOut(), "encID", value, "Set encID hash value fail")) {
        return nullptr;
    }
    char model[sizeof info->modelName];
    std::snprintf(model, sizeof model, "%s", info->modelName);
    if (VXLIBSzHashSetValue(hash.InOut(), "modelName", model) < 0) {
        VXLIB_LOG("Set model name hash value fail");
        return nullptr;
    }
    std::snprintf(value, sizeof value, "%llx", info->fwTarVer);
    if (VXLIBSzHashSetValue(hash.InOut(), "fwTarVer", value) < 0) {
        VXLIB_LOG("Set %s hash value fail", "fwTarVer");
        return nullptr;
    }
    std::snprintf(value, sizeof value, "%d", info->recordState);
    if (VXLIBSzHashSetValue(hash.InOut(), "recordState", value) < 0) {
        VXLIB_LOG("Set %s hash value fail", "recordState");
        return nullptr;
    }
    char reason[sizeof info->reason];
    std::snprintf(reason, sizeof reason, "%s", info->reason);
    if (reason[0] != '\0' && VXLIBSzHashSetValue(hash.InOut(), "reason", reason) < 0) {
        VXLIB_LOG("Set %s hash value fail", "reason");
        return nullptr;
    }
    return hash.Release();
}

ENC_FW_UPDATE_INFO *VEXOEnclosureFwInfoFromSection(const char *name, const char *file) {
    if (name == nullptr || file == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad parameter");
        return nullptr;
    }
    if (access(file, F_OK) != 0) {
        VXLIB_ERR_SET(ERR_FILE_NOT_FOUND);
        VXLIB_LOG("File not existed: %s", file);
        return nullptr;
    }
    vxlib::SzHashOwner hash(VXLIBSzHashAlloc(0));
    if (!hash) {
        VXLIB_LOG("Failed to allocate hash");
        return nullptr;
    }
    if (VXLIBFileGetSection(file, name, hash.InOut()) < 0) {
        VXLIB_LOG("Failed to get section hash: %s", name);
        return nullptr;
    }
    vexoenc::FwInfoListOwner info(VEXOEnclosureFwInfoAlloc());
    if (!info) {
        VXLIB_LOG("Failed to init enc fw update info");
        return nullptr;
    }
    if (!vexoenc::ParseHex64(name, &info->unique)) {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        VXLIB_LOG("Section name %s is not an address", name);
        return nullptr;
    }
    static const char *const kKeys[] = {"encID", "modelName", "fwTarVer", "recordState"};
    for (const char *key : kKeys) {
        const char *value = VXLIBSzHashGetValue(hash.Get(), key);
        if (value == nullptr) {
            VXLIB_ERR_SET(ERR_KEY_NOT_FOUND);
            VXLIB_LOG("Failed to get value of %s", key);
            return nullptr;
        }
        bool ok = true;
        if (key == kKeys[0]) {
            ok = vexoenc::ParseInt(value, &info->encID);
        } else if (key == kKeys[1]) {
            std::snprintf(info->modelName, sizeof info->modelName, "%s", value);
        } else if (key == kKeys[2]) {
            ok = vexoenc::ParseHex64(value, &info->fwTarVer);
        } else {
            ok = vexoenc::ParseInt(value, &info->recordState);
        }
        if (!ok) {
            VXLIB_ERR_SET(ERR_BAD_FORMAT);
            VXLIB_LOG("Failed to covert %s to int", key);
            return nullptr;
        }
    }
    if (const char *reason = VXLIBSzHashGetValue(hash.Get(), "reason")) {
        std::snprintf(info->reason, sizeof info->reason, "%s", reason);
    }
    return info.Release();
}

int VEXOEnclosureFwInfoListRead(ENC_FW_UPDATE_INFO **out, const char *file) {
    if (out == nullptr || file == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad Parameter");
        return -1;
    }
    *out = nullptr;
    if (access(file, F_OK) != 0) {
        return 0;
    }
    vxlib::SzListOwner names(VXLIBSzListAlloc(0));
    if (!names) {
        VXLIB_LOG("ERR_OUT_OF_MEMORY");
        return -1;
    }
    if (VXLIBFileEnumSection(file, names.InOut()) < 0) {
        VXLIB_LOG("Failed to enum sections from %s", file);
        return -1;
    }
    vexoenc::FwInfoListOwner list;
    for (int i = 0; i < names->count; ++i) {
        if (ENC_FW_UPDATE_INFO *info =
                VEXOEnclosureFwInfoFromSection(VXLIBSzListGet(names.Get(), i), file)) {
            VEXOEnclosureFwInfoListAppend(list.InOut(), info);
        }
    }
    *out = list.Release();
    return 0;
}

int VEXOEnclosureFwFailListGet(ENC_FW_UPDATE_INFO **out) {
    return VEXOEnclosureFwInfoListRead(out, ENC_FW_FAIL_LIST);
}

int VEXOEnclosureFwFailListExist(void) {
    return access(ENC_FW_FAIL_LIST, F_OK) == 0 ? 1 : 0;
}

int VEXOEnclosureFwFailedListGet(ENC_FW_UPDATE_INFO **out) {
    vexoenc::FwInfoListOwner list;
    if (VEXOEnclosureFwFailListGet(list.InOut()) != 0) {
        return -1;
    }
    ENC_FW_UPDATE_INFO *item = list.Get();
    while (item != nullptr) {
        ENC_FW_UPDATE_INFO *next = item->next;
        if (item->recordState != ENC_FW_RECORD_FAILED) {
            if (VEXOEnclosureFwInfoListRemove(list.InOut(), item) != 0) {
                VXLIB_LOG("Failed to remove info from enc fw info list");
                return -1;
            }
            std::free(item);
        }
        item = next;
    }
    *out = list.Release();
    return 0;
}

int VEXOEnclosureFwNeedUpdateListRead(ENC_FW_UPDATE_INFO **out) {
    return VEXOEnclosureFwInfoListRead(out, ENC_FW_NEED_UPDATE_LIST);
}

int VEXOEnclosureRunDirCreate(void) {
    if (vexoenc::MakeFolder(VEXO_SAS_RUN_DIR)) {
        return 0;
    }
    VXLIB_ERR_SET(ERR_MKDIR_FAILED);
    VXLIB_LOG("Fail to mkdir %s. err=%m", VEXO_SAS_RUN_DIR);
    return -1;
}

int VEXOEnclosureFwNeedUpdateListWrite(void) {
    if (VEXOEnclosureRunDirCreate() != 0) {
        return -1;
    }
    char temp[128];
    std::snprintf(temp, sizeof temp, "%s.%4d", ENC_FW_NEED_UPDATE_LIST, static_cast<int>(getpid()));
    // A file of that name left by an earlier process of the same id is not reused.
    vxlib::FileReplace snapshot;
    if (!snapshot.Create(ENC_FW_NEED_UPDATE_LIST, 0644, temp)) {
        VXLIB_LOG("Fail to touch %s", temp);
        return -1;
    }
    vexoenc::FwInfoListOwner list;
    if (VEXOEnclosureFirmwareNeedUpdateListGet(list.Out()) != 0) {
        VXLIB_LOG("Failed to get list of enclosure needed to be update");
        return -1;
    }
    // The sections go in by name: a unit listed twice (a duplicate address) is written once.
    for (const ENC_FW_UPDATE_INFO *info = list.Get(); info != nullptr; info = info->next) {
        vxlib::SzHashOwner hash(VEXOEnclosureFwInfoToHash(info));
        if (!hash) {
            VXLIB_LOG("Failed to convert ENC_FW_UPDATE_INFO to hash");
            continue;
        }
        if (VXLIBFileAddSection(temp, vexoenc::SectionName(info->unique).text, hash.Get(),
                                nullptr) < 0) {
            VXLIB_LOG("Failed to add section");
            return -1;
        }
    }
    // The snapshot is replaced whole: flushed before it takes the place of the old one.
    if (!snapshot.Commit()) {
        VXLIB_ERR_SET(ERR_RENAME_FAILED);
        VXLIB_LOG("Fail to rename %s to %s", temp, ENC_FW_NEED_UPDATE_LIST);
        return -1;
    }
    return 0;
}

}  // extern "C"
