/* The time warp: the product's fixed waits (seconds before a verification, one-second polls,
 * lock retries) shortened for tests by the factor in /sandbox/timewarp, without any switch in
 * the product. Only sleeps are shortened; clocks run as they do, so a program that sleeps until
 * an absolute time sleeps 1/N of the time left until then.
 *
 * glibc's sleep and usleep reach the kernel through its internal nanosleep, which no preload
 * can replace, so each public entry is intercepted on its own. */
#define _GNU_SOURCE
#include <errno.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "sim/preload/sim.h"

#define TIME_WARP_FILE SIM_DIR "/timewarp"
#define TIME_WARP_MAX 1000000u
#define NS_PER_S 1000000000ull

typedef int (*NanosleepFn)(const struct timespec *, struct timespec *);
typedef int (*ClockNanosleepFn)(clockid_t, int, const struct timespec *, struct timespec *);
typedef unsigned int (*SleepFn)(unsigned int);
typedef int (*UsleepFn)(useconds_t);

static void *gRealNanosleep;
static void *gRealClockNanosleep;
static void *gRealSleep;
static void *gRealUsleep;

__attribute__((constructor)) static void TimeWarpInit(void) {
    SimRealSymbol("nanosleep", &gRealNanosleep);
    SimRealSymbol("clock_nanosleep", &gRealClockNanosleep);
    SimRealSymbol("sleep", &gRealSleep);
    SimRealSymbol("usleep", &gRealUsleep);
}

uint64_t SimTimeWarpFactor(void) {
    char text[32];
    uint64_t factor = 0;
    if (SimReadFile(TIME_WARP_FILE, text, sizeof text) <= 0 ||
        !SimParseUnsigned(text, TIME_WARP_MAX, &factor) || factor == 0) {
        return 1;
    }
    return factor;
}

static int ValidDuration(const struct timespec *t) {
    return t != NULL && t->tv_sec >= 0 && t->tv_nsec >= 0 && (uint64_t)t->tv_nsec < NS_PER_S;
}

/* t / factor, without overflow for any valid duration. */
static struct timespec Shrink(struct timespec t, uint64_t factor) {
    uint64_t sec = (uint64_t)t.tv_sec;
    uint64_t rest = (sec % factor) * NS_PER_S + (uint64_t)t.tv_nsec;
    struct timespec r;
    r.tv_sec = (time_t)(sec / factor);
    r.tv_nsec = (long)(rest / factor);
    return r;
}

/* The real time left of a shortened sleep, back in the program's time, never above what the
 * program asked for. */
static struct timespec Stretch(struct timespec left, uint64_t factor, struct timespec asked) {
    uint64_t ns = (uint64_t)left.tv_nsec * factor;
    struct timespec r;
    r.tv_sec = (time_t)((uint64_t)left.tv_sec * factor + ns / NS_PER_S);
    r.tv_nsec = (long)(ns % NS_PER_S);
    if (r.tv_sec > asked.tv_sec || (r.tv_sec == asked.tv_sec && r.tv_nsec > asked.tv_nsec)) {
        r = asked;
    }
    return r;
}

/* The real relative sleep on CLOCK_REALTIME, as nanosleep: 0, or -1 with errno. */
static int RealNanosleep(const struct timespec *req, struct timespec *rem) {
    NanosleepFn real = (NanosleepFn)SimRealSymbol("nanosleep", &gRealNanosleep);
    if (real != NULL) {
        return real(req, rem);
    }
    return (int)syscall(SYS_nanosleep, req, rem);
}

/* Sleeps 1/factor of `asked`; on an interruption stores the rest in program time in `rem`. */
static int WarpedSleep(const struct timespec *asked, struct timespec *rem, uint64_t factor) {
    struct timespec shortened = Shrink(*asked, factor);
    struct timespec left = {0, 0};
    int rc = RealNanosleep(&shortened, &left);
    if (rc != 0 && rem != NULL) {
        *rem = Stretch(left, factor, *asked);
    }
    return rc;
}

