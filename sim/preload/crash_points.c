/* Crash points of the updater: when /sandbox/crash.at holds a whole number N, in the updater's
 * own process (the program named ".../updater") each start of an external program (execve,
 * execv, execvp, posix_spawn, posix_spawnp, system, popen) and each write of the progress file
 * (progress_trace.c) is an event. Its description is appended as one line to
 * /sandbox/crash.events, and the Nth line kills the updater with SIGKILL before the call is
 * made. Events are counted by the lines of crash.events, so a test removes that file before
 * each run it counts. A start from a child that the updater forked (and that has not yet run
 * another program) kills that child and the updater both, as a crash of the updater at that
 * moment would.
 *
 * /sandbox/crash.alone works as crash.at, except that when its event is the start of a program
 * from a child of the updater, only the updater is killed (as an operator's kill -9 of the
 * updater alone would): the child goes on with the start, so the program runs, or dies with the
 * updater if the updater made it do so. Instead of a number either file may hold a text: then
 * the point is every event whose description contains that text.
 *
 * A start of a program by a child is described as "exec " with the program and its arguments,
 * and the shell's "-c" form as "system " with the command, as the C library's system is.
 *
 * Start failures: while /sandbox/spawn.fail holds a text, a start through system, popen,
 * posix_spawn or posix_spawnp in the updater's process whose command contains that text fails
 * as when no process can be created (EAGAIN), before any process is made; an exec from the
 * updater or a child of it whose description (above) contains it fails with EAGAIN. */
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

#define CRASH_AT_FILE SIM_DIR "/crash.at"
#define CRASH_ALONE_FILE SIM_DIR "/crash.alone"
#define CRASH_EVENTS_FILE SIM_DIR "/crash.events"
#define SPAWN_FAIL_FILE SIM_DIR "/spawn.fail"

typedef int (*ExecveFn)(const char *, char *const[], char *const[]);
typedef int (*ExecvFn)(const char *, char *const[]);
typedef int (*SpawnFn)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                       const posix_spawnattr_t *, char *const[], char *const[]);
typedef int (*SystemFn)(const char *);
typedef FILE *(*PopenFn)(const char *, const char *);

static void *gRealExecve;
static void *gRealExecv;
static void *gRealExecvp;
static void *gRealSpawn;
static void *gRealSpawnp;
static void *gRealSystem;
static void *gRealPopen;

/* The process id of the updater when this process was started as the updater (and inherited
 * by its forked children); 0 in every other program. */
static pid_t gUpdaterPid;

static int IsUpdaterProgram(void) {
    char exe[512];
    int saved = errno;
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    errno = saved;
    if (n < 8) {
        return 0;
    }
    exe[n] = '\0';
    return strcmp(exe + n - 8, "/updater") == 0;
}

__attribute__((constructor)) static void CrashPointsInit(void) {
    SimRealSymbol("execve", &gRealExecve);
    SimRealSymbol("execv", &gRealExecv);
    SimRealSymbol("execvp", &gRealExecvp);
    SimRealSymbol("posix_spawn", &gRealSpawn);
    SimRealSymbol("posix_spawnp", &gRealSpawnp);
    SimRealSymbol("system", &gRealSystem);
    SimRealSymbol("popen", &gRealPopen);
    if (IsUpdaterProgram()) {
        gUpdaterPid = (pid_t)syscall(SYS_getpid);
    }
}

/* Appends `len` bytes and a line feed to `path` (created when `create`), in one write. */
void SimAppendLine(const char *path, int create, const char *text, size_t len) {
    char line[1024];
    if (len > sizeof line - 1) {
        len = sizeof line - 1;
    }
    memcpy(line, text, len);
    line[len] = '\n';
    int saved = errno;
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | (create ? O_CREAT : 0);
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, flags, 0644);
    if (fd >= 0) {
        syscall(SYS_write, fd, line, len + 1);
        syscall(SYS_close, fd);
    }
    errno = saved;
}

