/*
 * Switches the process to the identity of a file's owner: the owner's uid leads to a passwd entry,
 * whose name, uid and primary group drive the changes. The file's own group only selects between a
 * switch of the effective ids and one of all three. Each step runs only if the one before it
 * succeeded, with groups ahead of the user.
 */
#include "core/credentials.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kPriority = LOG_AUTH | LOG_ERR;

}  // namespace

extern "C" {

bool ResetCredentialsByExecutable(const char *path, bool follow) {
    if (path == nullptr) {
        syslog(kPriority, "ERROR: path shall NOT be NULL");
        return false;
    }
    struct stat st;
    if ((follow ? stat(path, &st) : lstat(path, &st)) != 0) {
        syslog(kPriority, "ERROR: stat(%s) [%s]", path, strerror(errno));
        return false;
    }
    // sysconf gives -1 when the system names no limit, so 16384 bytes are used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) {
        size = 16384;
    }
    char *buf = static_cast<char *>(malloc(static_cast<size_t>(size)));
    if (buf == nullptr) {
        syslog(kPriority, "ERROR: malloc(%ld) [%s]", size, strerror(errno));
        return false;
    }
    // The strings of pw point into buf, so buf must outlive the last use of pw.pw_name.
    struct passwd pw;
    struct passwd *found = nullptr;
    int err = getpwuid_r(st.st_uid, &pw, buf, static_cast<size_t>(size), &found);
    // A uid without an entry gives err 0 and a null found, so testing err alone would miss it.
    if (found == nullptr) {
        syslog(kPriority, "ERROR: getpwuid(%d) [%s]", static_cast<int>(st.st_uid),
               err != 0 ? strerror(err) : "UID not found");
        free(buf);
        return false;
    }
    bool ok = false;
    if (initgroups(pw.pw_name, pw.pw_gid) != 0) {
        syslog(kPriority, "ERROR: initgroups(%s, %d) [%s]", pw.pw_name, static_cast<int>(pw.pw_gid),
               strerror(errno));
    } else if (st.st_gid == 1) {
        // Groups before the user: once the effective user is not root any more, the group ids
        // can no longer be changed.
        if (getegid() != pw.pw_gid && setegid(pw.pw_gid) != 0) {
            syslog(kPriority, "ERROR: setegid(%d) [%s]", static_cast<int>(pw.pw_gid),
                   strerror(errno));
        } else if (geteuid() != pw.pw_uid && seteuid(pw.pw_uid) != 0) {
            syslog(kPriority, "ERROR: seteuid(%d) [%s]", static_cast<int>(pw.pw_uid),
                   strerror(errno));
        } else {
            // Real and saved ids are untouched here, so a process that started as root can switch
            // back.
            ok = true;
        }
    } else if (setresgid(pw.pw_gid, pw.pw_gid, pw.pw_gid) != 0) {
        syslog(kPriority, "ERROR: setresgid(%d) [%s]", static_cast<int>(pw.pw_gid),
               strerror(errno));
    } else if (setresuid(pw.pw_uid, pw.pw_uid, pw.pw_uid) != 0) {
        syslog(kPriority, "ERROR: setresuid(%d) [%s]", static_cast<int>(pw.pw_uid),
               strerror(errno));
    } else {
        // With all three ids replaced, a process now owned by a non-root user cannot return to its
        // former ids.
        ok = true;
    }
    free(buf);
    return ok;
}

}  // extern "C"
