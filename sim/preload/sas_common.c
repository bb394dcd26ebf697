/* The expanders' shared plumbing: device nodes to folders, files, command log, faults and the
 * reset (see sas_sim.h). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "sim/preload/sas_sim.h"
#include "sim/preload/sim.h"

/* Straight to the kernel: the layer's own file work passes none of its interceptors. */
static int RawOpen(const char *path, int flags, mode_t mode) {
    return (int)syscall(SYS_openat, AT_FDCWD, path, flags, mode);
}

/* Builds dir + "/" + name in `path`, which must have room for SAS_PATH_MAX bytes. The appends are
   nested and callers test just the final result, so a NULL from an inner append has to travel
   through the outer ones. */
char *SasPath(char *path, const char *dir, const char *name) {
    return SimAppend(SimAppend(SimAppend(path, path + SAS_PATH_MAX, dir), path + SAS_PATH_MAX, "/"),
                     path + SAS_PATH_MAX, name);
}

/* Appends `value` in lower-case hex, padded with zeros to `digits` and capped at 16 digits. The
   digits come out lowest first and are then reversed: 0x1f with digits 4 collects "f100" and
   appends "001f". */
char *SasAppendHex(char *pos, const char *end, uint64_t value, int digits) {
    static const char kHex[] = "0123456789abcdef";
    char text[20];
    int n = 0;
    /* The body runs once before the test, so a value of 0 still yields one digit. */
    do {
        text[n++] = kHex[value & 0xF];
        value >>= 4;
    } while ((value != 0 || n < digits) && n < 16);
    char out[20];
    for (int i = 0; i < n; ++i) {
        out[i] = text[n - 1 - i];
    }
    out[n] = '\0';
    return SimAppend(pos, end, out);
}

/* Redirects the open of a simulated device node to the file `handle` in its device folder.
   SIM_PASS leaves the open to the caller's normal route, with errno as it was; SIM_HANDLED means
   `*result` holds the descriptor, or -1 with errno set. */
int SasOpenNode(const char *path, int flags, unsigned major, const char *handle, int *result) {
    if (path == NULL || strncmp(path, "/dev/", 5) != 0) {
        return SIM_PASS;
    }
    int saved = errno;
    struct stat st;
    /* The parameter `major` and the macro major() can share a name because a function-like macro
       expands only where a parenthesis follows it. */
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) != major) {
        errno = saved;
        return SIM_PASS;
    }
    /* The link that maps a node to its folder is named by device number, for example 21:3 under
       SAS_DIR "/dev/", so the node's own name under /dev does not matter. */
    char map[64];
    char *end = SimAppend(map, map + sizeof map, SAS_DIR "/dev/");
    end = SimAppendUnsigned(end, map + sizeof map, major);
    end = SimAppend(end, map + sizeof map, ":");
    end = SimAppendUnsigned(end, map + sizeof map, minor(st.st_rdev));
    char target[64];
    ssize_t n = end == NULL ? -1 : readlink(map, target, sizeof target - 1);
    /* The link must be relative and name something after "../", hence at least 4 bytes. A target
       of "../exp0" becomes SAS_DIR "/exp0" below. */
    if (n < 4 || memcmp(target, "../", 3) != 0) {
        errno = saved;
        return SIM_PASS; /* not a node of the simulation: the kernel answers */
    }
    target[n] = '\0';
    char dir[SAS_PATH_MAX];
    if (SimAppend(SimAppend(dir, dir + sizeof dir, SAS_DIR "/"), dir + sizeof dir, target + 3) ==
        NULL) {
        errno = saved;
        return SIM_PASS;
    }
    /* SasUnplug leaves this mark. It is tested before the handle file is opened, so an unplugged
       device answers ENXIO although its folder still exists. */
    if (SasExists(dir, "gone")) {
        errno = ENXIO;
        *result = -1;
        return SIM_HANDLED;
    }
    char file[SAS_PATH_MAX];
    if (SasPath(file, dir, handle) == NULL) {
        errno = ENXIO;
        *result = -1;
        return SIM_HANDLED;
    }
    *result = RawOpen(file, (flags & (O_ACCMODE | O_NONBLOCK | O_CLOEXEC)) | O_NOCTTY, 0);
    /* errno is put back on success only; after a failed open the caller needs the kernel's own
       reason. */
    if (*result >= 0) {
        errno = saved;
    }
    return SIM_HANDLED;
}

