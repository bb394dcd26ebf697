/* Signed update packages: minisign keys and signatures (Ed25519 and BLAKE2b through
 * libsodium), the package's strong manifest "B2SUMS" (BLAKE2b-256, the form "b2sum -l 256"
 * writes) and the check of a package folder against a store of trusted public keys.
 *
 * Text formats, as minisign reads and writes them (every line ends with "\n"; a "\r" before it
 * is dropped):
 *   public key   "untrusted comment: ..." (optional here), then base64 of
 *                "Ed" | key id (8) | Ed25519 public key (32)
 *   secret key   "untrusted comment: ...", then base64 of "Ed" | kdf ("Sc" or two zero bytes) |
 *                "B2" | salt (32) | opslimit (8, LE) | memlimit (8, LE) | then, encrypted with the
 *                scrypt stream of the password when kdf is "Sc": key id (8) | secret key (64) |
 *                BLAKE2b-256 of ("Ed" | key id | secret key)
 *   signature    "untrusted comment: ...", base64 of "Ed" (legacy: Ed25519 over the data) or
 *                "ED" (prehashed: over BLAKE2b-512 of the data) | key id (8) | signature (64),
 *                "trusted comment: TEXT", base64 of the Ed25519 signature over
 *                (signature | TEXT) made with the same key.
 * A key id is shown as minisign shows it: the id read as a little-endian number, in upper-case
 * hex without leading zeros; a store file "<key id>.revoked" may name it in either case, with or
 * without leading zeros. */
#ifndef VEXO_LIB_SIGN_SIGN_H
#define VEXO_LIB_SIGN_SIGN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SIGN_MANIFEST_NAME "B2SUMS"
#define SIGN_SIGNATURE_NAME "B2SUMS.minisig"
#define SIGN_KEY_STORE "/etc.defaults/update-keys"
#define SIGN_REVOKED_SUFFIX ".revoked"

#define SIGN_KEY_ID_BYTES 8
#define SIGN_KEY_ID_TEXT 17 /* up to 16 hex digits and the terminator */
#define SIGN_COMMENT_MAX 8192
#define SIGN_DIGEST_BYTES 32 /* BLAKE2b-256 of a manifest line */

typedef struct SignPublicKey {
    unsigned char id[SIGN_KEY_ID_BYTES];
    unsigned char key[32];
} SignPublicKey;

typedef struct SignSecretKey {
    unsigned char id[SIGN_KEY_ID_BYTES];
    unsigned char key[64];
} SignSecretKey;

typedef struct SignSignature {
    int prehashed; /* "ED": the signature covers BLAKE2b-512 of the data */
    unsigned char id[SIGN_KEY_ID_BYTES];
    unsigned char sig[64];
    char trustedComment[SIGN_COMMENT_MAX + 1];
    unsigned char globalSig[64];
} SignSignature;

/* Results of the parsers and of the verifier. */
enum {
    SIGN_OK = 0,
    SIGN_BAD_FORMAT = 1,    /* not a key or signature of the expected kind and length */
    SIGN_NEED_PASSWORD = 2, /* an encrypted secret key and no password */
    SIGN_BAD_PASSWORD = 3,  /* the password does not open the secret key */
    SIGN_OTHER_KEY = 4,     /* the signature was made with another key (ids differ) */
    SIGN_BAD_SIGNATURE = 5, /* the data or the trusted comment does not match the signature */
    SIGN_NO_MEMORY = 6,
};

/* The key id as minisign prints it, into `out` (SIGN_KEY_ID_TEXT bytes). */
void SignKeyIdText(const unsigned char id[SIGN_KEY_ID_BYTES], char out[SIGN_KEY_ID_TEXT]);

/* Parse `len` bytes of text. SIGN_OK or SIGN_BAD_FORMAT (the secret key also SIGN_NEED_PASSWORD,
 * SIGN_BAD_PASSWORD, SIGN_NO_MEMORY). `password` may be null for a key without password. The
 * secret key is written only on success; the caller wipes it (sodium_memzero) after use. */
