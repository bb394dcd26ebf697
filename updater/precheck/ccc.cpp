// Cluster state as this unit sees it: the settings and the incompatible-upgrade marker (read
// with effective root identity, since callers may run with lowered effective ids), and the
// comparison of the running build with the cluster's compatibility record.
#include "updater/precheck/ccc.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/critical_section.h"
#include "core/error.h"
#include "core/file_key_value.h"

namespace {

constexpr const char *kVersionFile = "/etc.defaults/VERSION";

// Reads a non-negative decimal number of at most `size - 1` characters. 1 when read, 0 when
// the key has no value, -1 when the value cannot be read or is not a decimal number.
int ReadNumber(const char *path, const char *key, int size, int *out) {
    char buf[64];
    int r = VXLIBFileGetKeyValue(path, key, buf, size, 0);
    if (r <= 0) {
        return r;
    }
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(buf, &end, 10);
    if (buf[0] < '0' || buf[0] > '9' || errno != 0 || *end != '\0' || v > INT_MAX) {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    *out = static_cast<int>(v);
    return 1;
}

}  // namespace

extern "C" {

int CCCIsRunning(void) {
    CCCCriticalSection section;
    ENTERCriticalSection(&section);
    int running = VXLIBFileCheckKeyValue(CCC_SETTINGS_FILE, "runccc", "yes", 0) == 1 ? 1 : 0;
    LEAVECriticalSection(&section);
    return running;
}

int CCCIsIncompatibleUpgrading(void) {
    CCCCriticalSection section;
    ENTERCriticalSection(&section);
    int upgrading = VXLIBFileExist(CCC_INCOMPATIBLE_UPGRADING_MARKER);
    LEAVECriticalSection(&section);
    return upgrading;
}

int CCCCompareVersion(void) {
    int build = 0;
    if (ReadNumber(kVersionFile, "buildnumber", 64, &build) <= 0) {
        VXLIB_LOG("Get buildnumber fail" VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return CCC_VERSION_UNREADABLE;
    }
    int smallfix = 0;
    if (ReadNumber(kVersionFile, "smallfixnumber", 16, &smallfix) <= 0) {
        VXLIB_LOG("Get smallfixnumber fail" VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        smallfix = 0;
    }

    int compatibleBuild = CCC_DEFAULT_COMPATIBLE_BUILD;
    int critical = CCC_DEFAULT_COMPATIBLE_CRITICAL;
    if (VXLIBFileExist(CCC_COMPATIBILITY_OVERRIDE_FILE)) {
        int b = 0;
        int c = 0;
        int rb = ReadNumber(CCC_COMPATIBILITY_OVERRIDE_FILE, "vernum_compatible", 64, &b);
        int rc = ReadNumber(CCC_COMPATIBILITY_OVERRIDE_FILE, "critnum_compatible", 16, &c);
        if (rb < 0 || rc < 0) {
            // A record the operator wrote but that cannot be read must not silently turn into
            // the default one, which may let an incompatible update through.
            VXLIB_LOG("Bad compatibility.record.overwrite.qc");
            return CCC_VERSION_UNREADABLE;
        }
        if (rb > 0 && rc > 0) {
            compatibleBuild = b;
            critical = c;
            VXLIB_LOG("use compatibility.record.overwrite.qc %d:%d", compatibleBuild, critical);
        }
    }

    if (build < compatibleBuild || (build == compatibleBuild && smallfix < critical)) {
        return CCC_VERSION_INCOMPATIBLE;
    }
    return CCC_VERSION_COMPATIBLE;
}

}  // extern "C"
