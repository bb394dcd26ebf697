/* The progress trace: when /sandbox/progress.trace exists, every record that any process of
 * the run writes to the updater's progress file "/tmp/update.progress" (write, pwrite,
 * pwrite64) is appended to it as written, followed by a line feed. The same writes are crash
 * points of the updater (crash_points.c).
 *
 * The descriptor's file is found through /proc/self/fd, so a write costs one readlink more. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sim/preload/sim.h"

#define PROGRESS_FILE "/tmp/update.progress"
#define TRACE_FILE SIM_DIR "/progress.trace"

typedef ssize_t (*WriteFn)(int, const void *, size_t);
typedef ssize_t (*PwriteFn)(int, const void *, size_t, off_t);

static void *gRealWrite;
static void *gRealPwrite;
static void *gRealPwrite64;

__attribute__((constructor)) static void ProgressTraceInit(void) {
    SimRealSymbol("write", &gRealWrite);
    SimRealSymbol("pwrite", &gRealPwrite);
    SimRealSymbol("pwrite64", &gRealPwrite64);
}

static int IsProgressFd(int fd) {
    char link[64];
    char *end = SimAppendUnsigned(SimAppend(link, link + sizeof link, "/proc/self/fd/"),
                                  link + sizeof link, (uint64_t)(unsigned)fd);
    if (end == NULL || fd < 0) {
        return 0;
    }
    char target[sizeof PROGRESS_FILE + 1];
    int saved = errno;
    ssize_t n = readlink(link, target, sizeof target);
    errno = saved;
    return n == (ssize_t)(sizeof PROGRESS_FILE - 1) &&
           memcmp(target, PROGRESS_FILE, sizeof PROGRESS_FILE - 1) == 0;
}

static void WatchWrite(int fd, const void *buf, size_t count) {
    if (buf == NULL || !IsProgressFd(fd)) {
        return;
    }
    int saved = errno;
    int traced = access(TRACE_FILE, F_OK) == 0;
    errno = saved;
    if (traced) {
        SimAppendLine(TRACE_FILE, 0, (const char *)buf, count);
    }
    SimCrashPoint("progress ", (const char *)buf, count);
}

SIM_EXPORT ssize_t write(int fd, const void *buf, size_t count) {
    WatchWrite(fd, buf, count);
    WriteFn real = (WriteFn)SimRealSymbol("write", &gRealWrite);
    if (real != NULL) {
        return real(fd, buf, count);
    }
    return (ssize_t)syscall(SYS_write, fd, buf, count);
}

SIM_EXPORT ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset) {
    WatchWrite(fd, buf, count);
    PwriteFn real = (PwriteFn)SimRealSymbol("pwrite", &gRealPwrite);
    if (real != NULL) {
        return real(fd, buf, count, offset);
    }
    return (ssize_t)syscall(SYS_pwrite64, fd, buf, count, offset);
}

SIM_EXPORT ssize_t pwrite64(int fd, const void *buf, size_t count, off_t offset) {
    WatchWrite(fd, buf, count);
    PwriteFn real = (PwriteFn)SimRealSymbol("pwrite64", &gRealPwrite64);
    if (real != NULL) {
        return real(fd, buf, count, offset);
    }
    return (ssize_t)syscall(SYS_pwrite64, fd, buf, count, offset);
}
