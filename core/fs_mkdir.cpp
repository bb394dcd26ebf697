#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/fs.h"

namespace {

enum class Entry { kDirectory, kOther, kMissing, kError };

Entry Probe(const char *path) {
    struct stat st;
    if (stat(path, &st) == 0) {
        return S_ISDIR(st.st_mode) ? Entry::kDirectory : Entry::kOther;
    }
    if (errno != ENOENT && errno != ELOOP) {
        return Entry::kError;
    }
    // A dangling or looping symbolic link is something in the way, not a free name.
    return lstat(path, &st) == 0 ? Entry::kOther : Entry::kMissing;
}

struct Settings {
    mode_t mode;  // given exactly when `exactMode`
    bool exactMode;
    bool changeOwner;
    uid_t uid;
    gid_t gid;
};

// Gives the directory just created its owner and exact mode through a descriptor, so that
// nothing put in its place meanwhile is changed instead.
bool Finish(const char *path, const Settings &s) {
    if (!s.exactMode && !s.changeOwner) {
        return true;
    }
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // chown may clear set-id bits, so the mode comes last
    bool ok = (!s.changeOwner || fchown(fd, s.uid, s.gid) == 0) &&
              (!s.exactMode || fchmod(fd, s.mode) == 0);
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

// Makes sure `path` is a directory. `last`: it is the final component.
int MakeOne(const char *path, bool last, int replaceNonDir, const Settings &s) {
    switch (Probe(path)) {
        case Entry::kDirectory:
            return 0;
        case Entry::kError:
            VXLIB_ERR_SET(ERR_MKDIR_FAILED);
            return -1;
        case Entry::kOther:
            if (!replaceNonDir) {
                errno = last ? EEXIST : ENOTDIR;
                VXLIB_ERR_SET(last ? ERR_FILE_EXISTS : ERR_NOT_A_DIRECTORY);
                return -1;
            }
            if (unlink(path) != 0 && errno != ENOENT) {
                VXLIB_ERR_SET(ERR_MKDIR_FAILED);
                return -1;
            }
            break;
        case Entry::kMissing:
            break;
    }
    if (mkdir(path, s.exactMode ? s.mode : 0777) != 0) {
        int saved = errno;
        if (saved == EEXIST && Probe(path) == Entry::kDirectory) {
            return 0;  // made by someone else meanwhile
        }
        errno = saved;
        VXLIB_ERR_SET(ERR_MKDIR_FAILED);
        return -1;
    }
    if (!Finish(path, s)) {
        VXLIB_ERR_SET(ERR_MKDIR_FAILED);
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int VEXOFSMkdirP(const char *path, const char **stopAt, int replaceNonDir, uid_t uid,
                            gid_t gid, mode_t mode) {
    if (path == nullptr || *path == '\0') {
        VXLIB_LOG("Invaild Argument (%s)=[%d]\n", "NULL != path && '\\0' != *path", 0);
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        errno = EINVAL;
        return -1;
    }
    char *copy = strdup(path);
    if (copy == nullptr) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    Settings s;
    s.exactMode = mode != static_cast<mode_t>(-1);
    s.mode = s.exactMode ? (mode & 07777) : 0777;
    s.changeOwner = !(uid == static_cast<uid_t>(-1) && gid == static_cast<gid_t>(-1));
    s.uid = uid == static_cast<uid_t>(-1) ? geteuid() : uid;
    s.gid = gid == static_cast<gid_t>(-1) ? getegid() : gid;

    const size_t len = std::strlen(copy);
    size_t pos = copy[0] == '/' ? 1 : 0;
    int rc = 0;
    while (pos <= len) {
        if (copy[pos] != '/' && copy[pos] != '\0') {
            ++pos;
            continue;
        }
        // An empty component ("//" or a trailing "/") names the directory just handled.
        if (pos > 0 && copy[pos - 1] != '/') {
            bool last = copy[pos + std::strspn(copy + pos, "/")] == '\0';
            char saved = copy[pos];
            copy[pos] = '\0';
            rc = MakeOne(copy, last, replaceNonDir, s);
            copy[pos] = saved;
            if (rc != 0) {
                break;
            }
        }
        ++pos;
    }
    if (stopAt != nullptr) {
        *stopAt = path + (rc != 0 ? pos : len);
    }
    int saved = errno;
    std::free(copy);
    errno = saved;
    return rc;
}
