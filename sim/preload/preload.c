/* libvexosim.so: the appliance's hardware that the sandbox machine lacks, answered below the
 * product's own calls. The sandbox lists this library in the run's /etc/ld.so.preload, so it is
 * loaded into every dynamically linked process of the run, sanitized or not. Each intercepted
 * function asks the simulated devices in turn; a call that no device claims goes on to the real
 * function (found with dlsym(RTLD_NEXT)) with its arguments untouched. Without the files below
 * the layer changes nothing.
 *
 * The state of the simulated hardware lives in the run's folder /sandbox (outside the
 * appliance's file system, so no product code reads or copies it). Tests write these files;
 * each is read again at every call, so a change takes effect at once:
 *
 *   /sandbox/timewarp
 *       A whole number N from 1 to 1000000: every sleep of every process of the run (sleep,
 *       usleep, nanosleep, clock_nanosleep) lasts 1/N of the time asked for; a sleep that is
 *       interrupted reports its remaining time in the program's time (N times the real rest).
 *       Clocks are not changed. Absent or not such a number: sleeps are untouched.
 *
 *   /sandbox/sleep.rename
 *       "PID N FROM TO": once process PID has finished its N-th sleep, FROM is renamed to TO
 *       (see sleep_events.c).
 *
 *   /sandbox/oob/<interface>/
 *       The interface <interface> (at most 15 characters) is the out-of-band management
 *       controller's. Its driver's private request SIOCDEVPRIVATE + 1 (0x89F1) with the command
 *       12 reads register R from the file /sandbox/oob/<interface>/R (R in decimal, e.g.
 *       "/sandbox/oob/eth9/288"), which holds the 32-bit value in decimal or as "0x..." hex.
 *       A missing or unreadable register file fails the request with EIO, another command with
 *       EOPNOTSUPP. Requests for interfaces without such a folder reach the kernel.
 *
 * The layer is plain C without constructors that others depend on: a function called before
 * the library's own constructor (by another library's constructor) looks up what it needs on
 * the spot. The devices keep no state between calls. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sim/preload/sim.h"

/* The simulated devices, asked in this order; the list ends with a null. */
static const SimDevice *const kDevices[] = {
    &gSimOobController,
    NULL,
};

void *SimRealSymbol(const char *name, void **slot) {
    void *fn = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (fn == NULL) {
        int saved = errno;
        fn = dlsym(RTLD_NEXT, name);
        errno = saved;
        __atomic_store_n(slot, fn, __ATOMIC_RELEASE);
    }
    return fn;
}

typedef int (*IoctlFn)(int, unsigned long, ...);
static void *gRealIoctl;

/* The look-ups happen here, before the program runs, so that the intercepted functions need no
 * dlsym (which is not async-signal-safe) when they are first called from a signal handler. */
__attribute__((constructor)) static void SimInit(void) {
    SimRealSymbol("ioctl", &gRealIoctl);
}

SIM_EXPORT int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);

    int saved = errno;
    for (const SimDevice *const *d = kDevices; *d != NULL; ++d) {
        int result = -1;
        if ((*d)->ioctl != NULL && (*d)->ioctl(fd, request, arg, &result) == SIM_HANDLED) {
            return result;
        }
    }
    errno = saved;
    IoctlFn real = (IoctlFn)SimRealSymbol("ioctl", &gRealIoctl);
    if (real != NULL) {
        return real(fd, request, arg);
    }
    return (int)syscall(SYS_ioctl, fd, request, arg);
}

/* A sanitized program finds this library ahead of its AddressSanitizer runtime, which the
 * runtime takes for a mistake and refuses to start. The runner says it is intended through
 * ASAN_OPTIONS, but a program started with a cleared environment (as the product starts its
 * children) loses that; the runtime also asks this hook for its defaults, and this library
 * answers it first. Programs without the sanitizer never call it. */
SIM_EXPORT const char *__asan_default_options(void) {
    return "verify_asan_link_order=0";
}

/* Helpers shared by the devices. */

char *SimAppend(char *pos, const char *end, const char *text) {
    if (pos == NULL) {
        return NULL;
    }
    for (; *text != '\0'; ++text) {
        if (pos + 1 >= end) {
            return NULL;
        }
        *pos++ = *text;
    }
    *pos = '\0';
    return pos;
}

char *SimAppendUnsigned(char *pos, const char *end, uint64_t value) {
    char digits[24];
    char *p = digits + sizeof digits;
    *--p = '\0';
    do {
        *--p = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return SimAppend(pos, end, p);
}

int SimReadFile(const char *path, char *buf, size_t size) {
    int saved = errno;
    int result = -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        size_t total = 0;
        for (;;) {
            ssize_t n = read(fd, buf + total, size - 1 - total);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                break;
            }
            total += (size_t)n;
            if (n == 0) {
                buf[total] = '\0';
                result = (int)total;
                break;
            }
            if (total == size - 1) {
                break; /* larger than the caller's buffer: not a value of ours */
            }
        }
        close(fd);
    }
    errno = saved;
    return result;
}

static int IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int SimParseUnsigned(const char *text, uint64_t max, uint64_t *out) {
    while (IsBlank(*text)) {
        ++text;
    }
    unsigned base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    uint64_t value = 0;
    int digits = 0;
    for (;; ++text, ++digits) {
        unsigned d;
        char c = *text;
        if (c >= '0' && c <= '9') {
            d = (unsigned)(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            d = (unsigned)(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            d = (unsigned)(c - 'A' + 10);
        } else {
            break;
        }
        if (d > max || value > (max - d) / base) {
            return 0;
        }
        value = value * base + d;
    }
    while (IsBlank(*text)) {
        ++text;
    }
    if (digits == 0 || *text != '\0') {
        return 0;
    }
    *out = value;
    return 1;
}

int SimIsDirectory(const char *path) {
    int saved = errno;
    struct stat st;
    int result = stat(path, &st) == 0 && S_ISDIR(st.st_mode);
    errno = saved;
    return result;
}
