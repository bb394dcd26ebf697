/* The per-thread error record and the log-line convention shared by every module.
 *
 * Every failure site sets the record with VXLIB_ERR_SET(code); every message goes through
 * VXLIB_LOG (or VXLIB_LOG_PRI), which prefixes "%s:%d " with the source file's base name and
 * line. Messages about a failed call end with VXLIB_ERR_FMT and take VXLIB_ERR_ARGS last. */
#ifndef VEXO_CORE_ERROR_H
#define VEXO_CORE_ERROR_H

#include <syslog.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ERR_NONE = 0x0000,
    ERR_BUFFER_TOO_SMALL = 0x0100,
    ERR_OUT_OF_MEMORY = 0x0200,
    ERR_LOCK_FAILED = 0x0400,
    ERR_UNLOCK_FAILED = 0x0500,
    ERR_FILE_NOT_FOUND = 0x0700,
    ERR_FILE_EXISTS = 0x0800,
    ERR_OPEN_FAILED = 0x0900,
    ERR_READ_FAILED = 0x0A00,
    ERR_WRITE_FAILED = 0x0B00,
    ERR_BAD_PARAMETER = 0x0D00,
    ERR_KEY_NOT_FOUND = 0x2000,
    ERR_SECTION_NOT_FOUND = 0x2200,
    ERR_QUOTA_EXCEEDED = 0x2400,
    ERR_STAT_FAILED = 0x2700,
    ERR_RENAME_FAILED = 0x2800,
    ERR_EXEC_FAILED = 0x2A00,
    ERR_MKDIR_FAILED = 0x3C00,
    ERR_BAD_FORMAT = 0x4000,
    ERR_ICU = 0x8000,
    ERR_SYSTEM_CALL = 0x8100,
    ERR_VOLUME_INFO = 0x8300,
    ERR_FORK_FAILED = 0x9700,
    ERR_NOT_A_DIRECTORY = 0xA100,
    ERR_RESULT_TOO_LONG = 0xBF00,
    ERR_CLOSE_FAILED = 0xE300,
    ERR_VOLUME_TABLE = 0xF100,
};

/* Overwrites the calling thread's record. `file` must be a static string. */
void VXLIBErrSet(int code, const char *file, int line);
int VXLIBErrGet(void);
const char *VXLIBErrFileGet(void);
int VXLIBErrLineGet(void);

/* Appends `text` and "\n" to `path` ("a+", created when missing), then flushes and syncs.
 * 0 on success, -1 with ERR_BAD_PARAMETER, ERR_OPEN_FAILED or ERR_WRITE_FAILED. */
int VXLIBErrorLogSet(const char *path, const char *text);

#ifdef __cplusplus
}
#endif

#define VXLIB_ERR_SET(code) VXLIBErrSet((code), __FILE_NAME__, __LINE__)

#define VXLIB_LOG_PRI(pri, fmt, ...) \
    syslog((pri), "%s:%d " fmt, __FILE_NAME__, __LINE__, ##__VA_ARGS__)
#define VXLIB_LOG(fmt, ...) VXLIB_LOG_PRI(LOG_ERR, fmt, ##__VA_ARGS__)

/* Suffix of a message about a failed call, and its three arguments read from the record. */
#define VXLIB_ERR_FMT "[0x%04X %s:%d]"
#define VXLIB_ERR_ARGS VXLIBErrGet(), VXLIBErrFileGet(), VXLIBErrLineGet()

#endif
