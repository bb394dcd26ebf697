/* UTF-8 and UTF-16 case operations and the case-insensitive comparison, through ICU with the
 * root locale. */
#ifndef VEXO_CORE_UNICODE_H
#define VEXO_CORE_UNICODE_H

#include <unicode/ucol.h>
#include <unicode/utypes.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The process-wide root-locale collator, opened on first use and never closed; null with
 * ERR_OPEN_FAILED (the next call tries again). */
UCollator *VXLIBUnicodeOpenCollator(void);

/* Compares two UTF-8 strings case-insensitively in root collation order (not byte order).
 * Returns -1, 0 or 1, or -2 on error (ERR_BAD_PARAMETER, ERR_OUT_OF_MEMORY, ERR_ICU). */
int VXLIBUnicodeUTF8StrCaseCmp(const char *a, const char *b);

/* Upper-cases UTF-8 `str` for the root locale into `out` (`outSize` bytes; 0 with `out` null
 * only measures). Returns the byte length of the upper-cased text, even when it did not fit (then
 * `out` is ""), or -1 (ERR_BAD_PARAMETER, ERR_OUT_OF_MEMORY, ERR_ICU). */
int VXLIBUnicodeUTF8StrUpper(const char *str, char *out, int outSize);

/* Upper-cases the NUL-terminated `src16` for the root locale into the heap buffer `*dst16`
 * (`capacity` UTF-16 units; may be null with capacity 0), reallocating it when the result needs
 * more room. Returns the length in UTF-16 units (the result is NUL-terminated), or -1
 * (ERR_BAD_PARAMETER, ERR_OUT_OF_MEMORY, ERR_ICU). The caller frees `*dst16`. */
int VXLIBUnicodeUTF16StrUpper(const UChar *src16, UChar **dst16, int capacity);

#ifdef __cplusplus
}
#endif

#endif
