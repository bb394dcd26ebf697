// Fixed names in folders that other users can write to: files and folders made so that a
// planted link is never followed and another user's file is never taken for ours.
#include "core/file_tmp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/error.h"

namespace {

// Another process may put something at the name again between the removal and the exclusive
// create; a few rounds settle any honest race, and a hostile one only makes the open fail.
constexpr int kAttempts = 8;

// Removes whatever is at `path` without following a link; an empty folder goes too. True when
// nothing is left there.
bool RemoveName(const char *path) {
    if (unlink(path) == 0 || errno == ENOENT) {
        return true;
    }
    if (errno == EISDIR || errno == EPERM) {
        return rmdir(path) == 0 || errno == ENOENT;
    }
    return false;
}

bool IsOwnSingleFile(const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1;
}

// Opens the regular file at `path` when it is ours (see IsOwnSingleFile); -1 otherwise.
int OpenOwn(const char *path) {
    struct stat before;
    if (lstat(path, &before) != 0 || !IsOwnSingleFile(before)) {
        return -1;
    }
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    struct stat now;
    if (fstat(fd, &now) != 0 || now.st_dev != before.st_dev || now.st_ino != before.st_ino ||
        !IsOwnSingleFile(now)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool IsOwnPrivateDir(const struct stat &st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

extern "C" {

int VXLIBTmpFileOpen(const char *path, int how, mode_t mode) {
    if (path == nullptr || (how != VXLIB_TMP_FRESH && how != VXLIB_TMP_REUSE_OWN)) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        errno = EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (how == VXLIB_TMP_REUSE_OWN) {
            int fd = OpenOwn(path);
            if (fd >= 0) {
                return fd;
            }
        }
        if (!RemoveName(path)) {
            break;
        }
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    int saved = errno;
    VXLIB_ERR_SET(ERR_OPEN_FAILED);
    errno = saved;
    return -1;
}

FILE *VXLIBTmpFileOpenStream(const char *path, int how, mode_t mode) {
    int fd = VXLIBTmpFileOpen(path, how, mode);
    if (fd < 0) {
        return nullptr;
    }
    FILE *fp = fdopen(fd, how == VXLIB_TMP_FRESH ? "w" : "r+");
    if (fp == nullptr) {
        int saved = errno;
        close(fd);
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        errno = saved;
    }
    return fp;
}

int VXLIBTmpFileIsOwn(const char *path) {
    struct stat st;
    return path != nullptr && lstat(path, &st) == 0 && IsOwnSingleFile(st) ? 1 : 0;
}

int VXLIBTmpDirIsOwn(const char *path) {
    struct stat st;
    return path != nullptr && lstat(path, &st) == 0 && IsOwnPrivateDir(st) ? 1 : 0;
}

int VXLIBTmpDirMake(const char *path, mode_t mode) {
    if (path == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        errno = EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        struct stat st;
        if (lstat(path, &st) == 0) {
            if (IsOwnPrivateDir(st)) {
                return 0;
            }
            if (S_ISDIR(st.st_mode)) {
                // Another user's folder, or one others may write to: what is inside is not
                // ours to remove, and it cannot be made safe.
                errno = EPERM;
                break;
            }
            if (unlink(path) != 0 && errno != ENOENT) {
                break;
            }
            continue;
        }
        if (errno != ENOENT) {
            break;
        }
        if (mkdir(path, mode) != 0 && errno != EEXIST) {
            break;
        }
    }
    int saved = errno;
    VXLIB_ERR_SET(ERR_MKDIR_FAILED);
    errno = saved;
    return -1;
}

}  // extern "C"
