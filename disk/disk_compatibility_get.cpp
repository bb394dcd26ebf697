// Whether a drive is supported by a release: the database file of the drive's container, its
// model and firmware entry, and the release timeline of that entry.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/conf.h"
#include "core/critical_section.h"
#include "core/error.h"
#include "core/file_key_value.h"
#include "core/str.h"
#include "disk/disk.h"
#include "disk/disk_compatibility_internal.h"

namespace {

// Works out whether a drive is supported by a release. DiskCompatibilityGetCurrent reads the
// release numbers from the version file and passes them to DiskCompatibilityGet, which collects
// the drive's vendor, model and firmware and has DiskCompatibilityDBPath choose the database file.
// DatabaseAnswer then narrows that file down to a model entry and a firmware entry, and Timeline
// picks the interval the release falls in. A failed lookup on the way is logged and gives
// DISK_COMPAT_NO_ANSWER, whereas a model absent from a loaded database counts as unverified.
constexpr const char *kVersionFile = "/etc.defaults/VERSION";
constexpr const char *kModelKey = "upnpmodelname";

// A boundary or a release: a decimal number (fraction and exponent allowed), read in single
// precision as the database's authors compare them.
bool ParseFloat(const char *text, float *out) {
    // strtof also reads hexadecimal floats, so "0x10" would pass as 16; an x or p anywhere rules
    // that out before parsing.
    if (text == nullptr || text[0] == '\0' || std::strpbrk(text, "xXpP") != nullptr) {
        return false;
    }
    char *end = nullptr;
    float v = std::strtof(text, &end);
    // Refuses text without a number, trailing characters as in "7.2-1", and "inf", "nan" or an
    // overflow such as "1e50". `*out` is then left untouched.
    if (end == text || *end != '\0' || !std::isfinite(v)) {
        return false;
    }
    *out = v;
    return true;
}

// The caller decides what a bad text means: Timeline takes an unreadable release as 0 but skips an
// unreadable boundary.
bool ParseFloatLogged(const char *text, float *out) {
    if (ParseFloat(text, out)) {
        return true;
    }
    VXLIB_LOG("unexpected input string: %s", text);
    VXLIB_LOG("Failed to transform timetag: %s from char to float", text);
    return false;
}

// The text of a boundary: strings as they are, numbers as json-c writes them.
const char *BoundaryText(json_object *o) {
    // Other JSON types give "", which ParseFloat refuses, so such a boundary is skipped. The
    // returned text belongs to the JSON object and must not be freed.
    if (json_object_is_type(o, json_type_string) || json_object_is_type(o, json_type_int) ||
        json_object_is_type(o, json_type_double)) {
        return json_object_get_string(o);
    }
    return "";
}

// A container name that ends in "-<digits>" names one unit of a model: the database is the
// model's.
void CutUnitNumber(std::string *name) {
    // Only the last dash counts: "ab-12-3" becomes "ab-12", while "ab-x3" and "ab-" stay as they
    // are.
    size_t dash = name->rfind('-');
    if (dash == std::string::npos || dash + 1 == name->size()) {
        return;
    }
    for (size_t i = dash + 1; i < name->size(); ++i) {
        if ((*name)[i] < '0' || (*name)[i] > '9') {
            return;
        }
    }
    name->resize(dash);
}

// In place: the names are made of attribute texts, which hold no NUL byte.
bool LowerCase(std::string *text) {
    return VXLIBStrCaseLower(text->data(), 0, nullptr, 0) != nullptr;
}

// The container of a drive that is not on an adapter card: "" for the unit itself, else its
// expansion unit. Read with effective root identity: the topology files may be root-only.
bool ContainerName(const char *dev, std::string *container) {
    VEXODiskLocation where{};
    CCCCriticalSection section;
    ENTERCriticalSection(&section);
    int rc = VEXODiskLocateHostGet(dev, &where);
    // Left before the result is checked, so the failure return below does not keep the raised
    // identity.
    LEAVECriticalSection(&section);
    if (rc != 0) {
        VXLIB_LOG("Failed to get container name %s", dev);
        return false;
    }
    container->clear();
    if (where.location == VEXO_DISK_LOCATION_EUNIT) {
        if (where.unitName[0] != '\0') {
            container->assign(where.unitName);
        } else {
            VXLIB_LOG("Failed to get enc name of disk: %s", dev);
            char name[32];
            // Unit 2 without a name becomes "Enclosure-2", which CutUnitNumber later shortens to
            // "Enclosure", so all unnamed units share one database.
            std::snprintf(name, sizeof name, "%s-%d", "Enclosure", where.unitNumber);
            container->assign(name);
        }
    }
    return true;
}

// A vendor that cannot be read counts as not house brand. That is no failure: it only affects
// which form of "not supported" DatabaseAnswer returns.
bool IsHouseBrand(const char *dev) {
    char vendor[VEXO_DISK_VENDOR_MAX + 1];
    return VEXODiskVendorGet(dev, vendor, sizeof vendor) == 0 &&
           std::strcmp(vendor, VEXO_DISK_HOUSE_BRAND_VENDOR) == 0;
}

// "base" or "nano" of the running release: 1 with the number (0 when it does not parse), 0
// when the key is missing.
int ReadReleaseNumber(const char *key, const char *missing, const char *unparsable, int *out) {
    char buf[16];
    if (VXLIBFileGetKeyValue(kVersionFile, key, buf, sizeof buf, 0) <= 0) {
        VXLIB_LOG("%s", missing);
        VXLIB_LOG("Fail to get qor version from %s", kVersionFile);
        return 0;
    }
    char *end = nullptr;
    // strtol reports an out-of-range number through errno and does not clear it on success, so a
    // stale value would make a good number look bad.
    errno = 0;
    long v = std::strtol(buf, &end, 10);
    // The INT32 bounds matter where long has 64 bits: 3000000000 fits a long but not the int it is
    // cast to.
    if (end == buf || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) {
        VXLIB_LOG("%s %s", unparsable, kVersionFile);
        v = 0;
    }
    *out = static_cast<int>(v);
    return 1;
}

}  // namespace