int SignPublicKeyParse(const char *text, size_t len, SignPublicKey *out);
int SignSecretKeyParse(const char *text, size_t len, const char *password, SignSecretKey *out);
int SignSignatureParse(const char *text, size_t len, SignSignature *out);

/* Checks `sig` over `data` with `key`: the key ids, the signature of the data and the global
 * signature of the trusted comment. SIGN_OK, SIGN_OTHER_KEY or SIGN_BAD_SIGNATURE. */
int SignVerify(const SignPublicKey *key, const SignSignature *sig, const void *data, size_t len);

/* Signs `data` (prehashed unless `legacy`) and writes the signature file's text into `out`
 * (`size` bytes, terminated). `untrusted` and `trusted` are one-line comments (no line end;
 * `trusted` at most SIGN_COMMENT_MAX bytes). SIGN_OK, SIGN_BAD_FORMAT (a comment that cannot be
 * stored) or SIGN_NO_MEMORY (`out` too small). */
int SignCreate(const SignSecretKey *key, const void *data, size_t len, int legacy,
               const char *untrusted, const char *trusted, char *out, size_t size);

/* ---- The manifest "B2SUMS" ----------------------------------------------------------------
 * One line per file: 64 lower-case hex digits of its BLAKE2b-256, two blanks (or a blank and
 * "*"), its name relative to the package folder, "\n". Names are plain relative paths: no empty
 * component, no "." or "..", no leading "/", no blank at either end, no control character and no
 * backslash (which b2sum would escape), at most SIGN_NAME_MAX bytes. A leading "./" (as
 * "b2sum $(find . -type f)" writes) is dropped before the name is read. */
#define SIGN_NAME_MAX 1023

typedef struct SignManifestEntry {
    char *name;
    unsigned char digest[SIGN_DIGEST_BYTES];
} SignManifestEntry;

typedef struct SignManifest {
    SignManifestEntry *entries;
    size_t count;
} SignManifest;

/* Parses a manifest; each name at most once. SIGN_OK, SIGN_BAD_FORMAT (with the 1-based number
 * of the first bad line in `*badLine` when given) or SIGN_NO_MEMORY. */
int SignManifestParse(const char *text, size_t len, SignManifest *out, size_t *badLine);
void SignManifestFree(SignManifest *m);
/* 1 when `name` can be a manifest name, else 0. */
int SignManifestNameValid(const char *name);

/* Hashes the regular files `names` (relative to the folder `dirfd`) with BLAKE2b-256 on up to
 * `threads` threads (0: the machine's processors), the largest files first. Each file is opened
 * without following a symbolic link in any component. `digests` gets count entries; `errors`
 * gets 0 or the errno of each file's failure (ENOENT for a missing one, ELOOP or EISDIR ... for
 * one that is not a regular file). 0 when every file was hashed, else -1. */
int SignHashFiles(int dirfd, const char *const *names, size_t count, unsigned threads,
                  unsigned char (*digests)[SIGN_DIGEST_BYTES], int *errors);

/* The CRC-32 that "cksum -o 3" prints for a file (ISO/IEC 8802-3), taken from the same read as
 * the file's BLAKE2b for a later step that needs it, so that the file is read once; with what
 * identifies the content that was read (the file's size, device, inode and modification time
 * once it was read to its end). */
typedef struct SignFileCrc {
    int want;  /* in: compute it for this file */
    int known; /* out: 1 when the file was read whole (and, in a package check, verified) */
    uint32_t crc;
    unsigned long long size;
    unsigned long long dev, ino;
    long long mtimeSec;
    long mtimeNsec;
} SignFileCrc;

/* SignHashFiles, and for each file whose `crcs` entry has `want` set also its CRC-32. `crcs`
 * (count entries) may be null. */
int SignHashFilesCrc(int dirfd, const char *const *names, size_t count, unsigned threads,
                     unsigned char (*digests)[SIGN_DIGEST_BYTES], int *errors, SignFileCrc *crcs);

