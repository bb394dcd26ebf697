/* Reading a text file into a string list, and the name/line matching used by the directory
 * enumeration. */
#ifndef VEXO_CORE_FILE_LINE_H
#define VEXO_CORE_FILE_LINE_H

#include "core/sz_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Matching flags of VXLIBFileLineMatch (and VXLIBFileEnumDir). Without BEGIN and END the text
 * must contain the pattern; BEGIN wins over END. */
#define VXLIB_MATCH_BEGIN 0x2       /* the text begins with the pattern */
#define VXLIB_MATCH_END 0x4         /* the text (up to its last "\n") ends with the pattern */
#define VXLIB_MATCH_CASE_FOLD 0x400 /* compare the UTF-8 upper-cased forms of both sides */

/* 1 when `text` matches `pattern` under `flags`, else 0. A text beginning with ";" or "#" never
 * matches. 0 also on error: ERR_BAD_PARAMETER (null text or pattern, negative flags),
 * ERR_OUT_OF_MEMORY, or the error of the upper-casing. */
int VXLIBFileLineMatch(const char *text, const char *pattern, int flags);

/* Appends the lines of `path` to `*list`, each with its "\n" (the last one without when the
 * file does not end with one); a line longer than 1023 bytes becomes several items. 0, or -1
 * with ERR_BAD_PARAMETER, ERR_OPEN_FAILED, ERR_READ_FAILED or the error of the append (items
 * appended before stay). */
int VXLIBFileReadLines(const char *path, VXLIBSzList **list);

#ifdef __cplusplus
}
#endif

#endif
