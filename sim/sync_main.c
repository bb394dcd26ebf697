// sandbox-sync: the run's /bin/sync.
//
// On the appliance, sync flushes the appliance's own file systems. The host's sync(2) flushes
// every file system of the machine: the host's disks and those of every other run beside this
// one, so that one run's sync waits for what the others write. This one flushes each file
// system that the run sees writable (syncfs of its mount points, each file system once); given
// files, it flushes those files, as "sync FILE..." does (-d: their data only, -f: their file
// systems). Without files it succeeds as sync(2) does; with files, exit status 1 when one could
// not be flushed.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kMaxFileSystems = 1024 };

// Undoes the mount table's escapes of blanks and backslashes ("\040", "\134"), in place.
static void Unescape(char *s) {
    char *out = s;
    for (char *in = s; *in != '\0'; ++in) {
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' &&
            in[3] >= '0' && in[3] <= '7') {
            *out++ = (char)((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
            in += 3;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
}

// Whether the comma-separated mount options `opts` hold "rw".
static int Writable(const char *opts) {
    size_t n = strlen(opts);
    for (const char *p = opts; p < opts + n;) {
        size_t len = strcspn(p, ",");
        if (len == 2 && strncmp(p, "rw", 2) == 0) {
            return 1;
        }
        p += len + 1;
    }
    return 0;
}

static int Open(const char *path) {
    return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// syncfs of every writable mount this process sees, each file system once.
static void SyncMounts(void) {
    FILE *mounts = fopen("/proc/self/mountinfo", "re");
    if (mounts == NULL) {
        sync();  // no table of the run's mounts: every file system, as the host's sync does
        return;
    }
    dev_t done[kMaxFileSystems];
    size_t ndone = 0;
    char *line = NULL;
    size_t size = 0;
    while (getline(&line, &size, mounts) > 0) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT_POINT OPTIONS ...
        char *fields[6];
        char *save = NULL;
        int n = 0;
        for (char *f = strtok_r(line, " ", &save); f != NULL && n < 6;
             f = strtok_r(NULL, " ", &save)) {
            fields[n++] = f;
        }
        if (n < 6 || !Writable(fields[5])) {
            continue;
        }
        Unescape(fields[4]);
        int fd = Open(fields[4]);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            continue;  // covered by a later mount, or gone since
        }
        size_t i = 0;
        while (i < ndone && done[i] != st.st_dev) {
            ++i;
        }
        if (i == ndone) {
            // sync(2) reports nothing, and sync without files always succeeds: an error that
            // syncfs reports (a write that failed earlier, a full volume) does not count either
            (void)syncfs(fd);
            if (ndone < kMaxFileSystems) {
                done[ndone++] = st.st_dev;
            }
        }
        close(fd);
    }
    free(line);
    fclose(mounts);
}

int main(int argc, char **argv) {
    int data = 0, fileSystems = 0, first = 1;
    for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
        if (strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        }
        if (strcmp(argv[first], "-d") == 0 || strcmp(argv[first], "--data") == 0) {
            data = 1;
        } else if (strcmp(argv[first], "-f") == 0 || strcmp(argv[first], "--file-system") == 0) {
            fileSystems = 1;
        } else {
            fprintf(stderr, "sync: unrecognized option '%s'\n", argv[first]);
            return 1;
        }
    }
    if (first == argc) {
        if (data) {
            fprintf(stderr, "sync: --data needs at least one argument\n");
            return 1;
        }
        SyncMounts();
        return 0;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        int fd = Open(argv[i]);
        int r = fd < 0 ? -1 : fileSystems ? syncfs(fd) : data ? fdatasync(fd) : fsync(fd);
        if (r != 0) {
            fprintf(stderr, "sync: error syncing '%s': %s\n", argv[i], strerror(errno));
            status = 1;
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    return status;
}
