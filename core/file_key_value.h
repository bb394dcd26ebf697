/* Key/value configuration files: lines of key "=" value, "#" or ";" in the first column for
 * comments, blanks and one pair of double quotes trimmed around keys and values. */
#ifndef VEXO_CORE_FILE_KEY_VALUE_H
#define VEXO_CORE_FILE_KEY_VALUE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The default line format of the writers; callers that quote values pass "%s=\"%s\"\n". */
#define VXLIB_KV_DEFAULT_FORMAT "%s=%s\n"

/* Copies the value of `key` into `buf` (`size` bytes). Returns its length plus one, 0 when the
 * key has no value (ERR_KEY_NOT_FOUND), -1 on error. `buf` null with `size` 0 only measures.
 * `flags` bit 0: the last matching line with a value decides instead of the first line. */
int VXLIBFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags);

/* 1 when the value equals `expected` ignoring ASCII case, 0 when it differs or on error,
 * `absentResult` when the key has no value. */
int VXLIBFileCheckKeyValue(const char *path, const char *key, const char *expected,
                           int absentResult);

/* Rewrites the file atomically with `key` set to `value` (`format` null: the default format).
 * 1 on success, -1 on error; a failure leaves an existing file untouched. */
int VXLIBFileSetKeyValue(const char *path, const char *key, const char *value, const char *format);

/* 1 when `line` is a key line whose trimmed key equals `key`. Splits `line` in place. */
int VXLIBFileLineKeyMatch(char *line, const char *key);

/* Trims blanks, tabs, CR and LF, then one pair of surrounding double quotes. `out` null or equal
 * to `str`: in place. Returns the result's length, -1 on error. */
int VXLIBStrTrimSpace(char *str, char *out);

/* 1 when `format` is null or holds "%s", then "=", then "%s", then "\n"; else 0
 * (ERR_BAD_FORMAT). */
int VXLIBFileCheckFormat(const char *format);

/* 1 when `path` names a regular file (following links), else 0. Sets no error code. */
int VXLIBFileExist(const char *path);

/* 1 when anything is at `path` (following links: a dangling link is nothing), else 0. Sets no
 * error code. */
int VXLIBPathExist(const char *path);

/* Creates `path` empty unless it is a regular file already. 0 on success, -1 on error. */
int VXLIBFileTouch(const char *path);

#ifdef __cplusplus
}
#endif

#endif
