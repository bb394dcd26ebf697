/* The unit's check of a signed update package: a unit that holds release keys in its trust
 * store installs, prechecks and prepares only packages signed with one of them. */
#ifndef VEXO_UPDATER_UPDATER_SIGNATURE_H
#define VEXO_UPDATER_UPDATER_SIGNATURE_H

#include "lib/sign/sign.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The exit status of a job that refused the package for its signature or its files (stage 'A'
 * in the update job). */
#define UPDT_STATUS_SIGNATURE 14

/* Checks the package folder `packageDir` against the trust store "/etc.defaults/update-keys/".
 * Without a store, or with an empty one, it appends one line to the update log saying that
 * packages are not signature-checked, and returns 0. Otherwise 0 when the package verifies;
 * else it logs one line naming the file and the reason, appends it to the update log, stores the
 * reason in the user's words as the message file's "extramsg", copies those words to `userText`
 * (`size` bytes, when given) and returns UPDT_STATUS_SIGNATURE. Changes nothing else. */
int UPDTPackageSignatureCheck(const char *packageDir, char *userText, unsigned long size);

/* UPDTPackageSignatureCheck that also takes the CRC-32 of the package's file `crcName` from the
 * check's own read into `crc` (crc->known is 1 when the package verified and lists the file). */
int UPDTPackageSignatureCheckCrc(const char *packageDir, const char *crcName, SignFileCrc *crc,
                                 char *userText, unsigned long size);

/* 1 when a check of this process verified a package against the unit's release keys (the
 * unit holds keys, so its package folder must keep exactly the signed files), else 0. */
int UPDTPackageSignatureVerified(void);

/* The folder of the running program (the package folder for the jobs that start from it), into
 * `out` (`size` bytes). 0 or -1. */
int UPDTProgramFolder(char *out, unsigned long size);

#ifdef __cplusplus
}
#endif

#endif
