/* Running external programs: a fork with a fixed menu of child-setup actions, run-and-wait,
 * pipes to and from programs, interrupt-safe I/O wrappers, process search through /proc and
 * signalling through PID files. Programs are always run by absolute path with execv, never
 * through a shell, so arguments are never re-parsed. */
#ifndef VEXO_CORE_PROC_H
#define VEXO_CORE_PROC_H

#include <limits.h>
#include <stdio.h>
#include <sys/types.h>
#include <sys/wait.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every child these operations start dies with the process that started it (the kernel sends it
 * SIGKILL when that process ends, also when it is killed), so that no program goes on writing
 * for a caller that is gone; only detached children (PROC_DAEMON, VXLIBExecv without waiting)
 * outlive it. The signal follows the thread that started the child: start children that are
 * to outlive a thread of their own from a thread that stays. */

/* Child-setup flags of VXLIBProcFork, applied in the child in this order: priority, environment,
 * lock files, standard streams, descriptors, second fork, session, directory. */
enum {
    PROC_STDIO_NULL = 0x001,        /* standard input, output and error on "/dev/null" */
    PROC_RELEASE_LOCKS = 0x002,     /* close the named-lock files the parent holds */
    PROC_CLOSE_FDS = 0x004,         /* release the lock files and close descriptors 3 and up */
    PROC_ENV_PATH_ONLY = 0x008,     /* clear the environment, keeping only PATH */
    PROC_CHDIR_ROOT = 0x010,        /* working directory "/" */
    PROC_SETSID = 0x020,            /* start a new session */
    PROC_DAEMON = 0x040,            /* double fork: the grandchild runs detached */
    PROC_RESET_PRIORITY = 0x080,    /* nice value 0 */
    PROC_OWNER_CREDENTIALS = 0x100, /* VXLIBExecl only: run with the program file owner's ids */
};

/* The usual detached set: null streams, new session, "/", PATH only, priority 0, locks released. */
#define PROC_FLAGS_DETACHED 0xbb
/* PROC_FLAGS_DETACHED keeping the working directory (arguments relative to it). */
#define PROC_FLAGS_DETACHED_KEEP_CWD 0xab
/* PROC_FLAGS_DETACHED keeping the environment. */
#define PROC_FLAGS_DETACHED_KEEP_ENV 0xb3

/* fork with the child setup of `flags`. Parent: the child's id (with PROC_DAEMON: 1 when the
 * intermediate child exited with 0, else -1); child: 0; failure: -1 (ERR_FORK_FAILED). */
int VXLIBProcFork(int flags);

/* Runs `path` with the arguments after `flags` (the program name is not repeated; the list ends
 * with a null) in a child set up with `flags` and waits. Exit status 0..255 (255 when the exec
 * failed), 0 for PROC_DAEMON once started, or -1 (ERR_EXEC_FAILED; ERR_BAD_PARAMETER for a null
 * path; ERR_OUT_OF_MEMORY). */
int VXLIBExecl(const char *path, int flags, ...) __attribute__((sentinel));

/* VXLIBExecl with PROC_FLAGS_DETACHED and at most four arguments; a null one ends the list. */
int VXLIBExec(const char *path, const char *arg1, const char *arg2, const char *arg3,
              const char *arg4);

/* Runs `path` with the complete vector `argv` (argv[0] included), standard streams on
 * "/dev/null". `wait` non-zero: the exit status or -1; zero: started detached, 0 or -1. */
int VXLIBExecv(const char *path, char *const argv[], int wait);

/* The C library's system() whose shell dies with the caller: runs `command` with "/bin/sh -c",
 * the caller's streams, directory and environment, and waits. The raw wait status; -1 when no
 * shell could be started (ERR_FORK_FAILED or ERR_EXEC_FAILED, errno set). A null command: 1 when
 * the shell can be run, else 0. Programs the shell starts in turn are its children, not the
 * caller's: a command that must not outlive the caller runs without a shell (VXLIBExecl). */
int VXLIBSystem(const char *command);

/* fork whose child has its standard streams on "/dev/null"; returns as fork, -1 on failure. */
int VXLIBProcForkCloseIO(void);

/* Starts `path` with `argv` connected by a pipe. `mode`: "r" or "w" (exactly one), plus "e"
 * (parent's end close-on-exec), "E" (read standard error instead of output), "B" (read both),
 * "p" (run with the program file owner's ids). Null on failure. Close with VXLIBPclose. */
FILE *VXLIBPopen(const char *path, const char *mode, char *const argv[]);

/* VXLIBPopen with the vector made of `path` and the null-terminated arguments after `mode`. */
FILE *VXLIBPopenl(const char *path, const char *mode, ...) __attribute__((sentinel));

/* Closes a stream of VXLIBPopen and waits for its program: the raw wait status, or -1. */
int VXLIBPclose(FILE *stream);

/* fgets, read and write retried when interrupted by a signal; errno is left as it was. */
char *VXLIBProcFgets(char *buf, int size, FILE *stream);
ssize_t VXLIBProcRead(int fd, void *buf, size_t count);
ssize_t VXLIBProcWrite(int fd, const void *buf, size_t count);

/* 1 when a process with id `pid` exists (whoever owns it), else 0. */
int VXLIBProcIsAlive(pid_t pid);

/* Number of processes whose command line (or stat line) contains `name`, storing up to `max`
 * ids in `pids`; with `pids` null, 1 at the first match. -1 on error. */
int VXLIBProcPs(const char *name, pid_t *pids, int max);

/* 1 when VXLIBProcPs finds at least one process for `name`, else 0. */
int VXLIBProcIsProcAlive(const char *name);

/* The process id held by the PID file `path`: 0 when it holds no number, -1 when it cannot be
 * opened or `path` is null. */
int VXLIBProcPidFileRead(const char *path);

/* Sends `signal` to the process of the PID file `path`. 0 or -1. */
int VXLIBProcSignalByPidFile(const char *path, int signal);

/* `otherwise` of VXLIBProcExitCode for a child killed by a signal: 128 + the signal's number, as
 * a shell reports it. */
#define VXLIB_EXIT_AS_SHELL INT_MIN

/* How a child ended, from its wait status: its exit code (0..255), or `otherwise` when it did
 * not exit by itself. */
static inline int VXLIBProcExitCode(int status, int otherwise) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return otherwise == VXLIB_EXIT_AS_SHELL && WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                                   : otherwise;
}

#ifdef __cplusplus
}
#endif

#endif
