// Every change of an effective id goes to the authorisation log: changes to 0 as warnings,
// failures as errors.
#include "core/critical_section.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error.h"

namespace {

constexpr int kWarning = LOG_AUTH | LOG_INFO;
constexpr int kError = LOG_AUTH | LOG_ERR;

// One change of an effective id. Returns false on failure.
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

}  // extern "C"
