// Where a drive sits: in the unit itself or in an expansion unit of the SAS chain.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/error.h"
#include "disk/disk.h"
#include "disk/disk_internal.h"

namespace {

// Walks the drive's resolved sysfs path from the root towards the drive and counts the SAS
// expanders on it that are not the head unit's own. With none left the drive is internal;
// otherwise the count becomes the unit number and the last expander counted supplies the name.
constexpr const char *kExpanderClass = "/sys/class/sas_expander/";
constexpr const char *kHwVersion = "/proc/sys/kernel/vexo_hw_version";

// %n stores the characters consumed and is not part of the returned 2, so comparing it with the
// length rejects trailing text: "expander-0:1" passes, "expander-0:1x" does not.
bool IsExpanderName(std::string_view component) {
    int host = 0, number = 0, end = 0;
    std::string text(component);
    return std::sscanf(text.c_str(), "expander-%d:%d%n", &host, &number, &end) == 2 &&
           static_cast<size_t>(end) == text.size();
}

}  // namespace

extern "C" int VEXODiskLocateHostGet(const char *dev, VEXODiskLocation *out) {
    if (!vexodisk::ValidDeviceName(dev) || out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    std::string path;
    if (!vexodisk::DevicePath(dev, &path)) {
        return -1;
    }
    std::string head;
    bool headKnown = vexodisk::ReadAttribute(kHwVersion, 63, &head) && !head.empty();

    int units = 0;
    std::string product;
    bool productKnown = false;
    std::string_view rest(path);
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (!IsExpanderName(component)) {
            continue;
        }
        std::string id;
        bool known = vexodisk::ReadAttribute(
            std::string(kExpanderClass) + std::string(component) + "/product_id",
            VEXO_DISK_UNIT_NAME_MAX - 4, &id);
        // When either string could not be read, the expander counts as an expansion unit.
        if (known && headKnown && id == head) {
            continue;  // the head unit's own expander drives its own bays
        }
        ++units;
        // Overwritten at each counted expander, so the one nearest the drive decides; if its id is
        // unreadable, unitName stays empty.
        product = id;
        productKnown = known && !id.empty();
    }

    *out = VEXODiskLocation{};
    if (units == 0) {
        out->location = VEXO_DISK_LOCATION_INTERNAL;
        return 0;
    }
    out->location = VEXO_DISK_LOCATION_EUNIT;
    out->unitNumber = units;
    if (productKnown) {
        std::snprintf(out->unitName, sizeof out->unitName, "%s-%d", product.c_str(), units);
    }
    return 0;
}
