// Cluster state as this unit sees it: the settings and the incompatible-upgrade marker (read
// with effective root identity, since callers may run with lowered effective ids), and the
// comparison of the running build with the cluster's compatibility record.
#include "updater/ccc.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/file_key_value.h"

namespace {

constexpr int kWarning = LOG_AUTH | LOG_INFO;
constexpr int kError = LOG_AUTH | LOG_ERR;

constexpr const char *kVersionFile = "/etc.defaults/VERSION";

// One change of an effective id. Changes to 0 are worth a warning in the authorisation log;
// any failure is an error there. Returns false on failure.
bool SetEffective(bool group, int id) {
    int rc =
        group ? setresgid(static_cast<gid_t>(-1), static_cast<gid_t>(id), static_cast<gid_t>(-1))
              : setresuid(static_cast<uid_t>(-1), static_cast<uid_t>(id), static_cast<uid_t>(-1));
    const char *which = group ? "resgid" : "resuid";
    if (rc != 0) {
        int err = errno;
        VXLIB_LOG_PRI(kError, "ERROR: set%s(%d, %d, %d) [%s]", which, -1, id, -1,
                      std::strerror(err));
        return false;
    }
    if (id == 0) {
        VXLIB_LOG_PRI(kWarning, "WARNING: set%s(%d, %d, %d)", which, -1, id, -1);
    }
    return true;
}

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

void ENTERCriticalSection(CCCCriticalSection *section) {
    section->euid = geteuid();
    section->egid = getegid();
    if ((section->egid != 0 && !SetEffective(true, 0)) ||
        (section->euid != 0 && !SetEffective(false, 0))) {
        VXLIB_LOG_PRI(kError, "ERROR: ENTERCriticalSection");
        errno = EPERM;
    }
}

void LEAVECriticalSection(const CCCCriticalSection *section) {
    bool ok = true;
    if (geteuid() != section->euid) {
        // Root first: without it the group id could not be restored.
        ok = SetEffective(false, 0) &&
             (getegid() == section->egid || SetEffective(true, static_cast<int>(section->egid))) &&
             SetEffective(false, static_cast<int>(section->euid));
    } else if (getegid() != section->egid) {
        ok = SetEffective(true, static_cast<int>(section->egid));
    }
    if (!ok) {
        VXLIB_LOG_PRI(kError, "ERROR: LEAVECriticalSection");
        errno = EPERM;
        return;
    }
    errno = 0;
}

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