static size_t CountLines(const char *path) {
    size_t lines = 0;
    int saved = errno;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        char buf[2048];
        for (;;) {
            ssize_t n = (ssize_t)syscall(SYS_read, fd, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            for (ssize_t i = 0; i < n; ++i) {
                lines += buf[i] == '\n';
            }
        }
        syscall(SYS_close, fd);
    }
    errno = saved;
    return lines;
}

/* The first line of `path` without its line end into `text`; its length, 0 when the file is
 * missing or empty. */
static int ReadLine(const char *path, char *text, size_t size) {
    int n = SimReadFile(path, text, size);
    if (n <= 0) {
        return 0;
    }
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) {
        text[--n] = '\0';
    }
    return n;
}

/* The crash point that is set: the Nth event, or with `match` every event holding that text;
 * `alone` when only the updater is to die. */
typedef struct {
    char text[256];
    uint64_t at;
    const char *match;
    int alone;
} CrashPointSet;

static int ReadCrashPoint(CrashPointSet *point) {
    point->at = 0;
    point->match = NULL;
    point->alone = 0;
    if (ReadLine(CRASH_AT_FILE, point->text, sizeof point->text) == 0) {
        if (ReadLine(CRASH_ALONE_FILE, point->text, sizeof point->text) == 0) {
            return 0;
        }
        point->alone = 1;
    }
    if (!SimParseUnsigned(point->text, 1000000000u, &point->at)) {
        point->match = point->text; /* a point named by the text of its event */
    } else if (point->at == 0) {
        return 0;
    }
    return 1;
}

/* Appends the event's line ("what" and the detail, line ends and NULs as blanks) to the event
 * file; `line` keeps it. */
static void RecordEvent(const char *what, const char *detail, size_t detailLen, char *line,
                        size_t size) {
    char *pos = SimAppend(line, line + size, what);
    size_t room = (size_t)(line + size - 1 - pos);
    if (detailLen > room) {
        detailLen = room;
    }
    for (size_t i = 0; i < detailLen; ++i) {
        char c = detail[i];
        pos[i] = (c == '\n' || c == '\0') ? ' ' : c;
    }
    pos[detailLen] = '\0';
    SimAppendLine(CRASH_EVENTS_FILE, 1, line, (size_t)(pos - line) + detailLen);
}

/* The crash itself: the updater dies, and so does a child of it that made the event, unless
 * the point kills the updater alone. */
static void Crash(int alone) {
    pid_t self = (pid_t)syscall(SYS_getpid);
    if (self != gUpdaterPid) {
        syscall(SYS_kill, gUpdaterPid, SIGKILL);
        if (alone) {
            return;
        }
    }
    syscall(SYS_kill, self, SIGKILL);
    for (;;) {
        pause();
    }
}

/* Records one event of the updater when a crash point is set, and dies at the chosen one. */
void SimCrashPoint(const char *what, const char *detail, size_t detailLen) {
    CrashPointSet point;
    if (gUpdaterPid == 0 || !ReadCrashPoint(&point)) {
        return;
    }
    char line[512];
    RecordEvent(what, detail, detailLen, line, sizeof line);
    if (point.match != NULL ? strstr(line, point.match) != NULL
                            : CountLines(CRASH_EVENTS_FILE) == point.at) {
        Crash(point.alone);
    }
}

static void WatchStart(const char *what, const char *program) {
    if (gUpdaterPid != 0 && program != NULL) {
        SimCrashPoint(what, program, strlen(program));
    }
}

/* True when the start of `command` is to fail (see the head of this file). */
static int RefusedStart(const char *command) {
    if (gUpdaterPid == 0 || command == NULL) {
        return 0;
    }
    char text[256];
    return ReadLine(SPAWN_FAIL_FILE, text, sizeof text) > 0 && strstr(command, text) != NULL;
}

/* Describes the start of `path` with `argv` as the head of this file says, into `buf`; sets
 * `*what`. */