/* The way back from SasOpenNode: recovers the device folder from an open descriptor by reading
   where /proc/self/fd points. Returns 1 with the folder in `dir`, or 0 when the descriptor is not
   `handle` inside a folder below SAS_DIR; errno is kept either way. */
int SasDeviceOfFd(int fd, const char *handle, char *dir, size_t size) {
    char link[40];
    char *end = SimAppendUnsigned(SimAppend(link, link + sizeof link, "/proc/self/fd/"),
                                  link + sizeof link, (uint64_t)(unsigned)fd);
    if (end == NULL || fd < 0) {
        return 0;
    }
    char target[SAS_PATH_MAX];
    int saved = errno;
    ssize_t n = readlink(link, target, sizeof target - 1);
    errno = saved;
    /* sizeof counts the terminating NUL, which here stands in for the trailing slash, so this is
       the length of SAS_DIR "/". */
    size_t prefix = sizeof SAS_DIR; /* "/sandbox/sas/" */
    size_t hlen = strlen(handle);
    /* At least one byte of folder name must lie between the prefix and "/handle". With a prefix of
       13 and a one-letter handle, the shortest accepted target has 16 bytes. This also keeps the
       index arithmetic below inside the string. */
    if (n <= (ssize_t)(prefix + hlen + 1)) {
        return 0;
    }
    /* readlink does not terminate its result; the size passed above keeps one byte free for this. */
    target[n] = '\0';
    if (memcmp(target, SAS_DIR "/", prefix) != 0 || target[n - (ssize_t)hlen - 1] != '/' ||
        strcmp(target + n - hlen, handle) != 0) {
        return 0;
    }
    size_t dlen = (size_t)n - hlen - 1;
    if (dlen + 1 > size) {
        return 0;
    }
    memcpy(dir, target, dlen);
    dir[dlen] = '\0';
    return 1;
}

/* A path too long to build counts as absent. errno is kept, so callers can probe for marks in the
   middle of an intercepted call. */
int SasExists(const char *dir, const char *name) {
    char path[SAS_PATH_MAX];
    int saved = errno;
    int found = SasPath(path, dir, name) != NULL && access(path, F_OK) == 0;
    errno = saved;
    return found;
}

int SasRead(const char *dir, const char *name, char *buf, size_t size) {
    char path[SAS_PATH_MAX];
    if (SasPath(path, dir, name) == NULL) {
        return -1;
    }
    return SimReadFile(path, buf, size);
}

/* Returns the length of the first line, cut at the first CR or LF: "ab\r\n" gives "ab" and 2. On
   failure `buf` is made empty, so `size` must be at least 1. */
int SasReadLine(const char *dir, const char *name, char *buf, size_t size) {
    int n = SasRead(dir, name, buf, size);
    if (n < 0) {
        buf[0] = '\0';
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        if (buf[i] == '\n' || buf[i] == '\r') {
            buf[i] = '\0';
            return i;
        }
    }
    return n;
}

/* Writes all of `data` at `offset`, creating the file if needed. Returns 0 or -1 and keeps errno
   even on failure, so the return value is the only sign of an error. */
int SasWriteAt(const char *dir, const char *name, const void *data, size_t len, uint64_t offset) {
    char path[SAS_PATH_MAX];
    if (SasPath(path, dir, name) == NULL) {
        return -1;
    }
    int saved = errno;
    /* A write at offset 0 replaces the whole file, while other offsets keep what is there. Data
       sent in pieces must therefore start with the piece at 0. */
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0);
    int fd = RawOpen(path, flags, 0644);
    int rc = fd < 0 ? -1 : 0;
    const char *p = (const char *)data;
    while (rc == 0 && len > 0) {
        ssize_t n = (ssize_t)syscall(SYS_pwrite64, fd, p, len, (off_t)offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        /* A write of zero bytes counts as failure too, otherwise the loop would make no progress
           and not end. */
        if (n <= 0) {
            rc = -1;
            break;
        }
        p += n;
        len -= (size_t)n;
        offset += (uint64_t)n;
    }
    if (fd >= 0) {
        close(fd);
    }
    errno = saved;
    return rc;
}

int SasWrite(const char *dir, const char *name, const void *data, size_t len) {
    return SasWriteAt(dir, name, data, len, 0);
}

/* Advances the device's counter in its "seq" file and returns the new value: "41" gives 42. A
   missing or unreadable counter starts again, so the first number is 1. */
