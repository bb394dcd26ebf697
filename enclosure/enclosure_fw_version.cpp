// The firmware version check: which attached units run an expander firmware other than the one
// the update package carries for their model.
#include <cstdio>
#include <cstring>

#include "core/conf.h"
#include "core/error.h"
#include "core/file_key_value.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_fw.h"
#include "enclosure/enclosure_internal.h"

namespace {

// Sum of the target versions of the unit's expanders; false when a spec is missing.
bool TargetVersionOf(const ENC_INFO *enc, unsigned long long *sum) {
    *sum = 0;
    for (const ENC_EXPANDER_INFO *exp = enc->expanderInfoList; exp != nullptr; exp = exp->next) {
        ENC_EXPANDER_SPEC *spec = nullptr;
        if (VEXOEnclosureExpanderSpecGet(exp->expanderModelId, &spec) != 0) {
            VXLIB_LOG("Failed to get model spec: %d", exp->expanderModelId);
            return false;
        }
        *sum += spec->targetVersion;
        VEXOEnclosureExpanderSpecFree(spec);
    }
    return true;
}

}  // namespace

extern "C" {

int VEXOEnclosureExpanderFirmwareVersionGet(const char *name, unsigned long long *out) {
    if (name == nullptr || out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    char path[512];
    std::snprintf(path, sizeof path, "%s%s/%s", VEXO_SAS_EXPANDER_DIR, name, "product_rev");
    char rev[8];
    if (VEXOEnclosureFileContentGet(path, rev, sizeof rev) != 0) {
        return -1;
    }
    if (!vexoenc::ParseHex64(rev, out)) {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        VXLIB_LOG("Product revision of %s is not hexadecimal: %s", name, rev);
        return -1;
    }
    return 0;
}

int VEXOEnclosureFirmwareIsUpToDate(const ENC_INFO *enc, int *upToDate) {
    if (enc == nullptr || upToDate == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad parameter");
        return -1;
    }
    if (enc->handlerKind == 1) {
        *upToDate = 1;
        return 0;
    }
    if (enc->expanderInfoList == nullptr) {
        VXLIB_LOG("There's no expanderInfoList: %llu", enc->unique);
        return -1;
    }
    for (const ENC_EXPANDER_INFO *exp = enc->expanderInfoList; exp != nullptr; exp = exp->next) {
        unsigned long long running = 0;
        if (VEXOEnclosureExpanderFirmwareVersionGet(exp->name, &running) != 0) {
            VXLIB_LOG("Failed to get firmware version from sysfs %llx", exp->sasAddress);
            return -1;
        }
        ENC_EXPANDER_SPEC *spec = nullptr;
        if (VEXOEnclosureExpanderSpecGet(exp->expanderModelId, &spec) != 0) {
            VXLIB_LOG("Failed to get model spec: %d", exp->expanderModelId);
            return -1;
        }
        unsigned long long target = spec->targetVersion;
        VEXOEnclosureExpanderSpecFree(spec);
        // Any difference counts: a unit running newer firmware is brought to the package's.
        if (target != 0 && target != running) {
            *upToDate = 0;
            return 0;
        }
    }
    *upToDate = 1;
    return 0;
}

int VEXOEnclosureMaxGet(void) {
    char value[64];
    if (VXLIBFileGetKeyValue(VXLIB_CAPABILITY_FILE, "sas_enclosure_max", value, sizeof value, 0) <=
        0) {
        return 0;
    }
    int max = 0;
    return vexoenc::ParseInt(value, &max) ? max : 0;
}

int VEXOEnclosureFirmwareNeedUpdateListGet(ENC_FW_UPDATE_INFO **out) {
    if (out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad Parameter");
        return -1;
    }
    int limit = VEXOEnclosureMaxGet();
    if (limit <= 0) {
        return -1;
    }
    vexoenc::EncListOwner list;
    if (VEXOEnclosureListEnum(&list.p) != 0) {
        VXLIB_LOG("Failed to enum enclosure list");
        return -1;
    }
    vexoenc::FwInfoListOwner result;
    ENC_LIST *head = EncHeadGet(list.p);
    // The chain head and at most `limit` units behind it.
    int i = 0;
    for (ENC_LIST *cur = head; cur != nullptr && i <= limit;
         cur = EncListNextGet(list.p, cur, head), ++i) {
        const ENC_INFO *enc = cur->info;
        int upToDate = 1;
        if (VEXOEnclosureFirmwareIsUpToDate(enc, &upToDate) != 0) {
            VXLIB_LOG("Failed to check is firmware up to date: %llx", enc->unique);
            continue;
        }
        if (upToDate != 0) {
            continue;
        }
        ENC_FW_UPDATE_INFO *info = VEXOEnclosureFwInfoAlloc();
        if (info == nullptr) {
            VXLIB_LOG("Failed to init enc fw update info");
            continue;
        }
        if (!TargetVersionOf(enc, &info->fwTarVer)) {
            VEXOEnclosureFwInfoListFree(info);
            continue;
        }
        info->encID = i;
        info->unique = enc->unique;
        size_t nameLen = std::strlen(enc->modelName);
        std::snprintf(info->modelName, sizeof info->modelName, "%s",
                      nameLen > VEXO_ENC_VENDOR_PREFIX_LEN
                          ? enc->modelName + VEXO_ENC_VENDOR_PREFIX_LEN
                          : "");
        if (VEXOEnclosureFwRecordStateGet(info) != 0) {
            VXLIB_LOG("Failed to get record status");
        }
        VEXOEnclosureFwInfoListAppend(&result.p, info);
    }
    *out = result.p;
    result.p = nullptr;
    return 0;
}

}  // extern "C"
