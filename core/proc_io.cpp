/*
 * Thin wrappers over fgets, read and write that repeat a call interrupted by a signal, up to a
 * fixed number of attempts. Each puts the caller's errno back before returning from the call, so
 * only the return value tells of a failure.
 */
#include "core/proc.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/error.h"

namespace {

constexpr int kAttempts = 3;

}  // namespace

extern "C" {

char *VXLIBProcFgets(char *buf, int size, FILE *stream) {
    if (buf == nullptr || size <= 0 || stream == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return nullptr;
    }
    int saved = errno;
    char *r = nullptr;
    for (int i = 0; i < kAttempts; ++i) {
        // fgets also returns null at end of file, without setting errno; a stale EINTR would then
        // pass for an interruption.
        errno = 0;
        r = fgets(buf, size, stream);
        if (r != nullptr || errno != EINTR) {
            break;
        }
    }
    errno = saved;
    return r;
}

ssize_t VXLIBProcRead(int fd, void *buf, size_t count) {
    if (fd < 0 || buf == nullptr || count == 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    int saved = errno;
    ssize_t r = -1;
    for (int i = 0; i < kAttempts; ++i) {
        errno = 0;
        r = read(fd, buf, count);
        if (r >= 0 || errno != EINTR) {
            break;
        }
    }
    errno = saved;
    return r;
}

ssize_t VXLIBProcWrite(int fd, const void *buf, size_t count) {
    if (fd < 0 || buf == nullptr || count == 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    int saved = errno;
    ssize_t r = -1;
    for (int i = 0; i < kAttempts; ++i) {
        errno = 0;
        r = write(fd, buf, count);
        // A short count ends the loop too: if 40 of 100 bytes are taken, 40 is returned and the
        // caller sends the rest.
        if (r >= 0 || errno != EINTR) {
            break;
        }
    }
    errno = saved;
    return r;
}

}  // extern "C"