unsigned SasNextSeq(const char *dir) {
    char text[24];
    uint64_t seq = 0;
    if (SasReadLine(dir, "seq", text, sizeof text) < 0 || !SimParseUnsigned(text, 1u << 30, &seq)) {
        seq = 0;
    }
    ++seq;
    char *end = SimAppendUnsigned(text, text + sizeof text, seq);
    SasWrite(dir, "seq", text, (size_t)(end - text));
    return (unsigned)seq;
}

void SasLog(const char *dir, const char *line) {
    char path[SAS_PATH_MAX];
    if (SasPath(path, dir, "commands") != NULL) {
        SimAppendLine(path, 1, line, strlen(line));
    }
}

/* Begins a log line with the device's next sequence number. The number is used up here, even if
   SasLogEnd is not called for the line. */
unsigned SasLogStart(SasLogLine *line, const char *dir) {
    unsigned seq = SasNextSeq(dir);
    line->text[0] = '\0';
    /* `end` must be set before SasLogNumber, which appends at that position. */
    line->end = line->text;
    SasLogNumber(line, "", seq);
    return seq;
}

/* `end` moves only when the text fitted, so it does not become NULL and later appends still have a
   valid position. */
void SasLogAdd(SasLogLine *line, const char *text) {
    char *next = SimAppend(line->end, line->text + sizeof line->text, text);
    if (next != NULL) {
        line->end = next;
    }
}

void SasLogHex(SasLogLine *line, const char *label, uint64_t value, int digits) {
    SasLogAdd(line, label);
    char *next = SasAppendHex(line->end, line->text + sizeof line->text, value, digits);
    if (next != NULL) {
        line->end = next;
    }
}

void SasLogNumber(SasLogLine *line, const char *label, uint64_t value) {
    SasLogAdd(line, label);
    char *next = SimAppendUnsigned(line->end, line->text + sizeof line->text, value);
    if (next != NULL) {
        line->end = next;
    }
}

void SasLogFault(SasLogLine *line, const SasFault *fault, int args, int digits) {
    SasLogAdd(line, " -> fault ");
    SasLogAdd(line, fault->kind);
    /* Shows no more arguments than the caller asks for and no more than the fault line supplied. */
    for (int i = 0; i < args && i < fault->argCount; ++i) {
        SasLogHex(line, " 0x", fault->args[i], digits);
    }
}

void SasLogEnd(SasLogLine *line, const char *dir) {
    SasLog(dir, line->text);
}

/* Splits `text` at blanks into at most `max` words (NUL-terminated in place). */
static int Words(char *text, char **words, int max) {
    int n = 0;
    char *p = text;
    while (*p != '\0' && n < max) {
        /* Overwriting the blanks is what terminates the word before them. */
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') {
            *p++ = '\0';
        }
        if (*p == '\0') {
            break;
        }
        words[n++] = p;
        while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') {
            ++p;
        }
    }
    return n;
}

/* Writes `fault` back as the line of its file `name`, as SasTakeFault reads it. */
static void WriteFault(const char *dir, const char *name, const SasFault *fault) {
    /* Optional fields are written only when set, so the next SasTakeFault sees the same unset
       values. */
    char line[256];
    const char *limit = line + sizeof line;
    char *end = SimAppend(line, limit, fault->kind);
    for (int i = 0; i < fault->argCount; ++i) {
        end = SasAppendHex(SimAppend(end, limit, " 0x"), limit, fault->args[i], 1);
    }
    /* A count of 0 is written as well: the used-up fault stays in its file and SasTakeFault no
       longer fires it. Only -1, meaning no limit, is left out. */
    if (fault->count >= 0) {
        end = SimAppendUnsigned(SimAppend(end, limit, " count="), limit, (uint64_t)fault->count);
    }
    if (fault->after > 0) {
        end = SimAppendUnsigned(SimAppend(end, limit, " after="), limit, (uint64_t)fault->after);
    }
    if (fault->op >= 0) {
        end = SasAppendHex(SimAppend(end, limit, " op=0x"), limit, (uint64_t)fault->op, 2);
    }
    if (fault->buffer >= 0) {
        end = SimAppendUnsigned(SimAppend(end, limit, " buffer="), limit, (uint64_t)fault->buffer);
    }
    end = SimAppend(end, limit, "\n");
    /* If the line did not fit, the file keeps its previous content. */
    if (end != NULL) {
        SasWrite(dir, name, line, (size_t)(end - line));
    }
}