namespace vexodisk {

// The n boundaries in "qor_ver" cut the releases into n + 1 intervals. With "7.0" and "7.2",
// release 6.2 takes interval 0, 7.1 takes interval 1 and 7.2 takes interval 2. The search stops at
// the first larger boundary, so the list has to be in ascending order.
int Timeline(json_object *firmwareEntry, const char *release, const char *model) {
    json_object *bounds = nullptr;
    size_t n = 0;
    // Without a boundary array n stays 0, and a single interval then covers every release.
    if (json_object_object_get_ex(firmwareEntry, "qor_ver", &bounds) &&
        json_object_is_type(bounds, json_type_array)) {
        n = json_object_array_length(bounds);
    }
    json_object *intervals = nullptr;
    if (!json_object_object_get_ex(firmwareEntry, "compatibility_interval", &intervals) ||
        !json_object_is_type(intervals, json_type_array)) {
        return 0;
    }
    // Also guarantees that index n, used when no boundary lies above the release, exists.
    if (json_object_array_length(intervals) != n + 1) {
        VXLIB_LOG("length does not match: %s", model);
        return 0;
    }
    float at = 0;
    if (!ParseFloatLogged(release, &at)) {
        at = 0;
    }
    // The first boundary above the release closes its interval; a boundary equal to the
    // release belongs to the interval after it.
    size_t index = n;
    for (size_t i = 0; i < n; ++i) {
        json_object *b = json_object_array_get_idx(bounds, i);
        if (b == nullptr) {
            VXLIB_LOG("Failed to get array's index %d from %s", static_cast<int>(i), "qor_ver");
            continue;
        }
        float boundary = 0;
        // A skipped boundary still holds its position, so the later ones keep matching their own
        // intervals: if the second of three is unreadable, stopping at the third still gives index
        // 2.
        if (!ParseFloatLogged(BoundaryText(b), &boundary)) {
            continue;
        }
        if (boundary > at) {
            index = i;
            break;
        }
    }
    json_object *interval = json_object_array_get_idx(intervals, index);
    if (interval == nullptr) {
        VXLIB_LOG("Failed to get array's index %d from %s", static_cast<int>(index),
                  "compatibility_interval");
        return 0;
    }
    json_object *word = nullptr;
    if (!json_object_object_get_ex(interval, "compatibility", &word) ||
        !json_object_is_type(word, json_type_string)) {
        VXLIB_LOG("Failed to get compatibility From Node %.256s",
                  json_object_to_json_string_ext(interval, JSON_C_TO_STRING_PLAIN));
        return 0;
    }
    const char *w = json_object_get_string(word);
    if (std::strcmp(w, "support") == 0) {
        return DISK_COMPAT_SUPPORT;
    }
    if (std::strcmp(w, "not_support") == 0) {
        return DISK_COMPAT_NOT_SUPPORT;
    }
    return DISK_COMPAT_UNVERIFIED;  // "unverified" and any other word
}

int DatabaseAnswer(const char *path, const char *model, const char *firmware, int base, int nano,
                   bool houseBrand) {
    if (VXLIBFileExist(path) != 1) {
        VXLIB_LOG("Compatibility database %s is not exist", path);
        return DISK_COMPAT_NO_ANSWER;
    }
    // The database stays valid only until the next DatabaseGet call. The entries taken from it
    // below are borrowed, so they are neither released here nor kept after the return.
    vexodisk::Database *db = vexodisk::DatabaseGet(path);
    if (db == nullptr) {
        VXLIB_LOG("Failed to load Compatibility database %s", path);
        return DISK_COMPAT_NO_ANSWER;
    }
    if (!vexodisk::DatabaseHasInfo(db)) {
        VXLIB_LOG("Failed to parse compatibility database %s", path);
        return DISK_COMPAT_NO_ANSWER;
    }

    char release[32];
    std::snprintf(release, sizeof release, "%d.%d", base, nano);

    json_object *modelEntry = nullptr;
    int found = vexodisk::DatabaseModelEntry(db, model, &modelEntry);
    if (found < 0) {
        VXLIB_LOG("Failed to load Compatibility database %s", path);
        return DISK_COMPAT_NO_ANSWER;
    }
    if (found == 0) {
        return DISK_COMPAT_UNVERIFIED;
    }
    json_object *firmwareEntry = nullptr;
    // An exact firmware key wins over "default"; a key whose value is null is treated as missing.
    // A null model entry fails both lookups and ends without an answer.
    if (!json_object_object_get_ex(modelEntry, firmware, &firmwareEntry) ||
        firmwareEntry == nullptr) {
        if (!json_object_object_get_ex(modelEntry, "default", &firmwareEntry) ||
            firmwareEntry == nullptr) {
            VXLIB_LOG("There's no default firmware for disk model info %s", model);
            VXLIB_LOG("Failed to get default time line for disk model %s firmware %s", model,
                      firmware);
            VXLIB_LOG("Failed to get compatibility info");
            return DISK_COMPAT_NO_ANSWER;
        }
    }
    int answer = vexodisk::Timeline(firmwareEntry, release, model);
    if (answer == DISK_COMPAT_NO_ANSWER) {
        VXLIB_LOG("Failed to get compatibility timeline from database");
        return DISK_COMPAT_NO_ANSWER;
    }
    // Only a refusal is changed for house-brand drives; supported and unverified pass through as
    // they are.
    if (answer == DISK_COMPAT_NOT_SUPPORT && houseBrand) {
        return DISK_COMPAT_NOT_SUPPORT_IN_HOUSE;
    }
    return answer;
}

}  // namespace vexodisk

