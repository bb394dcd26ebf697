/* Reading and writing many keys of a plain key/value file at once through a string hash. */
#ifndef VEXO_CORE_FILE_KEYS_H
#define VEXO_CORE_FILE_KEYS_H

#include "core/sz_hash.h"
#include "core/sz_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the key/value pairs of `path` in `*hash`. The key of a line is its first non-empty
 * field at any character of `delimiters`, the value the rest of the line after that delimiter;
 * both are trimmed. Comment lines ("#" or ";" first) and lines with an empty key or without a
 * delimiter are skipped. Without `wanted` (or with an empty list) every pair is stored, a later
 * line replacing an earlier value; with it only the first line of each wanted key counts and
 * reading stops once all were found. Returns the hash's item count, or -1. */
int VXLIBFileGetKeys(const char *path, const VXLIBSzList *wanted, VXLIBSzHash **hash,
                     const char *delimiters);

/* Stores every non-comment line of `path` that splits at its first "=" into a non-empty key
 * (both sides trimmed) in `*hash`, later lines replacing earlier values. Returns the hash's item
 * count, or -1. */
int VXLIBFileGetPair(const char *path, VXLIBSzHash **hash);

/* Rewrites `path` atomically (created with mode 0644 when missing; an existing file keeps its
 * owner, group and mode): the first line of each key of `deleteHash` is dropped, the first line
 * of each key of `hash` is replaced by `format` (null: "%s=%s\n") applied to the key and its new
 * value, and the keys of `hash` not found are appended in slot order. Comment and blank lines
 * stay as they are. Returns the number of lines dropped, replaced or appended, or -1 (the file
 * is then unchanged). On success `hash` is left empty and `deleteHash` without the keys used;
 * on failure both are unchanged. */
int VXLIBFileSetKeys(const char *path, VXLIBSzHash *hash, VXLIBSzHash *deleteHash,
                     const char *format);

/* Replaces the content of `path` by one `format` line per entry of `hash`, in slot order. The
 * file is replaced atomically (an existing file keeps its owner, group and mode). 0, or -1 (the
 * file is then unchanged). */
int VXLIBFileSetPair(const char *path, const VXLIBSzHash *hash, const char *format);

#ifdef __cplusplus
}
#endif

#endif
