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

// N comes from the array itself, so the size passed on cannot disagree with the buffer.
template <size_t N>
int ReadKey(const std::string &path, const char *key, char (&buf)[N]) {
    return VXLIBFileGetKeyValue(path.c_str(), key, buf, static_cast<int>(N), 0);
}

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

    char unique[129] = "";
    // Read ahead of the table because it has its own error number: a record lacking both "unique"
    // and a version key reports 9, not 7.
    if (ReadKey(path, "unique", unique) <= 0) {
        *err = UPDT_ERR_PATCH_UNIQUE;
        return -1;
    }
    // The buffer sizes also limit the values: major and minor have room for four characters, the
    // build number for eight.
    char major[5] = "", minor[5] = "", phase[17] = "", product[33] = "", build[9] = "";
    char extract[128] = "", package[128] = "", indexdb[128] = "", hdpack[128] = "";
    // One row for each key after "unique". A null `failure` marks the key that may be absent.
    struct Key {
        const char *key;
        char *buf;
        int size;
        const char *failure;
    } const keys[] = {
        {"majorversion", major, sizeof major, "Fail to read new major version"},
        {"minorversion", minor, sizeof minor, "Fail to read new minor version"},
        {"buildphase", phase, sizeof phase, "Fail to read new build phase"},
        {"productversion", product, sizeof product, nullptr},
        {"buildnumber", build, sizeof build, "Fail to read new build number"},
        {"extractsize", extract, sizeof extract, "Fail to get patch size"},
        {"packageextractsize", package, sizeof package, "Fail to get package size"},
        {"indexdbextractsize", indexdb, sizeof indexdb, "Fail to get indexdb size"},
        {"vexohdpackimgextractsize", hdpack, sizeof hdpack, "Fail to get vexohdpack size"},
    };
    for (const Key &k : keys) {
        int r = VXLIBFileGetKeyValue(path.c_str(), k.key, k.buf, k.size, 0);
        if (k.failure == nullptr) {
            // the optional marketing version: only a value that cannot be read is logged
            if (r < 0) {
                VXLIB_LOG("Fail to read new product version");
            }
            // Clears whatever a failed read may have left, so that productVersion ends up empty
            // and the history line falls back to the numbers.
            if (r <= 0) {
                k.buf[0] = '\0';
            }
            continue;
        }
        // An empty or missing value is as fatal as a read error, for the size keys too, and the
        // first bad key ends the reading.
        if (r <= 0) {
            VXLIB_LOG("%s", k.failure);
            *err = UPDT_ERR_PATCH_VERSION;
            return -1;
        }
    }

    PatchVersionInfo r{};
    std::snprintf(r.unique, sizeof r.unique, "%s", unique);
    std::snprintf(r.productVersion, sizeof r.productVersion, "%s", product);
    r.major = updt_version::ToInt32(major);
    r.minor = updt_version::ToInt32(minor);
    r.buildPhase = updt_version::ToInt32(phase);
    r.buildNumber = updt_version::ToInt32(build);
    // Version 6.2 becomes 602, the scale that Valid and the upgrade check use.
    r.combined = updt_version::Combined(r.major, r.minor);
    r.extractSize = updt_version::ToInt64(extract);
    // Text that is not a number becomes 0 and is not refused. A negative value is kept here, and
    // the soft check counts it as 0.
    r.packageExtractSize = updt_version::ToInt64(package);
    r.indexdbExtractSize = updt_version::ToInt64(indexdb);
    r.hdpackImgExtractSize = updt_version::ToInt64(hdpack);

    // Version 0.9 gives 9 and is refused, 1.0 gives 100 and passes here, though
    // UPDTCheckUpgradeVersion later turns down any major below 2. A build text that is not a
    // number becomes 0 and fails as well.
    if (!updt_version::Valid(r.buildNumber, r.combined)) {
        VXLIB_LOG("bad buildnumber or version of patch in [%s]: %s, %s, %s", path.c_str(), build,
                  major, minor);
        *err = UPDT_ERR_PATCH_VERSION;
        return -1;
    }
    *info = r;
    return 0;
}