static const char *DescribeExec(const char *path, char *const argv[], char *buf, size_t size,
                                const char **what) {
    size_t len = path != NULL ? strlen(path) : 0;
    if (argv != NULL && argv[0] != NULL && argv[1] != NULL && argv[2] != NULL &&
        strcmp(argv[1], "-c") == 0 && len >= 3 && strcmp(path + len - 3, "/sh") == 0) {
        *what = "system ";
        return argv[2];
    }
    *what = "exec ";
    if (path == NULL) {
        return NULL;
    }
    char *pos = SimAppend(buf, buf + size, path);
    for (int i = 1; pos != NULL && argv != NULL && argv[0] != NULL && argv[i] != NULL; ++i) {
        char *next = SimAppend(SimAppend(pos, buf + size, " "), buf + size, argv[i]);
        if (next == NULL) {
            *pos = '\0';  // cut at the last whole argument
            break;
        }
        pos = next;
    }
    return pos != NULL ? buf : path;
}

/* An exec as an event: true when it is to fail (errno is then EAGAIN). */
static int ExecRefused(const char *path, char *const argv[]) {
    char line[512];
    const char *what = "exec ";
    const char *described =
        gUpdaterPid != 0 ? DescribeExec(path, argv, line, sizeof line, &what) : path;
    WatchStart(what, described);
    if (RefusedStart(described)) {
        errno = EAGAIN;
        return 1;
    }
    return 0;
}

SIM_EXPORT int execve(const char *path, char *const argv[], char *const envp[]) {
    if (ExecRefused(path, argv)) {
        return -1;
    }
    ExecveFn real = (ExecveFn)SimRealSymbol("execve", &gRealExecve);
    if (real != NULL) {
        return real(path, argv, envp);
    }
    return (int)syscall(SYS_execve, path, argv, envp);
}

SIM_EXPORT int execv(const char *path, char *const argv[]) {
    if (ExecRefused(path, argv)) {
        return -1;
    }
    ExecvFn real = (ExecvFn)SimRealSymbol("execv", &gRealExecv);
    if (real != NULL) {
        return real(path, argv);
    }
    errno = ENOSYS;
    return -1;
}

SIM_EXPORT int execvp(const char *file, char *const argv[]) {
    WatchStart("exec ", file);
    ExecvFn real = (ExecvFn)SimRealSymbol("execvp", &gRealExecvp);
    if (real != NULL) {
        return real(file, argv);
    }
    errno = ENOSYS;
    return -1;
}

SIM_EXPORT int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *fa,
                           const posix_spawnattr_t *attr, char *const argv[], char *const envp[]) {
    WatchStart("spawn ", path);
    if (RefusedStart(path)) {
        return EAGAIN;
    }
    SpawnFn real = (SpawnFn)SimRealSymbol("posix_spawn", &gRealSpawn);
    return real != NULL ? real(pid, path, fa, attr, argv, envp) : ENOSYS;
}

SIM_EXPORT int posix_spawnp(pid_t *pid, const char *file, const posix_spawn_file_actions_t *fa,
                            const posix_spawnattr_t *attr, char *const argv[], char *const envp[]) {
    WatchStart("spawn ", file);
    if (RefusedStart(file)) {
        return EAGAIN;
    }
    SpawnFn real = (SpawnFn)SimRealSymbol("posix_spawnp", &gRealSpawnp);
    return real != NULL ? real(pid, file, fa, attr, argv, envp) : ENOSYS;
}

/* glibc's system and popen start the shell through its internal spawn, which no preload sees. */
SIM_EXPORT int system(const char *command) {
    WatchStart("system ", command);
    if (RefusedStart(command)) {
        errno = EAGAIN;
        return -1;
    }
    SystemFn real = (SystemFn)SimRealSymbol("system", &gRealSystem);
    if (real != NULL) {
        return real(command);
    }
    errno = ENOSYS;
    return -1;
}

SIM_EXPORT FILE *popen(const char *command, const char *mode) {
    WatchStart("popen ", command);
    if (RefusedStart(command)) {
        errno = EAGAIN;
        return NULL;
    }
    PopenFn real = (PopenFn)SimRealSymbol("popen", &gRealPopen);
    if (real != NULL) {
        return real(command, mode);
    }
    errno = ENOSYS;
    return NULL;
}
