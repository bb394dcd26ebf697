/* Section files: header lines "[name]" (only whitespace may follow the last "]"), each followed
 * by the key/value lines of its section. Lines before the first header belong to no section.
 * Writers put a section as "[name]\n" and one line per hash entry in the hash's slot order,
 * with a line format ("%s=%s\n" when null) that receives the key and the value. */
#ifndef VEXO_CORE_FILE_SECTION_H
#define VEXO_CORE_FILE_SECTION_H

#include <stdio.h>

#include "core/sz_hash.h"
#include "core/sz_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends the name of every section header of `path` to `*list`, in file order (duplicates
 * included). Returns the list's item count afterwards, or -1 (ERR_BAD_PARAMETER,
 * ERR_OPEN_FAILED; a header line of 1024 bytes or more fails without an error code). */
int VXLIBFileEnumSection(const char *path, VXLIBSzList **list);

/* Stores the key/value pairs of the first section `section` of `path` in `*hash` (a later
 * duplicate key replaces the earlier value; lines without "=" or with an empty key are skipped).
 * Returns the hash's item count afterwards (unchanged when the section is absent), or -1. */
int VXLIBFileGetSection(const char *path, const char *section, VXLIBSzHash **hash);

/* Copies the value of `key` in section `section` into `buf`, truncated to `size` - 1 bytes.
 * 0, or -1 with ERR_BAD_PARAMETER, ERR_SECTION_NOT_FOUND (absent or empty) or
 * ERR_KEY_NOT_FOUND. */
int VXLIBFileGetSectionValue(const char *path, const char *section, const char *key, char *buf,
                             int size);

/* Appends section `section` with the entries of `hash` to `path` (created when missing), on a
 * line of its own. 1 added, 0 when the section exists already (the file is unchanged), -1 on
 * error (the file keeps its old content). */
int VXLIBFileAddSection(const char *path, const char *section, const VXLIBSzHash *hash,
                        const char *format);

/* Replaces every section `section` of `path` by one holding the entries of `hash`, under the
 * name `newName` (null: unchanged); comment lines of the old section stay after the new
 * entries. 1 replaced, 0 when the section is absent (ERR_KEY_NOT_FOUND, content unchanged), -1
 * on error (the file is left as it was). */
int VXLIBFileSetSection(const char *path, const char *section, const char *newName,
                        const VXLIBSzHash *hash, const char *format);

/* The rewrite behind VXLIBFileSetSection; with `replace` 0 the matching sections are deleted
 * (their comment lines stay). The file is replaced atomically: a failure leaves it untouched.
 * Write failures set ERR_QUOTA_EXCEEDED when the quota is exhausted, else ERR_WRITE_FAILED. */
int VXLIBFileModifySection(const char *path, const char *section, const char *newName,
                           const VXLIBSzHash *hash, int replace, const char *format);

/* 1 when the first `length` bytes of `line` are the header of section `name`, 0 when not, -1
 * with ERR_BAD_PARAMETER for null arguments or a negative length. */
int VXLIBFileMatchSection(const char *line, int length, const char *name);

/* 1 when the first `length` bytes of `line` are a section header, else 0. */
int VXLIBFileIsSectionLine(const char *line, int length);

/* 1 with the section name of the header `line` in `buf` when the name is shorter than `size`;
 * 0 when the line is no header or the name does not fit. */
int VXLIBFileSectionName(const char *line, int length, char *buf, int size);

/* Writes "[section]\n" (when `section` is not null) and one `format` line per entry of `hash`
 * (when not null) to `stream`. 0, or -1 with ERR_BAD_PARAMETER (bad format, or a name, key or
 * value holding a line end) or ERR_WRITE_FAILED. */
int VXLIBSzHashToFile(FILE *stream, const char *section, const VXLIBSzHash *hash,
                      const char *format);

#ifdef __cplusplus
}
#endif

#endif
