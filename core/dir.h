/* Directory enumeration with name matching, and the directory test. */
#ifndef VEXO_CORE_DIR_H
#define VEXO_CORE_DIR_H

#include "core/file_line.h"
#include "core/sz_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Entry types of VXLIBFileEnumDir; neither set means both. The matching flags of
 * "core/file_line.h" (VXLIB_MATCH_*) combine with them. */
#define VXLIB_ENUM_DIRS 0x40
#define VXLIB_ENUM_FILES 0x80

/* Appends to `*list` the names (not paths) of the entries of `dir`, in directory order, that are
 * directories or regular files (after following symbolic links) as `flags` asks and, with a
 * `pattern`, pass VXLIBFileLineMatch (name, pattern, flags). "." and "..", entries whose status
 * cannot be read and entries whose path would exceed 4095 characters are left out. Returns the
 * list's item count, or -1 with ERR_BAD_PARAMETER, ERR_OPEN_FAILED or the error of the append. */
int VXLIBFileEnumDir(const char *dir, const char *pattern, VXLIBSzList **list, int flags);

/* 1 when `path` is an existing directory (following symbolic links), else 0. 0 also with
 * ERR_BAD_PARAMETER (null, one character or less, or not absolute) or ERR_STAT_FAILED; a path
 * that does not exist gives 0 without an error code. */
int VXLIBFileCheckDir(const char *path);

#ifdef __cplusplus
}
#endif

#endif
