/* Internals of the device-simulation layer (libvexosim.so); see preload.c for what it does and
 * the files that drive it.
 *
 * Everything here may run inside a signal handler of any program of the appliance (the layer is
 * preloaded into /bin/sh, cp, mount...): plain C, no allocation, no stdio, no locks, only
 * async-signal-safe system calls, and no state that needs initialising before first use. */
#ifndef VEXO_SIM_PRELOAD_SIM_H
#define VEXO_SIM_PRELOAD_SIM_H

#include <stddef.h>
#include <stdint.h>

/* The run's own folder, outside the appliance's file system: tests and profiles put the state
 * of the simulated hardware here. */
#define SIM_DIR "/sandbox"

#define SIM_EXPORT __attribute__((visibility("default")))

/* What a simulated device does with an intercepted call. */
enum {
    SIM_PASS = 0,   /* not this device's call: it goes on to the real function untouched */
    SIM_HANDLED = 1 /* answered: the call returns *result, with errno set by the device */
};

/* One simulated device. A device answers only the calls that reach its own hardware and passes
 * everything else on; members it does not need stay null. */
typedef struct SimDevice {
    const char *name;
    /* open, open64, openat (at the current directory) and their fortified forms */
    int (*open)(const char *path, int flags, int *result);
    int (*ioctl)(int fd, unsigned long request, void *arg, int *result);
} SimDevice;

/* The devices of the layer (one file each). */
extern const SimDevice gSimOobController;
extern const SimDevice gSimSesDevice;
extern const SimDevice gSimSmpTarget;

/* The next definition of `name` after this library (the C library's, or a sanitizer's), looked
 * up once and kept in `*slot`; null when there is none. */
void *SimRealSymbol(const char *name, void **slot);

/* Text helpers working in caller-provided buffers. SimAppend* return the new end of the text
 * (kept NUL-terminated) or null when it does not fit before `end`. */
char *SimAppend(char *pos, const char *end, const char *text);
char *SimAppendUnsigned(char *pos, const char *end, uint64_t value);

/* Reads the whole file `path` into `buf` (NUL-terminated). The byte count, or -1 when the file
 * cannot be read or does not fit. errno is left as it was. */
int SimReadFile(const char *path, char *buf, size_t size);

/* Parses a number written in decimal or with "0x" in hexadecimal, blanks and line feeds around
 * it allowed, not above `max`. 1 with the number in *out, 0 when the text is anything else. */
int SimParseUnsigned(const char *text, uint64_t max, uint64_t *out);

/* 1 when `path` is a directory. errno is left as it was. */
int SimIsDirectory(const char *path);

/* Appends `len` bytes of `text` and a line feed to `path` in one write (creating the file when
 * `create`); long texts are cut. errno is left as it was. */
void SimAppendLine(const char *path, int create, const char *text, size_t len);

/* An event of the updater that may be the crash point chosen in /sandbox/crash.at (see
 * crash_points.c): `what` and `len` bytes of `detail` describe it. Returns only when the
 * updater lives on. */
void SimCrashPoint(const char *what, const char *detail, size_t len);

/* The time warp's factor for the sleeps of the run, 1 when there is none. */
uint64_t SimTimeWarpFactor(void);

/* Counts a finished sleep of the calling process and fires the sleep event it was waiting for
 * (see sleep_events.c). errno is left as it was. */
void SimSleepEvent(void);

#endif