/* ---- The check of a package folder -------------------------------------------------------- */
typedef enum SignVerdict {
    SIGN_PACKAGE_OK = 0,
    SIGN_PACKAGE_NO_STORE = 1,      /* no key store, or an empty one: nothing checked */
    SIGN_PACKAGE_UNSIGNED = 2,      /* "B2SUMS.minisig" is missing */
    SIGN_PACKAGE_UNKNOWN_KEY = 3,   /* no key of the store has the signature's key id */
    SIGN_PACKAGE_REVOKED_KEY = 4,   /* the key is revoked */
    SIGN_PACKAGE_BAD_SIGNATURE = 5, /* unreadable signature, or it does not verify */
    SIGN_PACKAGE_COMMENT = 6,       /* the trusted comment does not name this VERSION */
    SIGN_PACKAGE_CHANGED = 7,       /* a file does not match its manifest line */
    SIGN_PACKAGE_MISSING = 8,       /* a file of the manifest is missing */
    SIGN_PACKAGE_NOT_LISTED = 9,    /* a file of the folder is not in the manifest */
    SIGN_PACKAGE_BAD_MANIFEST = 10, /* the manifest is missing or unreadable */
    SIGN_PACKAGE_BAD_KEY = 11,      /* the store, or a file of it, is unreadable */
    SIGN_PACKAGE_ERROR = 12,        /* the folder or a file cannot be read */
} SignVerdict;

typedef struct SignPackageResult {
    SignVerdict verdict;
    char file[1024];  /* the file the verdict is about (relative to the package, or a key file) */
    char detail[256]; /* further words for the log line (may be empty) */
    char keyId[SIGN_KEY_ID_TEXT]; /* the signature's key id, once it is known */
    char trustedComment[SIGN_COMMENT_MAX + 1];
} SignPackageResult;

/* The short reason of a verdict, for log lines: "unsigned", "unknown key", "revoked key",
 * "bad signature", "comment does not match VERSION", "file changed", "file missing", "file not
 * listed", ... */
const char *SignVerdictText(SignVerdict v);

/* The trusted comment that names a package: "unique:U\tversion:MAJOR.MINOR\tbuild:BUILD"
 * read from `dir`/VERSION. 0, or -1 when VERSION lacks one of the keys. */
int SignPackageComment(const char *dir, char *out, size_t size);

/* Checks the package folder `dir` against the public keys of the folder `store`
 * (SIGN_KEY_STORE on the unit): the signature of "B2SUMS" with a key of the store that is not
 * revoked, the trusted comment against VERSION, every file of the folder listed and matching.
 * Every entry of the store is a key file or a revocation "<key id>.revoked", hidden ones too;
 * only a store that does not exist or has no entries checks nothing (SIGN_PACKAGE_NO_STORE).
 * `threads` as for SignHashFiles. The verdict is also returned. */
SignVerdict SignPackageCheck(const char *dir, const char *store, unsigned threads,
                             SignPackageResult *result);

/* SignPackageCheck, and with `crcName` (a file of the package, relative to `dir`) also that
 * file's CRC-32 from the check's own read into `crc`: crc->known is 1 when the package verified
 * and lists the file. */
SignVerdict SignPackageCheckCrc(const char *dir, const char *store, unsigned threads,
                                const char *crcName, SignFileCrc *crc, SignPackageResult *result);

/* Checks the package folder `dir` with one public key (the offline check of a release
 * engineer): as SignPackageCheck without the store. */
SignVerdict SignPackageCheckWithKey(const char *dir, const SignPublicKey *key, unsigned threads,
                                    SignPackageResult *result);

/* Files that the installer or the updater itself create in the package folder during an
 * update, and the signature's own files: never listed in "B2SUMS", never refused. */
int SignPackageFileExempt(const char *name);

#ifdef __cplusplus
}
#endif

#endif
