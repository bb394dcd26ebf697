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
 *   /sandbox/sas/
 *       The SAS hardware of the profile's sas.conf (sim/sas_topology.h), one folder per
 *       expander named by its SAS address in 16 hex digits (by-name/<label> links to it), and
 *       dev/<major>:<minor> linking each of the run's device nodes to its expander. Opening
 *       "/dev/sgN" reaches the expander's enclosure-services device (ses_device.c), opening
 *       "/dev/bsg/expander-H:N" its SMP target (smp_target.c). An expander's folder holds:
 *         address, ses_address, vendor, product, serial, product_rev
 *                     what it reports (product_rev is the running firmware revision, kept
 *                     equal to the sysfs files that revision_files lists; without serial
 *                     the unit serial number page is not supported)
 *         elements, status
 *                     its SES element types ("TYPE COUNT" lines, TYPE in hex) and their
 *                     status elements (binary, 4 bytes each, each type's overall one first);
 *                     SEND DIAGNOSTIC changes status
 *         phys        what DISCOVER LIST reports for each phy (smp_target.c)
 *         page.XX, page.any
 *                     written by a test: the bytes answered for diagnostic page XX (two
 *                     lowercase hex digits) or for every page, short or malformed as written
 *         commands    the log of every command: "<n> <COMMAND> <fields> -> <outcome>"
 *         out.<n>     the data that command n sent (WRITE BUFFER images, control pages)
 *         buffer.<ID> the image assembled from WRITE BUFFER with buffer ID <ID> (0
 *                     firmware, 1 configuration); pending.<ID> while it awaits a reset
 *         gone        written by a test: the device has disappeared (open fails with ENXIO,
 *                     commands on open descriptors with ENODEV)
 *         fault.ses, fault.smp
 *                     written by a test: one line "KIND [N...] [count=C] [op=CODE]" that
 *                     spoils the next C commands (every command without count=) whose
 *                     operation code (SES) or SMP function is CODE (any without op=);
 *                     the count goes down by one per spoiled command. Numbers in decimal
 *                     or 0x hex. SES kinds: "sense KEY ASC ASCQ" (CHECK CONDITION with that
 *                     sense), "status S" (SCSI status S, e.g. 0x08 busy), "host H" (host
 *                     status H, e.g. 0x01 no connect), "errno E" (the ioctl fails with E).
 *                     SMP kinds: "result R" (function result R), "frame F" (response frame
 *                     type F), "function F" (function code F), "short N" (only N response
 *                     bytes), "descriptors N" (a descriptor count of N), "transport S"
 *                     (transport status S), "errno E", "unplug" (the expander is
 *                     unplugged as the command arrives: gone, and its class entries and
 *                     nodes removed, see SasUnplug). after=N spares the first N matching
 *                     commands, e.g. "unplug after=1 op=0x20": the expander disappears at its
 *                     second DISCOVER LIST. SES only: "crash" (the program
 *                     that sends the command is killed with SIGKILL before the command
 *                     runs, as a crash at that moment) and buffer=ID (only WRITE BUFFER
 *                     commands for buffer ID, e.g. "crash op=0x3b buffer=1 count=1": the
 *                     program dies between the firmware and the configuration download).
 *       A reset (an enclosure control page with a power cycle request, or the program
 *       sas-reset) makes a firmware image downloaded with deferred activation the running
 *       one: its revision is the four characters after "VEXOSIM-REV=" in the image.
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

#include "sim/preload/sas_sim.h"
#include "sim/preload/sim.h"

/* The simulated devices, asked in this order; the list ends with a null. */
static const SimDevice *const kDevices[] = {
    &gSimOobController,
    &gSimSesDevice,
    &gSimSmpTarget,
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
typedef int (*OpenFn)(const char *, int, ...);
typedef int (*OpenatFn)(int, const char *, int, ...);
typedef int (*Open2Fn)(const char *, int);
typedef int (*Openat2Fn)(int, const char *, int);
static void *gRealOpen, *gRealOpen64, *gRealOpenat, *gRealOpenat64;
static void *gRealOpen2, *gRealOpen64_2, *gRealOpenat2, *gRealOpenat64_2;

/* The look-ups happen here, before the program runs, so that the intercepted functions need no
 * dlsym (which is not async-signal-safe) when they are first called from a signal handler. */
__attribute__((constructor)) static void SimInit(void) {
    SimRealSymbol("ioctl", &gRealIoctl);
    SimRealSymbol("open", &gRealOpen);
    SimRealSymbol("open64", &gRealOpen64);
    SimRealSymbol("openat", &gRealOpenat);
    SimRealSymbol("openat64", &gRealOpenat64);
    SimRealSymbol("__open_2", &gRealOpen2);
    SimRealSymbol("__open64_2", &gRealOpen64_2);
    SimRealSymbol("__openat_2", &gRealOpenat2);
    SimRealSymbol("__openat64_2", &gRealOpenat64_2);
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

/* Asks the devices about an open of `path`; 1 with the answer in *result when one took it. */
static int SimOpen(const char *path, int flags, int *result) {
    if (path == NULL || path[0] != '/' || path[1] != 'd') {
        return 0; /* every device node of the layer is under /dev */
    }
    for (const SimDevice *const *d = kDevices; *d != NULL; ++d) {
        if ((*d)->open != NULL && (*d)->open(path, flags, result) == SIM_HANDLED) {
            return 1;
        }
    }
    return 0;
}

static mode_t ModeArg(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

/* An open that no device took goes on to the next definition of `name`, which takes a
 * directory descriptor when `at` and a mode unless `fortified`. */
static int RealOpen(const char *name, void **slot, int at, int fortified, int dirfd,
                    const char *path, int flags, mode_t mode) {
    void *fn = SimRealSymbol(name, slot);
    if (fn == NULL) {
        return (int)syscall(SYS_openat, at ? dirfd : AT_FDCWD, path, flags, mode);
    }
    if (at) {
        return fortified ? ((Openat2Fn)fn)(dirfd, path, flags)
                         : ((OpenatFn)fn)(dirfd, path, flags, mode);
    }
    return fortified ? ((Open2Fn)fn)(path, flags) : ((OpenFn)fn)(path, flags, mode);
}

/* open, open64, openat, openat64 and their fortified forms (never with O_CREAT). Only
 * absolute paths can be a device's, so the directory descriptor does not matter to it. */
#define SIM_OPEN(fn, slot)                                                    \
    SIM_EXPORT int fn(const char *path, int flags, ...) {                     \
        va_list ap;                                                           \
        va_start(ap, flags);                                                  \
        mode_t mode = ModeArg(flags, ap);                                     \
        va_end(ap);                                                           \
        int result;                                                           \
        return SimOpen(path, flags, &result)                                  \
                   ? result                                                   \
                   : RealOpen(#fn, &slot, 0, 0, AT_FDCWD, path, flags, mode); \
    }
#define SIM_OPENAT(fn, slot)                                               \
    SIM_EXPORT int fn(int dirfd, const char *path, int flags, ...) {       \
        va_list ap;                                                        \
        va_start(ap, flags);                                               \
        mode_t mode = ModeArg(flags, ap);                                  \
        va_end(ap);                                                        \
        int result;                                                        \
        return SimOpen(path, flags, &result)                               \
                   ? result                                                \
                   : RealOpen(#fn, &slot, 1, 0, dirfd, path, flags, mode); \
    }
#define SIM_OPEN_2(fn, slot)                                               \
    SIM_EXPORT int fn(const char *path, int flags) {                       \
        int result;                                                        \
        return SimOpen(path, flags, &result)                               \
                   ? result                                                \
                   : RealOpen(#fn, &slot, 0, 1, AT_FDCWD, path, flags, 0); \
    }
#define SIM_OPENAT_2(fn, slot)                                                                    \
    SIM_EXPORT int fn(int dirfd, const char *path, int flags) {                                   \
        int result;                                                                               \
        return SimOpen(path, flags, &result) ? result                                             \
                                             : RealOpen(#fn, &slot, 1, 1, dirfd, path, flags, 0); \
    }

SIM_OPEN(open, gRealOpen)
SIM_OPEN(open64, gRealOpen64)
SIM_OPENAT(openat, gRealOpenat)
SIM_OPENAT(openat64, gRealOpenat64)
SIM_OPEN_2(__open_2, gRealOpen2)
SIM_OPEN_2(__open64_2, gRealOpen64_2)
SIM_OPENAT_2(__openat_2, gRealOpenat2)
SIM_OPENAT_2(__openat64_2, gRealOpenat64_2)

/* Resets or unplugs the simulated expander whose folder is `dir` (the program sas-reset calls
 * them). */
SIM_EXPORT int VexoSimSasReset(const char *dir) {
    return SasReset(dir);
}

SIM_EXPORT int VexoSimSasUnplug(const char *dir) {
    return SasUnplug(dir);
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
