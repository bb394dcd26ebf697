/* String splitting, trimming, replacing and lower-casing. The blank-and-quote trimming of the
 * configuration files is VXLIBStrTrimSpace in "core/file_key_value.h". */
#ifndef VEXO_CORE_STR_H
#define VEXO_CORE_STR_H

#include "core/sz_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Splits a copy of `str` at any of `delimiters` (strsep rules: empty fields kept) and appends
 * every field to `*list`. Returns the number of fields appended, or -1. */
int VXLIBStrSep(const char *str, const char *delimiters, VXLIBSzList **list);

/* As VXLIBStrSep, but empty fields are skipped. Returns the number of tokens appended, or -1. */
int VXLIBStrTok(const char *str, const char *delimiters, VXLIBSzList **list);

/* Next non-empty token of the string under `*cursor`, cut in place; null at the end or on null
 * arguments (no error code). */
char *VXLIBStrTokNext(char **cursor, const char *delimiters);

/* Splits `str` at its first "=", trims both sides with VXLIBStrTrimSpace and appends the key,
 * then the value. 0 on success, -1 (no "=" or an empty key: ERR_BAD_PARAMETER). */
int VXLIBStrSepPair(const char *str, VXLIBSzList **list);

/* Removes leading and trailing characters of `chars` (null: space, tab, "\n"). `out` null or
 * equal to `str`: in place; otherwise `out` needs room for strlen(str) + 1. Returns the
 * result's length, or -1 with ERR_BAD_PARAMETER. */
int VXLIBStrTrim(char *str, char *out, const char *chars);

/* Replaces the first occurrence of `pattern` by `replacement`, into `out` (`outSize` bytes) or,
 * with `out` null, in place in `str` (whose buffer must hold `outSize` bytes). Returns 1 when
 * replaced, 0 when `pattern` does not occur, -1 on error (ERR_BUFFER_TOO_SMALL when `outSize`
 * cannot hold the replaced text, checked even when the pattern is absent). */
int VXLIBStrReplace(char *str, const char *pattern, const char *replacement, char *out,
                    int outSize);

/* Lower-cases every byte with the C library's table of the current locale, into `out`
 * (`outSize` bytes) or, with `out` null, in place. `reserved` is unused (pass 0). Returns `out`
 * (or `str`), or null with ERR_BAD_PARAMETER or ERR_BUFFER_TOO_SMALL. */
char *VXLIBStrCaseLower(char *str, int reserved, char *out, int outSize);

#ifdef __cplusplus
}
#endif

#endif
