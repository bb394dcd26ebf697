// The installed system's release record, read below a system root.
#include <cstdio>
#include <string>

#include "core/error.h"
#include "core/file_key_value.h"
#include "updater/precheck/version_info.h"
#include "updater/precheck/version_info_internal.h"

namespace {

constexpr const char *kInfoFile = "etc.defaults/vexoinfo.conf";
constexpr const char *kVersionFile = "etc.defaults/VERSION";
constexpr size_t kPathMax = 127;

// Reads `key` into `buf`; a value longer than `size` - 1 characters is a failed read.
template <size_t N>
int ReadKey(const std::string &path, const char *key, char (&buf)[N]) {
    return VXLIBFileGetKeyValue(path.c_str(), key, buf, static_cast<int>(N), 0);
}

}  // namespace

extern "C" int UPDTGetSysVersionInfo(const char *root, SysVersionInfo *info, int *err) {
    if (root == nullptr || info == nullptr || err == nullptr) {
        VXLIB_LOG("bad parameters");
        return -1;
    }
    // A root so long that the joined path would have to be cut would name some other file:
    // such a path is not read at all and counts as unreadable.
    std::string infoPath = std::string(root) + "/" + kInfoFile;
    std::string versionPath = std::string(root) + "/" + kVersionFile;

    char unique[129] = "";
    if (infoPath.size() > kPathMax || ReadKey(infoPath, "unique", unique) <= 0) {
        VXLIB_LOG("fail to read company in %s", infoPath.c_str());
        *err = UPDT_ERR_SYS_UNIQUE;
        return -1;
    }
    char osName[9] = "";
    if (ReadKey(infoPath, "os_name", osName) <= 0) {
        std::snprintf(osName, sizeof osName, "%s", "QOR");
    }

    char major[5] = "", minor[5] = "", phase[17] = "", product[33] = "", build[9] = "";
    if (ReadKey(versionPath, "majorversion", major) <= 0) {
        VXLIB_LOG("fail to read major version in %s", versionPath.c_str());
        *err = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    if (ReadKey(versionPath, "minorversion", minor) <= 0) {
        VXLIB_LOG("fail to read minor version in %s", versionPath.c_str());
        *err = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    if (ReadKey(versionPath, "buildphase", phase) <= 0) {
        VXLIB_LOG("fail to read buildphase in %s", versionPath.c_str());
        *err = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    // The marketing version is optional; only a value that cannot be read is worth a line.
    if (int r = ReadKey(versionPath, "productversion", product); r <= 0) {
        if (r < 0) {
            VXLIB_LOG("fail to read porduct version in %s", versionPath.c_str());
        }
        product[0] = '\0';
    }
    if (ReadKey(versionPath, "buildnumber", build) <= 0) {
        VXLIB_LOG("fail to read buildnumber in %s", versionPath.c_str());
        *err = UPDT_ERR_SYS_VERSION;
        return -1;
    }

    SysVersionInfo r{};
    r.major = updt_version::ToInt32(major);
    r.minor = updt_version::ToInt32(minor);
    r.combined = updt_version::Combined(r.major, r.minor);
    r.buildNumber = updt_version::ToInt32(build);
    r.buildPhase = updt_version::ToInt32(phase);
    std::snprintf(r.productVersion, sizeof r.productVersion, "%s", product);
    std::snprintf(r.unique, sizeof r.unique, "%s", unique);
    std::snprintf(r.osName, sizeof r.osName, "%s", osName);

    if (!updt_version::Valid(r.buildNumber, r.combined)) {
        VXLIB_LOG("bad buildnumber or version of system in [%s]: %s, %s, %s", root, build, major,
                  minor);
        *err = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    // The caller's record is only filled with a record that passed validation.
    *info = r;
    return 0;
}
