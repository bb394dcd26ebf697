// The firmware update record: per unit, how often an update was started and towards which
// target version. It survives reboots, so the system notices a unit that is updated to the same
// version again and again.
#include <unistd.h>

#include <cstdio>

#include "core/error.h"
#include "core/file_section.h"
#include "core/sz_hash.h"
#include "enclosure/enclosure_fw.h"
#include "enclosure/enclosure_internal.h"

namespace {

constexpr const char *kTimes = "update_times";
constexpr const char *kTotal = "update_times_total";
constexpr const char *kTarget = "update_target_version";

// Reads `key` of `hash` into `*out`; logs and fails like the record reader.
template <typename T, typename Parse>
bool ReadKey(const VXLIBSzHash *hash, const char *key, T *out, Parse parse) {
    const char *value = VXLIBSzHashGetValue(hash, key);
    if (value == nullptr) {
        VXLIB_LOG("Failed to get value of %s", key);
        return false;
    }
    if (!parse(value, out)) {
        VXLIB_LOG("Failed to covert %s to int", key);
        return false;
    }
    return true;
}

}  // namespace

namespace vexoenc {

bool PutSection(const char *path, const char *section, const VXLIBSzHash *hash) {
    int added = VXLIBFileAddSection(path, section, hash, nullptr);
    if (added < 0) {
        VXLIB_LOG("Failed to add section");
        return false;
    }
    if (added == 0 && VXLIBFileSetSection(path, section, nullptr, hash, nullptr) < 0) {
        VXLIB_LOG("Failed to set section");
        return false;
    }
    return true;
}

}  // namespace vexoenc

extern "C" {

int VEXOEnclosureFwRecordGet(const char *section, ENC_FW_RECORD_ENTRY *out) {
    if (section == nullptr || out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad Parameter");
        return -1;
    }
    *out = {};
    if (access(ENC_FW_UPDATE_RECORD, F_OK) != 0) {
        return 0;
    }
    vexoenc::HashOwner hash(VXLIBSzHashAlloc(0));
    if (hash.p == nullptr) {
        VXLIB_LOG("Failed to allocate hash" VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return -1;
    }
    int count = VXLIBFileGetSection(ENC_FW_UPDATE_RECORD, section, &hash.p);
    if (count < 0) {
        VXLIB_LOG("Failed to get section hash: %s", section);
        return -1;
    }
    if (count == 0) {
        return 0;
    }
    ENC_FW_RECORD_ENTRY entry{};
    if (!ReadKey(hash.p, kTimes, &entry.times, vexoenc::ParseInt) ||
        !ReadKey(hash.p, kTotal, &entry.total, vexoenc::ParseInt) ||
        !ReadKey(hash.p, kTarget, &entry.target, vexoenc::ParseHex64)) {
        return -1;
    }
    *out = entry;
    return 1;
}

int VEXOEnclosureFwRecordStateGet(ENC_FW_UPDATE_INFO *info) {
    if (info == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad Parameter");
        return -1;
    }
    const vexoenc::SectionName name(info->unique);
    const char *section = name.text;
    ENC_FW_RECORD_ENTRY entry;
    int found = VEXOEnclosureFwRecordGet(section, &entry);
    if (found < 0) {
        VXLIB_LOG("Failed to get enclosure firmware record info of %s", section);
        return -1;
    }
    info->recordState =
        found == 1 && entry.target == info->fwTarVer ? ENC_FW_RECORD_SAME : ENC_FW_RECORD_NONE;
    return 0;
}

int VEXOEnclosureFwRecordUpdate(const ENC_FW_UPDATE_INFO *info) {
    if (info == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad Parameter");
        return -1;
    }
    const vexoenc::SectionName name(info->unique);
    const char *section = name.text;
    ENC_FW_RECORD_ENTRY entry;
    if (VEXOEnclosureFwRecordGet(section, &entry) < 0) {
        VXLIB_LOG("Failed to get enclosure firmware record info");
        return -1;
    }
    entry.total += 1;
    if (entry.target == info->fwTarVer) {
        entry.times += 1;
    } else {
        entry.times = 1;
        entry.target = info->fwTarVer;
    }

    bool ok = false;
    vexoenc::HashOwner hash(VXLIBSzHashAlloc(0));
    if (hash.p == nullptr) {
        VXLIB_LOG("Failed to allocate hash" VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
    } else {
        char times[32];
        char total[32];
        char target[32];
        std::snprintf(times, sizeof times, "%d", entry.times);
        std::snprintf(total, sizeof total, "%d", entry.total);
        std::snprintf(target, sizeof target, "%llx", entry.target);
        const std::pair<const char *, const char *> values[] = {
            {kTimes, times}, {kTotal, total}, {kTarget, target}};
        ok = true;
        for (const auto &[key, value] : values) {
            if (VXLIBSzHashSetValue(&hash.p, key, value) < 0) {
                VXLIB_LOG("Set %s hash value fail", key);
                ok = false;
                break;
            }
        }
    }
    if (ok) {
        ok = vexoenc::PutSection(ENC_FW_UPDATE_RECORD, section, hash.p);
    }
    if (!ok) {
        VXLIB_LOG("Failed to set enclosure firmware record into file");
        return -1;
    }
    return 0;
}

}  // extern "C"