extern "C" {

// Builds the lower-case file name from the drive's place. For a unit of model "AB12", a drive in
// the unit itself gives "ab12_host_v7.db", one on an adapter card gives "ab12_", the card's model
// and "_v7.db", and one in expansion unit "XY500-2" gives "xy500_v7.db". Returns 0, or -1 when no
// path can be made; `path` is to be used only after 0.
int DiskCompatibilityDBPath(const char *dev, char *path, int size) {
    if (dev == nullptr || path == nullptr || size <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    char model[32];
    if (VXLIBFileGetKeyValue(VXLIB_CAPABILITY_FILE, kModelKey, model, sizeof model, 0) <= 0) {
        VXLIB_LOG("Failed to get value of %s in %s", kModelKey, VXLIB_CAPABILITY_FILE);
        return -1;
    }
    if (VXLIBStrCaseLower(model, 0, nullptr, sizeof model) == nullptr ||
        VXLIBStrTrim(model, nullptr, nullptr) < 0) {
        VXLIB_LOG("Failed to lower case/trim model name %s", model);
        return -1;
    }

    std::string name;
    char card[VEXO_DISK_CARD_MODEL_MAX + 1];
    // The card is tested first, so a drive on one never goes through the location lookup.
    if (VEXODiskM2CardGet(dev, card, sizeof card) == 1) {
        name = std::string(model) + "_" + card;
    } else {
        std::string container;
        if (!ContainerName(dev, &container)) {
            return -1;
        }
        // With drive ability supported, drives in expansion units use the host database too, yet a
        // failed container lookup has already ended the call by then.
        if (container.empty() || VXLIBConfSupportDriveAbility()) {
            name = std::string(model) + "_host";
        } else {
            name = container;
            CutUnitNumber(&name);
        }
    }
    if (!LowerCase(&name)) {
        VXLIB_LOG("Failed to lower case container name %s", name.c_str());
        return -1;
    }
    // An expansion unit's name comes from its expander: it must not lead out of the folder.
    if (name.find('/') != std::string::npos) {
        VXLIB_LOG("Container name %s is not a file name", name.c_str());
        return -1;
    }
    int len = std::snprintf(path, static_cast<size_t>(size), "%s/%s_v7.db", VEXO_DISK_COMPAT_DIR,
                            name.c_str());
    // snprintf returns the length without the terminator, so `len` equal to `size` already means a
    // cut-off path. The fixed maximum applies even when the caller's buffer is larger.
    if (len < 0 || len >= size || len > VEXO_DISK_COMPAT_PATH_MAX) {
        VXLIB_ERR_SET(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}

int DiskCompatibilityGet(const char *dev, int base, int nano, int force) {
    if (dev == nullptr || dev[0] == '\0') {
        VXLIB_LOG("Invalid argument");
        return DISK_COMPAT_NO_ANSWER;
    }
    // `force` skips only this setting. The test comes before the drive is queried, so a
    // switched-off check costs no device access.
    if (!force && !VXLIBConfSupportDiskCompatibility()) {
        return DISK_COMPAT_NOT_USED;
    }
    const bool houseBrand = IsHouseBrand(dev);

    char model[VEXO_DISK_MODEL_MAX + 1];
    if (VEXODiskModelGet(dev, model, sizeof model) != 0) {
        VXLIB_LOG("Failed to get Disk Model name %s", dev);
        return DISK_COMPAT_NO_ANSWER;
    }
    char firmware[VEXO_DISK_FIRMWARE_MAX + 1];
    if (VEXODiskFirmwareGet(dev, firmware, sizeof firmware) != 0) {
        VXLIB_LOG("Failed to get firmware and SN of %s", dev);
        return DISK_COMPAT_NO_ANSWER;
    }

    char path[VEXO_DISK_COMPAT_PATH_MAX + 1];
    if (DiskCompatibilityDBPath(dev, path, sizeof path) != 0) {
        VXLIB_LOG("Failed to get database path on %s", dev);
        return DISK_COMPAT_NO_ANSWER;
    }
    return vexodisk::DatabaseAnswer(path, model, firmware, base, nano, houseBrand);
}

int DiskCompatibilityGetCurrent(const char *dev, int force) {
    int base = 0, nano = 0;
    // A missing key stops here, before DiskCompatibilityGet looks at the setting, so the result is
    // no answer even where the check is switched off. A number that does not parse carries on as
    // 0.
    if (!ReadReleaseNumber("base", "Failed to get QOR base number", "Fail to get build number from",
                           &base) ||
        !ReadReleaseNumber("nano", "Failed to get QOR nano number", "Fail to get nano from",
                           &nano)) {
        return DISK_COMPAT_NO_ANSWER;
    }
    return DiskCompatibilityGet(dev, base, nano, force);
}

}  // extern "C"
