// The signature check of the update package on the unit: the trust store decides whether it
// runs, the signature library decides the verdict, and this file turns it into the log lines
// and the installer's message.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/error.h"
#include "lib/sign/sign.h"
#include "updater/updater_progress.h"
#include "updater/precheck/signature.h"
#include "updater/updater_util.h"

namespace {

// What the installer shows: the user learns what is wrong and what to do, not the file format.
const char *UserWords(SignVerdict v) {
    // There is no default label, so a compiler that warns about unhandled enum values can point
    // out a new verdict. One without words of its own gets the general sentence after the switch.
    switch (v) {
        case SIGN_PACKAGE_UNSIGNED:
            return "This update package is not signed. This unit installs only update packages "
                   "signed by the manufacturer. Please download the update from the official "
                   "site.";
        case SIGN_PACKAGE_UNKNOWN_KEY:
            return "This update package is signed with a key that this unit does not trust. "
                   "Please download the update from the official site.";
        case SIGN_PACKAGE_REVOKED_KEY:
            return "This update package is signed with a key that is no longer trusted. Please "
                   "download the current update from the official site.";
        case SIGN_PACKAGE_BAD_SIGNATURE:
            return "The signature of this update package is not valid: the package may have been "
                   "damaged or altered. Please download the update again.";
        case SIGN_PACKAGE_COMMENT:
            return "The signature of this update package belongs to another release. Please "
                   "download the update again.";
        // These four verdicts share one message for the user; the exact one, with the file's name,
        // is kept in the log line written by UPDTPackageSignatureCheckCrc.
        case SIGN_PACKAGE_CHANGED:
        case SIGN_PACKAGE_MISSING:
        case SIGN_PACKAGE_NOT_LISTED:
        case SIGN_PACKAGE_BAD_MANIFEST:
            return "The update package has been damaged or altered since it was signed. Please "
                   "download the update again.";
        case SIGN_PACKAGE_BAD_KEY:
            return "The unit's list of trusted update keys is damaged, so no update package can "
                   "be checked. Please contact technical support.";
        case SIGN_PACKAGE_ERROR:
        case SIGN_PACKAGE_OK:
        case SIGN_PACKAGE_NO_STORE:
            break;
    }
    return "The update package cannot be read. Please download the update again.";
}

// Whether a check of this process verified a package with the unit's keys.
bool gVerified = false;

}  // namespace

// A return of 0 from the check is not enough to make this 1: a unit without a key store also gets
// 0 there, but the flag stays false. Once set, it is not cleared by a later failed check.
// RefreshDiskCompatibilityDB relies on it to choose where to unpack.
extern "C" int UPDTPackageSignatureVerified(void) {
    return gVerified ? 1 : 0;
}

extern "C" int UPDTProgramFolder(char *out, unsigned long size) {
    char exe[PATH_MAX];
    // readlink adds no terminating NUL, so one byte is kept free for the one set below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        VXLIB_LOG("Failed to read the program's path [%m]");
        return -1;
    }
    exe[n] = '\0';
    char *slash = std::strrchr(exe, '/');
    if (slash == nullptr) {
        return -1;
    }
    *slash = '\0';
    // For "/a/b/updater" this gives "/a/b". For "/updater" the cut leaves an empty string, so "/"
    // is written instead. A folder that does not fit into `size` bytes gives -1.
    int len = std::snprintf(out, size, "%s", slash == exe ? "/" : exe);
    return len >= 0 && static_cast<unsigned long>(len) < size ? 0 : -1;
}

extern "C" int UPDTPackageSignatureCheck(const char *packageDir, char *userText,
                                         unsigned long size) {
    return UPDTPackageSignatureCheckCrc(packageDir, nullptr, nullptr, userText, size);
}

extern "C" int UPDTPackageSignatureCheckCrc(const char *packageDir, const char *crcName,
                                            SignFileCrc *crc, char *userText, unsigned long size) {
    // Cleared before the check, so a caller that gets 0 finds an empty text rather than old buffer
    // contents.
    if (userText != nullptr && size > 0) {
        userText[0] = '\0';
    }
    auto res = std::make_unique<SignPackageResult>();
    SignVerdict v = SignPackageCheckCrc(packageDir, SIGN_KEY_STORE, 0, crcName, crc, res.get());
    char line[2048];
    // A missing store lets the package through, with a line in the update log as the trace of it.
    if (v == SIGN_PACKAGE_NO_STORE) {
        AppendUpdateLog("No update keys in " SIGN_KEY_STORE
                        "/: update packages are not signature-checked");
        return 0;
    }
    if (v == SIGN_PACKAGE_OK) {
        gVerified = true;
        // The trusted comment is limited to 900 bytes so that it cannot fill the whole line.
        std::snprintf(line, sizeof line, "Package signature verified: key %s, %.900s", res->keyId,
                      res->trustedComment);
        VXLIB_LOG_PRI(LOG_INFO, "%s", line);
        AppendUpdateLog(line);
        return 0;
    }
    // The detail is optional: the line ends after the verdict's text, or goes on with ", " and the
    // detail.
    std::snprintf(line, sizeof line, "Package signature check failed: %s: %s%s%s", res->file,
                  SignVerdictText(v), res->detail[0] != '\0' ? ", " : "", res->detail);
    VXLIB_LOG("%s", line);
    AppendUpdateLog(line);
    const char *words = UserWords(v);
    // Failing to store the message is only logged; the package is refused all the same.
    if (UPDTStoreMessage(words) != 0) {
        VXLIB_LOG("Failed to store the message " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
    }
    if (userText != nullptr && size > 0) {
        std::snprintf(userText, size, "%s", words);
    }
    // Set last, because the logging and storing above may leave an error of their own. A package
    // that could not be read is told apart from one that was read and rejected only by this error;
    // the status is 14 for both.
    VXLIB_ERR_SET(v == SIGN_PACKAGE_ERROR ? ERR_READ_FAILED : ERR_BAD_FORMAT);
    return UPDT_STATUS_SIGNATURE;
}