/* Decides whether the current command must fail and updates the fault's counters on disk. Take
   "busy after=1 count=2": the first matching command is spared and leaves "busy count=2", the
   second fails and leaves count=1, the third fails and leaves count=0, and the fourth passes. */
int SasTakeFault(const char *dir, const char *name, int code, int buffer, SasFault *fault) {
    char text[256];
    if (SasRead(dir, name, text, sizeof text) < 0) {
        return 0;
    }
    char *words[8];
    int n = Words(text, words, 8);
    if (n == 0 || strlen(words[0]) >= sizeof fault->kind) {
        return 0;
    }
    memset(fault, 0, sizeof *fault);
    strcpy(fault->kind, words[0]);
    /* -1 marks a field as not given: no limit on failures, any opcode, any buffer. `after` and the
       argument count start at 0 from the memset. */
    fault->count = -1;
    fault->op = -1;
    fault->buffer = -1;
    for (int i = 1; i < n; ++i) {
        uint64_t v = 0;
        if (strncmp(words[i], "count=", 6) == 0 && SimParseUnsigned(words[i] + 6, 1u << 30, &v)) {
            fault->count = (long)v;
        } else if (strncmp(words[i], "after=", 6) == 0 &&
                   SimParseUnsigned(words[i] + 6, 1u << 30, &v)) {
            fault->after = (long)v;
        } else if (strncmp(words[i], "op=", 3) == 0 && SimParseUnsigned(words[i] + 3, 255, &v)) {
            fault->op = (int)v;
        } else if (strncmp(words[i], "buffer=", 7) == 0 &&
                   SimParseUnsigned(words[i] + 7, 255, &v)) {
            fault->buffer = (int)v;
        } else if (fault->argCount < 3 && SimParseUnsigned(words[i], UINT32_MAX, &v)) {
            fault->args[fault->argCount++] = v;
        } else {
            return 0; /* not a fault this layer knows: ignored */
        }
    }
    /* This test comes before the counters change, so commands with another opcode or buffer use up
       neither `after` nor `count`. */
    if ((fault->op >= 0 && fault->op != code) || (fault->buffer >= 0 && fault->buffer != buffer) ||
        fault->count == 0) {
        return 0;
    }
    if (fault->after > 0) {
        /* this command is spared: one fewer to spare */
        --fault->after;
        WriteFault(dir, name, fault);
        return 0;
    }
    if (fault->count > 0) {
        /* the same fault with one command fewer to fail */
        --fault->count;
        WriteFault(dir, name, fault);
        /* The file holds the reduced count, while the caller gets the count including this
           command. */
        ++fault->count;
    }
    return 1;
}

/* Finds "VEXOSIM-REV=" followed by four characters in the file `path`: 1 with them in `rev`. */
static int ImageRevision(const char *path, char rev[5]) {
    static const char kMarker[] = "VEXOSIM-REV=";
    const size_t mlen = sizeof kMarker - 1;
    int saved = errno;
    int fd = RawOpen(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        errno = saved;
        return 0;
    }
    char buf[4096 + 16];
    size_t kept = 0; /* bytes carried over from the previous block */
    int found = 0;
    for (;;) {
        ssize_t n = read(fd, buf + kept, sizeof buf - kept);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        size_t len = kept + (size_t)n;
        /* The marker and all four revision characters, 16 bytes together, must be in the buffer
           before a match is tried. */
        for (size_t i = 0; i + mlen + 4 <= len; ++i) {
            if (memcmp(buf + i, kMarker, mlen) == 0) {
                memcpy(rev, buf + i + mlen, 4);
                rev[4] = '\0';
                found = 1;
                break;
            }
        }
        if (found) {
            break;
        }
        /* Keeps up to 15 bytes, one less than a full match, so a marker split between two reads is
           found next time. The buffer therefore has at least 4097 bytes free and a read of 0 means
           end of file. */
        kept = len < mlen + 3 ? len : mlen + 3;
        memmove(buf, buf + len - kept, kept);
    }
    close(fd);
    errno = saved;
    return found;
}

/* Simulates the restart that activates a downloaded image: the revision changes if one is pending,
   the pending marks go and the outcome is logged. Returns -1 only when the folder has no "address"
   file, which marks a device folder. */