static int Nanosleep(const struct timespec *req, struct timespec *rem) {
    uint64_t factor = ValidDuration(req) ? SimTimeWarpFactor() : 1;
    if (factor == 1) {
        return RealNanosleep(req, rem);
    }
    return WarpedSleep(req, rem, factor);
}

static int ClockNanosleep(clockid_t clock, int flags, const struct timespec *req,
                          struct timespec *rem) {
    ClockNanosleepFn real =
        (ClockNanosleepFn)SimRealSymbol("clock_nanosleep", &gRealClockNanosleep);
    uint64_t factor = ValidDuration(req) ? SimTimeWarpFactor() : 1;
    if (factor == 1 || real == NULL) {
        if (real == NULL) {
            long rc = syscall(SYS_clock_nanosleep, clock, flags, req, rem);
            return rc == 0 ? 0 : errno;
        }
        return real(clock, flags, req, rem);
    }
    struct timespec asked = *req;
    if ((flags & TIMER_ABSTIME) != 0) {
        struct timespec now;
        int saved = errno;
        if (clock_gettime(clock, &now) != 0) {
            errno = saved;
            return real(clock, flags, req, rem);
        }
        if (asked.tv_sec < now.tv_sec ||
            (asked.tv_sec == now.tv_sec && asked.tv_nsec <= now.tv_nsec)) {
            return real(clock, flags, req, rem); /* already due */
        }
        asked.tv_sec -= now.tv_sec;
        asked.tv_nsec -= now.tv_nsec;
        if (asked.tv_nsec < 0) {
            asked.tv_nsec += (long)NS_PER_S;
            asked.tv_sec -= 1;
        }
        struct timespec shortened = Shrink(asked, factor);
        return real(clock, 0, &shortened, NULL); /* no rest is reported for absolute times */
    }
    struct timespec shortened = Shrink(asked, factor);
    struct timespec left = {0, 0};
    int err = real(clock, 0, &shortened, &left);
    if (err == EINTR && rem != NULL) {
        *rem = Stretch(left, factor, asked);
    }
    return err;
}

static unsigned int Sleep(unsigned int seconds) {
    uint64_t factor = SimTimeWarpFactor();
    SleepFn real = (SleepFn)SimRealSymbol("sleep", &gRealSleep);
    if (factor == 1 && real != NULL) {
        return real(seconds);
    }
    struct timespec asked = {(time_t)seconds, 0};
    struct timespec left = {0, 0};
    int saved = errno;
    if (WarpedSleep(&asked, &left, factor) == 0) {
        return 0;
    }
    errno = saved;
    return (unsigned int)left.tv_sec + (left.tv_nsec >= 500000000L ? 1u : 0u);
}

static int Usleep(useconds_t usec) {
    uint64_t factor = SimTimeWarpFactor();
    UsleepFn real = (UsleepFn)SimRealSymbol("usleep", &gRealUsleep);
    if (factor == 1 && real != NULL) {
        return real(usec);
    }
    struct timespec asked = {(time_t)(usec / 1000000u), (long)(usec % 1000000u) * 1000L};
    return WarpedSleep(&asked, NULL, factor);
}

/* The public entries: the (warped) sleep, then the sleep events of the run. */

SIM_EXPORT int nanosleep(const struct timespec *req, struct timespec *rem) {
    int rc = Nanosleep(req, rem);
    SimSleepEvent();
    return rc;
}

SIM_EXPORT int clock_nanosleep(clockid_t clock, int flags, const struct timespec *req,
                               struct timespec *rem) {
    int rc = ClockNanosleep(clock, flags, req, rem);
    SimSleepEvent();
    return rc;
}

SIM_EXPORT unsigned int sleep(unsigned int seconds) {
    unsigned int rc = Sleep(seconds);
    SimSleepEvent();
    return rc;
}

SIM_EXPORT int usleep(useconds_t usec) {
    int rc = Usleep(usec);
    SimSleepEvent();
    return rc;
}
