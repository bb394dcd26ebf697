// The extra files of an update package directory: what the recovery copy keeps besides the
// images that the update itself installs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/error.h"
#include "updater/updater_util.h"

namespace {

constexpr std::string_view kToolFolder = "sas_fw_upgrade_tool";

// Image and control files of the package that are never part of the list.
constexpr std::string_view kPackageFiles[] = {
    "hda1.tgz",        "indexdb.txz",  "vexohdpack_img.txz",    "checksum.vexo", "Vexotron.sig",
    "updater_manutil", "createvolume", "SkipCheckPackingMatch", "RedBoot.msys",  "configupdate",
};

bool IsPackageFile(std::string_view name) {
    for (std::string_view f : kPackageFiles) {
        if (name == f) {
            return true;
        }
    }
    return false;
}

// The entry's own type (a symbolic link is neither a directory nor a regular file), asking the
// file system when the directory does not say.
unsigned char EntryType(DIR *dir, const dirent *e) {
    if (e->d_type != DT_UNKNOWN) {
        return e->d_type;
    }
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return DT_UNKNOWN;
    }
    return S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

}  // namespace

extern "C" int UPDTGetPatchFileList(const char *dir,
                                    char (*rgszPathInfo)[UPDT_PATCH_FILE_NAME_SIZE],
                                    size_t capacity, int *count) {
    if (dir == nullptr || rgszPathInfo == nullptr || count == nullptr || capacity == 0) {
        VXLIB_LOG("parameter cannot be NULL");
        return -1;
    }
    DIR *d = opendir(dir);
    if (d == nullptr) {
        VXLIB_LOG("failed to open %s directory", dir);
        return -5;
    }
    *count = 0;
    // Only whole entries count: a capacity that is not a multiple of the entry size must not
    // let the last name run past the caller's array.
    const size_t slots = capacity / UPDT_PATCH_FILE_NAME_SIZE;
    while (const dirent *e = readdir(d)) {
        unsigned char type = EntryType(d, e);
        if (type == DT_DIR) {
            if (e->d_name != kToolFolder) {
                continue;
            }
        } else if (type != DT_REG || IsPackageFile(e->d_name)) {
            continue;
        }
        if (slots <= static_cast<size_t>(*count)) {
            VXLIB_LOG("not enough space for rgszPathInfo[][]");
            closedir(d);
            return -7;
        }
        std::snprintf(rgszPathInfo[*count], UPDT_PATCH_FILE_NAME_SIZE, "%s", e->d_name);
        ++*count;
    }
    closedir(d);
    return 0;
}