int SasReset(const char *dir) {
    if (!SasExists(dir, "address")) {
        return -1;
    }
    char line[128];
    char *end = SimAppend(line, line + sizeof line, "RESET");
    char rev[5];
    char image[SAS_PATH_MAX];
    /* The new revision needs both the pending mark and a revision found in the image in buffer.0.
       Without the mark, a downloaded image has no effect. */
    if (SasExists(dir, "pending.0") && SasPath(image, dir, "buffer.0") != NULL &&
        ImageRevision(image, rev)) {
        char text[8];
        char *t = SimAppend(SimAppend(text, text + sizeof text, rev), text + sizeof text, "\n");
        SasWrite(dir, "product_rev", text, (size_t)(t - text));
        /* every sysfs path of the expander shows the new revision */
        char files[4096];
        /* Must follow the write of product_rev only in content: each listed path receives the same
           text, the four characters and a line feed. */
        if (SasRead(dir, "revision_files", files, sizeof files) > 0) {
            char *p = files;
            while (*p != '\0') {
                char *nl = strchr(p, '\n');
                if (nl != NULL) {
                    *nl = '\0';
                }
                if (*p == '/') {
                    /* There is no O_CREAT, so a listed path that does not exist is skipped rather
                       than created. */
                    int fd = RawOpen(p, O_WRONLY | O_TRUNC | O_CLOEXEC, 0);
                    if (fd >= 0) {
                        syscall(SYS_write, fd, text, (size_t)(t - text));
                        close(fd);
                    }
                }
                /* The last line may lack a line feed; without this exit `p` would be computed from
                   NULL. */
                if (nl == NULL) {
                    break;
                }
                p = nl + 1;
            }
        }
        end =
            SimAppend(SimAppend(end, line + sizeof line, " -> revision "), line + sizeof line, rev);
    } else if (SasExists(dir, "pending.0")) {
        end = SimAppend(end, line + sizeof line, " -> revision unchanged (no revision in image)");
    } else {
        end = SimAppend(end, line + sizeof line, " -> revision unchanged");
    }
    char path[SAS_PATH_MAX];
    /* Both marks are cleared only after pending.0 has been evaluated above. pending.1 is removed
       too but does not affect the revision. */
    for (int id = 0; id < 2; ++id) {
        char name[16] = "pending.0";
        /* Index 8 is the digit at the end of "pending.0". */
        name[8] = (char)('0' + id);
        if (SasPath(path, dir, name) != NULL) {
            int saved = errno;
            unlink(path);
            errno = saved;
        }
    }
    if (end != NULL) {
        SasLog(dir, line);
    }
    return 0;
}

/* Removes `path` (a class entry link or a device node), keeping errno. */
static void RemoveEntry(const char *path) {
    int saved = errno;
    unlink(path);
    errno = saved;
}

/* Simulates pulling the device: its folder stays, marked "gone", and its sysfs and /dev entries
   are removed. The mark is written first, so SasOpenNode already refuses the device while entries
   are still being deleted. */
int SasUnplug(const char *dir) {
    if (!SasExists(dir, "address") || SasWrite(dir, "gone", "", 0) != 0) {
        return -1;
    }
    char paths[4096];
    /* With no listed names there is nothing to remove, and the unplug still succeeds through the
       mark. */
    if (SasRead(dir, "paths", paths, sizeof paths) <= 0) {
        return 0;
    }
    char *words[64];
    int n = Words(paths, words, 64);
    /* The file lists pairs of an expander name and an sg name. An odd word at the end is ignored. */
    for (int i = 0; i + 1 < n; i += 2) {
        const char *expander = words[i];
        const char *sg = words[i + 1];
        static const char *const kExpanderEntries[] = {
            "/sys/class/sas_expander/", "/sys/class/sas_device/", "/sys/class/bsg/", "/dev/bsg/"};
        char path[SAS_PATH_MAX];
        /* One expander name appears in four directories. Entries that do not exist do no harm,
           because RemoveEntry ignores the result of unlink. */
        for (size_t k = 0; k < sizeof kExpanderEntries / sizeof kExpanderEntries[0]; ++k) {
            if (SimAppend(SimAppend(path, path + sizeof path, kExpanderEntries[k]),
                          path + sizeof path, expander) != NULL) {
                RemoveEntry(path);
            }
        }
        if (SimAppend(SimAppend(path, path + sizeof path, "/sys/class/scsi_generic/"),
                      path + sizeof path, sg) != NULL) {
            RemoveEntry(path);
        }
        if (SimAppend(SimAppend(path, path + sizeof path, "/dev/"), path + sizeof path, sg) !=
            NULL) {
            RemoveEntry(path);
        }
    }
    return 0;
}
