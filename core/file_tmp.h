/* Fixed names in folders that other users can write to (such as "/tmp"): opened and made so
 * that a symbolic link planted at the name is never followed and a file or folder that another
 * user put there is never taken for ours. Everything else placed at the name is removed first
 * (unlink and rmdir never follow a link); in a sticky folder nobody else can then remove or
 * replace what this process made. */
#ifndef VEXO_CORE_FILE_TMP_H
#define VEXO_CORE_FILE_TMP_H

#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    /* Whatever is at the name is removed and a new empty file is made exclusively. */
    VXLIB_TMP_FRESH = 0,
    /* A regular file that the effective user owns, with a single link, is opened as it is (not
     * truncated); anything else at the name is removed and a new empty file made exclusively. */
    VXLIB_TMP_REUSE_OWN = 1,
};

/* Opens `path` for reading and writing as `how` says; a new file gets `mode`. Returns a
 * descriptor (close-on-exec) or -1 with errno set and ERR_OPEN_FAILED (ERR_BAD_PARAMETER for
 * bad arguments). */
int VXLIBTmpFileOpen(const char *path, int how, mode_t mode);

/* The same as a stream open for writing ("w" when VXLIB_TMP_FRESH, positioned at the start
 * otherwise); null with errno set on failure. */
FILE *VXLIBTmpFileOpenStream(const char *path, int how, mode_t mode);

/* Makes sure `path` is a real folder (not a link) owned by the effective user that no other user
 * can write to: a link or non-folder at the name is removed, a missing folder is made with
 * `mode`. A folder of another user, or one that others can write to, is refused (it cannot be
 * removed safely). 0, or -1 with errno set and ERR_MKDIR_FAILED. */
int VXLIBTmpDirMake(const char *path, mode_t mode);

/* 1 when `path` is, without following a link, a regular file owned by the effective user with a
 * single link (a marker this user made, not another user's file or a link to one); else 0. */
int VXLIBTmpFileIsOwn(const char *path);

/* 1 when `path` is, without following a link, a folder owned by the effective user that no
 * other user can write to; else 0. */
int VXLIBTmpDirIsOwn(const char *path);

#ifdef __cplusplus
}
#endif

#endif
