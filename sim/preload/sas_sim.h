/* What the simulated expanders share (ses_device.c, smp_target.c, sas_common.c): finding the
 * expander behind a device node or a descriptor, its files under /sandbox/sas, the command log
 * and the fault files. Same rules as sim.h: no allocation, async-signal-safe calls only. */
#ifndef VEXO_SIM_PRELOAD_SAS_SIM_H
#define VEXO_SIM_PRELOAD_SAS_SIM_H

#include <stddef.h>
#include <stdint.h>

#define SAS_DIR SIM_DIR "/sas"
/* Device numbers of the run's nodes (sim/sas_tree.cpp lays them out). */
#define SAS_SG_MAJOR 21u
#define SAS_BSG_MAJOR 239u

/* Longest path of a file of an expander's folder. */
#define SAS_PATH_MAX 160

/* Handles the open of a device node: when `path` is a character node with the major `major`
 * that the topology gave to an expander, opens the expander's handle file `handle` ("ses" or
 * "smp") instead, with the access mode of `flags`; an expander marked gone fails with ENXIO.
 * SIM_PASS for every other path. */
int SasOpenNode(const char *path, int flags, unsigned major, const char *handle, int *result);

/* When `fd` is an expander's handle `handle`, writes its folder into `dir` and returns 1. */
int SasDeviceOfFd(int fd, const char *handle, char *dir, size_t size);

/* "<dir>/<name>" into `path` (SAS_PATH_MAX bytes); null when it does not fit. */
char *SasPath(char *path, const char *dir, const char *name);

/* 1 when the expander's file `name` exists. */
int SasExists(const char *dir, const char *name);

/* Reads the expander's file `name` into `buf`: the byte count (NUL-terminated), -1 when it is
 * missing or larger than the buffer. */
int SasRead(const char *dir, const char *name, char *buf, size_t size);

/* The first line of the file `name` without its line feed, at most `size` - 1 characters. */
int SasReadLine(const char *dir, const char *name, char *buf, size_t size);

/* Writes `len` bytes to the expander's file `name` (created or truncated). 0 or -1. */
int SasWrite(const char *dir, const char *name, const void *data, size_t len);

/* Writes `len` bytes at `offset` of the file `name` (created; truncated first when `offset` is
 * 0). 0 or -1. */
int SasWriteAt(const char *dir, const char *name, const void *data, size_t len, uint64_t offset);

/* The next command number of the expander (from 1), counted in its file "seq". */
unsigned SasNextSeq(const char *dir);

/* Appends one line to the expander's command log "commands". */
void SasLog(const char *dir, const char *line);

/* A fault of the file `name` ("fault.ses" or "fault.smp"): its kind word and up to three
 * numbers, applied to commands whose code is `op` (any when op < 0) and, with buffer=ID, only to
 * WRITE BUFFER commands for buffer ID. With after=N the first N matching commands pass (the
 * number goes down by one per command spared). Counted faults use one count up per command they
 * fail and end at 0. */
typedef struct SasFault {
    char kind[16];
    uint64_t args[3];
    int argCount;
    long count; /* -1: every matching command */
    int op;
    int buffer; /* -1: any command */
    long after; /* matching commands still spared */
} SasFault;

/* 1 with `*fault` when the fault file applies to a command with code `code` (and counts it),
 * 0 otherwise. `buffer` is the buffer ID of a WRITE BUFFER command, -1 for other commands. */
int SasTakeFault(const char *dir, const char *name, int code, int buffer, SasFault *fault);

/* One line of the command log being built: "<n>" and then what the target adds. What does not
 * fit is left off. */
typedef struct SasLogLine {
    char text[256];
    char *end;
} SasLogLine;

/* Starts the line of the expander's next command (SasNextSeq); returns its number. */
unsigned SasLogStart(SasLogLine *line, const char *dir);
void SasLogAdd(SasLogLine *line, const char *text);
/* `label` and then `value` in hex, at least `digits` digits. */
void SasLogHex(SasLogLine *line, const char *label, uint64_t value, int digits);
/* `label` and then `value` in decimal. */
void SasLogNumber(SasLogLine *line, const char *label, uint64_t value);
/* " -> fault <kind>" and the first `args` of its numbers (at most its own count), each
 * " 0x<hex>" of at least `digits` digits. */
void SasLogFault(SasLogLine *line, const SasFault *fault, int args, int digits);
/* Appends the line to the expander's command log. */
void SasLogEnd(SasLogLine *line, const char *dir);

/* Hex helpers for log lines. */
char *SasAppendHex(char *pos, const char *end, uint64_t value, int digits);

/* Resets the expander of the folder `dir` as a power cycle does: a firmware image downloaded
 * with deferred activation becomes the running one, its revision (the text "VEXOSIM-REV="
 * followed by four characters in the image) the expander's product revision in every sysfs
 * path. 0, or -1 when `dir` is no expander's folder. */
int SasReset(const char *dir);

/* Unplugs the expander of the folder `dir`: it is marked gone (its nodes answer ENXIO, open
 * descriptors ENODEV) and the class entries and device nodes of every path it has (its file
 * "paths": "<expander name> <sg node>" lines) are removed, so that a new enumeration no longer
 * finds it. 0, or -1 when `dir` is no expander's folder. */
int SasUnplug(const char *dir);

#endif
