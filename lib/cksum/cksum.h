/* Checksum manifests ("checksum.vexo"): the sampling rule shared by writers and readers, the
 * one-entry writer and the verifier.
 *
 * A manifest lies in a directory and has one entry line per file,
 *     crc size name offset+size sample
 * where crc, size and name are what "/usr/bin/cksum -o 3 name" prints in that directory, and
 * an optional last summary line "# Vexocksum SIZES OFFSETS SAMPLES" with the sums of the sizes,
 * of the fourth fields and of the samples of the entry lines above it. */
#ifndef VEXO_LIB_CKSUM_CKSUM_H
#define VEXO_LIB_CKSUM_CKSUM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the module beside the error codes of "core/error.h" (ERR_OPEN_FAILED,
 * ERR_READ_FAILED, ERR_WRITE_FAILED, ERR_STAT_FAILED, ERR_SYSTEM_CALL). */
enum {
    ERR_CKSUM_SEEK_FAILED = 0x2600,  /* the sample window cannot be reached */
    ERR_CKSUM_NO_DIRECTORY = 0x3100, /* no directory was given */
    ERR_CKSUM_FILE_GREW = 0x3200,    /* the recorded offset is below the file's size */
    ERR_CKSUM_MISMATCH = 0x3800,     /* format error, or a file that does not match its line */
};

/* Limits of a manifest line: its length without the line feed, the numeric fields (1, 2, 4 and 5)
 * and the name (field 3). A field over its limit makes the line invalid. */
#define CKSUM_LINE_MAX 511
#define CKSUM_NUMBER_MAX 15
#define CKSUM_NAME_MAX 255

/* The manifest's file name and the verifier's scratch file. */
#define CKSUM_MANIFEST_NAME "checksum.vexo"
#define CKSUM_TMP_PATH "/tmp/cksum.tmp"

/* The sample of `path` (not following a final symbolic link): the sum of four bytes at an
 * offset. `*offset` < 0 picks a random offset (a writer); otherwise `*offset` is a manifest's
 * fourth field, from which the writer's offset is recovered by subtracting the size. On
 * success `*offset` is the offset used, `*sample` the sample and `*size` the size. Devices and
 * FIFOs, empty files and symbolic links have fixed or simpler samples.
 * 0, or ERR_STAT_FAILED, ERR_CKSUM_FILE_GREW, ERR_OPEN_FAILED, ERR_CKSUM_SEEK_FAILED or
 * ERR_READ_FAILED. */
int CksumSample(const char *path, long *offset, long *sample, long *size);

/* Writes "checksum.vexo" with one entry line for the regular file `path` into the file's
 * directory, replacing an earlier one. The working directory is the same afterwards.
 * 0 or -1 (logged). */
int WriteSingleChecksum(const char *path);

/* WriteSingleChecksum with the checksum already known: `crc` and `size` are what
 * "/usr/bin/cksum -o 3" prints for the file (taken by the caller from a read it made anyway),
 * so the file is not read again. A file whose size is no longer `size` fails (-1, logged). */
int WriteSingleChecksumKnown(const char *path, uint32_t crc, unsigned long long size);

/* Verifies the files of `dir` against `dir`/checksum.vexo: every entry line up to the summary
 * line, which must then match the sums; without a summary line the manifest passes unless
 * `strict` is set. At least one entry must have been verified. A name that resolves outside
 * `dir` fails. 0 or the first failure's code (ERR_CKSUM_NO_DIRECTORY, ERR_OPEN_FAILED,
 * ERR_READ_FAILED, ERR_STAT_FAILED, ERR_WRITE_FAILED, ERR_SYSTEM_CALL, ERR_CKSUM_SEEK_FAILED,
 * ERR_CKSUM_FILE_GREW, ERR_CKSUM_MISMATCH); the code is returned, not put in the error record.
 * Uses "/tmp/cksum.tmp": not for two callers at once. */
int CksumCheckDir(const char *dir, int strict);

/* CksumCheckDir (`dir`, not strict), logging a failure. 0 or -1. */
int VEXOBootVerifyPatch(const char *dir);

#ifdef __cplusplus
}
#endif

#endif
