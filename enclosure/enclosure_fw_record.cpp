// The firmware update record: per unit, how often an update was started and towards which
// target version. It survives reboots, so the system notices a unit that is updated to the same
// version again and again.
#include <unistd.h>

#include <cstdio>
#include <initializer_list>
#include <utility>

#include "core/error.h"
#include "core/file_section.h"
#include "core/sz_hash.h"
#include "enclosure/enclosure_fw.h"
#include "enclosure/enclosure_internal.h"

namespace {

// Keeps one section per unit in the record file, holding the attempt counts and the progress of
// the images sent. An attempt starts with VEXOEnclosureFwRecordUpdate, which counts it and clears
// the progress. The running version is noted next, then each image as it goes out, and a later
// check may add the reset mark. The progress setters read the section, change their keys and write
// it back. The count must come first: a section holding only progress keys lacks the counts, and
// VEXOEnclosureFwRecordGet fails on it.
constexpr const char *kTimes = "update_times";
constexpr const char *kTotal = "update_times_total";
constexpr const char *kTarget = "update_target_version";
constexpr const char *kImagesTarget = "update_images_target";
constexpr const char *kImagesSent = "update_images_sent";
constexpr const char *kImagesComplete = "update_images_complete";
constexpr const char *kReset = "update_reset";
constexpr const char *kRunning = "update_running_version";

// Reads `key` of `hash` into `*out`; logs and fails like the record reader.
template <typename T, typename Parse>
bool ReadKey(const VXLIBSzHash *hash, const char *key, T *out, Parse parse) {
    const char *value = VXLIBSzHashGetValue(hash, key);
    if (value == nullptr) {
        VXLIB_LOG("Failed to get value of %s", key);
        return false;
    }
    // The parser passed in fixes the number base, and it must match how the key is written:
    // ParseInt for counts and flags, ParseHex64 for versions.
    if (!parse(value, out)) {
        VXLIB_LOG("Failed to covert %s to int", key);
        return false;
    }
    return true;
}

// The unit's record section as a hash (empty when not on record); false on failure.
bool ReadSection(const char *section, vxlib::SzHashOwner *hash) {
    hash->Reset(VXLIBSzHashAlloc(0));
    if (!*hash) {
        VXLIB_LOG("Failed to allocate hash" VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return false;
    }
    if (access(ENC_FW_UPDATE_RECORD, F_OK) != 0) {
        return true;
    }
    if (VXLIBFileGetSection(ENC_FW_UPDATE_RECORD, section, hash->InOut()) < 0) {
        VXLIB_LOG("Failed to get section hash: %s", section);
        return false;
    }
    return true;
}

// Sets `values` in the unit's record section, keeping its other keys.
bool SetKeys(const char *section,
             std::initializer_list<std::pair<const char *, const char *>> values) {
    vxlib::SzHashOwner hash;
    if (!ReadSection(section, &hash)) {
        return false;
    }
    for (const auto &[key, value] : values) {
        if (VXLIBSzHashSetValue(hash.InOut(), key, value) < 0) {
            VXLIB_LOG("Set %s hash value fail", key);
            return false;
        }
    }
    if (!vexoenc::PutSection(ENC_FW_UPDATE_RECORD, section, hash.Get())) {
        VXLIB_LOG("Failed to set enclosure firmware record into file");
        return false;
    }
    return true;
}

}  // namespace

namespace vexoenc {

// Adds the section, or sets it when it exists already. A result of 0 from the add is taken to mean
// that the section is there, and only then is the second call made. A negative result from either
// call is a failure.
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
    vxlib::SzHashOwner hash(VXLIBSzHashAlloc(0));
    if (!hash) {
        VXLIB_LOG("Failed to allocate hash" VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return -1;
    }
    int count = VXLIBFileGetSection(ENC_FW_UPDATE_RECORD, section, hash.InOut());
    if (count < 0) {
        VXLIB_LOG("Failed to get section hash: %s", section);
        return -1;
    }
    if (count == 0) {
        return 0;
    }
    ENC_FW_RECORD_ENTRY entry{};
    if (!ReadKey(hash.Get(), kTimes, &entry.times, vexoenc::ParseInt) ||
        !ReadKey(hash.Get(), kTotal, &entry.total, vexoenc::ParseInt) ||
        !ReadKey(hash.Get(), kTarget, &entry.target, vexoenc::ParseHex64)) {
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
    // The `found` test matters because an absent entry has target 0, which would otherwise match a
    // unit whose fwTarVer is 0. On a failed lookup the function has already returned and
    // recordState keeps its earlier value.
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
    vxlib::SzHashOwner hash(VXLIBSzHashAlloc(0));
    if (!hash) {
        VXLIB_LOG("Failed to allocate hash" VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
    } else {
        char times[32];
        char total[32];
        char target[32];
        std::snprintf(times, sizeof times, "%d", entry.times);
        std::snprintf(total, sizeof total, "%d", entry.total);
        std::snprintf(target, sizeof target, "%llx", entry.target);
        // A new attempt: no image of it has gone out yet.
        const std::pair<const char *, const char *> values[] = {
            {kTimes, times},   {kTotal, total},        {kTarget, target}, {kImagesTarget, target},
            {kImagesSent, ""}, {kImagesComplete, "0"}, {kReset, "0"}};
        ok = true;
        for (const auto &[key, value] : values) {
            if (VXLIBSzHashSetValue(hash.InOut(), key, value) < 0) {
                VXLIB_LOG("Set %s hash value fail", key);
                ok = false;
                break;
            }
        }
    }
    if (ok) {
        ok = vexoenc::PutSection(ENC_FW_UPDATE_RECORD, section, hash.Get());
    }
    if (!ok) {
        VXLIB_LOG("Failed to set enclosure firmware record into file");
        return -1;
    }
    return 0;
}

int VEXOEnclosureFwImageProgressGet(unsigned long long unique, ENC_FW_IMAGE_PROGRESS *out) {
    if (out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad Parameter");
        return -1;
    }
    *out = {};
    const vexoenc::SectionName name(unique);
    vxlib::SzHashOwner hash;
    if (!ReadSection(name.text, &hash)) {
        VXLIB_LOG("Failed to get enclosure firmware record info of %s", name.text);
        return -1;
    }
    // A section an older updater wrote has no progress: only the revision tells.
    if (VXLIBSzHashGetValue(hash.Get(), kImagesTarget) == nullptr) {
        return 0;
    }
    ENC_FW_IMAGE_PROGRESS p{};
    const char *sent = VXLIBSzHashGetValue(hash.Get(), kImagesSent);
    if (!ReadKey(hash.Get(), kImagesTarget, &p.target, vexoenc::ParseHex64) ||
        !ReadKey(hash.Get(), kImagesComplete, &p.complete, vexoenc::ParseInt) ||
        !ReadKey(hash.Get(), kReset, &p.reset, vexoenc::ParseInt) || sent == nullptr) {
        if (sent == nullptr) {
            VXLIB_LOG("Failed to get value of %s", kImagesSent);
        }
        VXLIB_LOG("Failed to get enclosure firmware record info of %s", name.text);
        return -1;
    }
    std::snprintf(p.sent, sizeof p.sent, "%s", sent);
    const char *running = VXLIBSzHashGetValue(hash.Get(), kRunning);
    p.runningKnown = running != nullptr && vexoenc::ParseHex64(running, &p.running) ? 1 : 0;
    p.known = 1;
    *out = p;
    return 1;
}

int VEXOEnclosureFwImageSent(unsigned long long unique, unsigned long long expander, int bufferId,
                             int complete) {
    ENC_FW_IMAGE_PROGRESS p;
    // Only a negative result stops here. With no progress on record, `p` is zeroed and the list
    // starts empty.
    if (VEXOEnclosureFwImageProgressGet(unique, &p) < 0) {
        return -1;
    }
    char sent[sizeof p.sent];
    // A space goes in front of each word but the first. Sending image 0 and then image 1 to
    // expander 0x5000 gives "5000:0" and then "5000:0 5000:1".
    int n = std::snprintf(sent, sizeof sent, "%s%s%llx:%d", p.sent, p.sent[0] != '\0' ? " " : "",
                          expander, bufferId);
    // snprintf returns the full length without the terminator, so 511 characters fit and 512 are
    // refused. With 16-digit addresses and one-digit buffer IDs, 26 words take 18 + 25 * 19 = 493
    // characters, and a 27th would make 512. A list that is too long is not written, so the stored
    // progress stays as it was.
    if (n < 0 || static_cast<size_t>(n) >= sizeof sent) {
        VXLIB_ERR_SET(ERR_BUFFER_TOO_SMALL);
        VXLIB_LOG("Image list of %llx is too long", unique);
        return -1;
    }
    const vexoenc::SectionName name(unique);
    // The list and the complete flag go out in one write, so they are updated together. Passing 0
    // for `complete` also clears a flag set earlier.
    return SetKeys(name.text, {{kImagesSent, sent}, {kImagesComplete, complete != 0 ? "1" : "0"}})
               ? 0
               : -1;
}

// Call this after VEXOEnclosureFwRecordUpdate and before the first image is sent, so that the
// value describes the unit as it was before the update.
int VEXOEnclosureFwImageRunningSet(unsigned long long unique, unsigned long long running) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", running);
    const vexoenc::SectionName name(unique);
    return SetKeys(name.text, {{kRunning, text}}) ? 0 : -1;
}

// Sets the mark without checking that the attempt is complete, which is up to the caller. The mark
// lasts until the next VEXOEnclosureFwRecordUpdate writes it back to 0.
int VEXOEnclosureFwImageResetSeen(unsigned long long unique) {
    const vexoenc::SectionName name(unique);
    return SetKeys(name.text, {{kReset, "1"}}) ? 0 : -1;
}

}  // extern "C"
