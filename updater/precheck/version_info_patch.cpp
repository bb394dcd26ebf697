// The update package's release record, read from the package's "VERSION".
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "core/error.h"
#include "core/file_key_value.h"
#include "updater/precheck/version_info.h"
#include "updater/precheck/version_info_internal.h"

namespace {

// Turns the package's VERSION file into a PatchVersionInfo. UPDTGetPatchVersionInfo first lets
// UsableFile judge the file, then reads "unique", then the other keys through a table, all as text
// into fixed buffers. The texts are converted into a local record, and the caller's record is
// written only once that has passed Valid. A failure therefore leaves *info as it was and sets
// only *err.
constexpr size_t kPathMax = 511;

// The rows of gUpdtPatchVersionKeys.
enum { kUnique, kMajor, kMinor, kPhase, kProduct, kBuild, kExtract, kPackage, kIndexdb, kHdpack };

// A non-empty regular file with its owner's read bit. Root could read it without that bit, but
// a package whose record lost it is not one to install from.
bool UsableFile(const std::string &path) {
    struct stat st;
    // The length is tested before stat. The mask compares file type and owner read bit in one
    // step: a regular file with mode 0644 passes, one with mode 0044 fails.
    return path.size() <= kPathMax && stat(path.c_str(), &st) == 0 &&
           (st.st_mode & (S_IFMT | S_IRUSR)) == (S_IFREG | S_IRUSR) && st.st_size > 0;
}

}  // namespace

extern "C" const UPDTVersionKey gUpdtPatchVersionKeys[UPDT_PATCH_VERSION_KEYS] = {
    {"unique", 128, UPDT_VERSION_TEXT, 1, nullptr},
    {"majorversion", 4, UPDT_VERSION_NUMBER, 1, "Fail to read new major version"},
    {"minorversion", 4, UPDT_VERSION_NUMBER, 1, "Fail to read new minor version"},
    {"buildphase", 16, UPDT_VERSION_NUMBER_OR_ZERO, 1, "Fail to read new build phase"},
    {"productversion", 32, UPDT_VERSION_TEXT, 0, "Fail to read new product version"},
    {"buildnumber", 8, UPDT_VERSION_NUMBER, 1, "Fail to read new build number"},
    {"extractsize", 127, UPDT_VERSION_NUMBER, 1, "Fail to get patch size"},
    {"packageextractsize", 127, UPDT_VERSION_NUMBER, 1, "Fail to get package size"},
    {"indexdbextractsize", 127, UPDT_VERSION_NUMBER, 1, "Fail to get indexdb size"},
    {"vexohdpackimgextractsize", 127, UPDT_VERSION_NUMBER, 1, "Fail to get vexohdpack size"},
};

extern "C" int UPDTGetPatchVersionInfo(const char *dir, PatchVersionInfo *info, int *err) {
    if (dir == nullptr || info == nullptr || err == nullptr) {
        VXLIB_LOG("bad parameters");
        return -1;
    }
    std::string path = std::string(dir) + "/VERSION";
    if (!UsableFile(path)) {
        VXLIB_LOG("the file [%s]", path.c_str());
        *err = UPDT_ERR_PATCH_VERSION;
        return -1;
    }

    // Every value fits the widest field, "unique"; each is read with a buffer of its own width.
    char values[UPDT_PATCH_VERSION_KEYS][129] = {};
    for (int i = 0; i < UPDT_PATCH_VERSION_KEYS; ++i) {
        const UPDTVersionKey &k = gUpdtPatchVersionKeys[i];
        int r = VXLIBFileGetKeyValue(path.c_str(), k.key, values[i], k.width + 1, 0);
        if (!k.required) {
            // the optional marketing version: only a value that cannot be read is logged
            if (r < 0) {
                VXLIB_LOG("%s", k.failure);
            }
            if (r <= 0) {
                values[i][0] = '\0';
            }
            continue;
        }
        if (r <= 0) {
            if (i == kUnique) {
                *err = UPDT_ERR_PATCH_UNIQUE;  // without a message
                return -1;
            }
            VXLIB_LOG("%s", k.failure);
            *err = UPDT_ERR_PATCH_VERSION;
            return -1;
        }
    }
    const char *unique = values[kUnique], *major = values[kMajor], *minor = values[kMinor];
    const char *phase = values[kPhase], *product = values[kProduct], *build = values[kBuild];
    const char *extract = values[kExtract], *package = values[kPackage];
    const char *indexdb = values[kIndexdb], *hdpack = values[kHdpack];

    PatchVersionInfo r{};
    std::snprintf(r.unique, sizeof r.unique, "%s", unique);
    std::snprintf(r.productVersion, sizeof r.productVersion, "%.32s", product);
    r.major = updt_version::ToInt32(major);
    r.minor = updt_version::ToInt32(minor);
    r.buildPhase = updt_version::ToInt32(phase);
    r.buildNumber = updt_version::ToInt32(build);
    r.combined = updt_version::Combined(r.major, r.minor);
    r.extractSize = updt_version::ToInt64(extract);
    r.packageExtractSize = updt_version::ToInt64(package);
    r.indexdbExtractSize = updt_version::ToInt64(indexdb);
    r.hdpackImgExtractSize = updt_version::ToInt64(hdpack);

    if (!updt_version::Valid(r.buildNumber, r.combined)) {
        VXLIB_LOG("bad buildnumber or version of patch in [%s]: %s, %s, %s", path.c_str(), build,
                  major, minor);
        *err = UPDT_ERR_PATCH_VERSION;
        return -1;
    }
    *info = r;
    return 0;
}
