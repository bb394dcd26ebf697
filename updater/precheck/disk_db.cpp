// The drive compatibility databases as the precheck uses them: newer copies from the update
// package replace the installed ones, and the house brand's drives are the ones asked about.
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/fs.h"
#include "core/proc.h"
#include "disk/disk.h"
#include "updater/precheck/precheck.h"
#include "updater/precheck/signature.h"

namespace {

constexpr const char *kArchive = "DiskCompatibilityDB.tar";
constexpr const char *kFolder = "disk-compatibility";
constexpr const char *kVersionSuffix = ".version";

bool IsRegularFile(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The version of a ".version" file: its first token, a decimal integer (digits only, at most
// 18 of them). Anything else ("0x10", "12.5", "inf", "-1") is not a version: false, logged.
bool ReadVersion(const std::string &path, unsigned long long *out) {
    FILE *fp = std::fopen(path.c_str(), "re");
    if (fp == nullptr) {
        VXLIB_LOG("%s not exist", path.c_str());
        return false;
    }
    char token[32] = "";
    bool read = std::fscanf(fp, "%31s", token) == 1;
    std::fclose(fp);
    if (!read) {
        VXLIB_LOG("Fail to fscanf from %s", path.c_str());
        return false;
    }
    size_t digits = std::strspn(token, "0123456789");
    if (digits == 0 || token[digits] != '\0' || digits > 18) {
        VXLIB_LOG("Fail to fscanf from %s", path.c_str());
        VXLIB_LOG("%s holds no decimal version: %s", path.c_str(), token);
        return false;
    }
    *out = std::strtoull(token, nullptr, 10);
    return true;
}

void Move(const std::string &from, const std::string &to) {
    if (VXLIBExec("/bin/mv", "-f", from.c_str(), to.c_str(), nullptr) != 0) {
        VXLIB_LOG("mv %s %s failed\n", from.c_str(), to.c_str());
        VXLIB_LOG("Fail to update %s with %s", to.c_str(), from.c_str());
    }
}

// The package directory as an absolute path: the tools run from "/".
std::string Absolute(const char *dir) {
    char *resolved = realpath(dir, nullptr);
    if (resolved == nullptr) {
        return dir;
    }
    std::string s = resolved;
    std::free(resolved);
    return s;
}

// A folder of this process's own in the shared "/tmp" (made fresh by mkdtemp, so nothing
// planted there is taken), removed with everything in it when it goes.
class ScratchFolder {
  public:
    ScratchFolder() {
        char tmpl[] = "/tmp/diskdb.XXXXXX";
        if (mkdtemp(tmpl) != nullptr) {
            path_ = tmpl;
        } else {
            VXLIB_LOG("Failed to create a folder in /tmp [%m]");
        }
    }
    ~ScratchFolder() {
        if (!path_.empty() && VXLIBExec("/bin/rm", "-rf", path_.c_str(), nullptr, nullptr) != 0) {
            VXLIB_LOG("remove %s fail", path_.c_str());
        }
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

extern "C" {

void RefreshDiskCompatibilityDB(const char *packageDir) {
    if (packageDir == nullptr) {
        return;
    }
    const std::string dir = Absolute(packageDir);
    const std::string archive = dir + "/" + kArchive;
    if (access(archive.c_str(), F_OK) != 0) {
        VXLIB_LOG("%s does not exist", archive.c_str());
        return;
    }
    // A package checked against the unit's release keys must keep exactly its signed files:
    // the pre-update hooks and the update check it again after this precheck, and would refuse
    // what the archive leaves behind. Its archive is unpacked into a scratch folder instead.
    std::unique_ptr<ScratchFolder> scratch;
    std::string into = dir;
    if (UPDTPackageSignatureVerified()) {
        scratch = std::make_unique<ScratchFolder>();
        if (scratch->path().empty()) {
            return;
        }
        into = scratch->path();
    }
    int rc = VXLIBExec("/bin/tar", "-xf", archive.c_str(), "-C", into.c_str());
    if (rc != 0) {
        VXLIB_LOG("untar fail: %d", rc);
        return;
    }
    // The archive is outside input: its folder must be a folder of its own, not a link that
    // would make the moves below take files from anywhere.
    const std::string unpacked = into + "/" + kFolder;
    struct stat st;
    if (lstat(unpacked.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        VXLIB_LOG("%s is not a folder", unpacked.c_str());
        return;
    }
    const std::string pattern = unpacked + "/*" + kVersionSuffix;
    glob_t found{};
    rc = glob(pattern.c_str(), GLOB_NOSORT, nullptr, &found);
    if (rc != 0) {
        VXLIB_LOG("fail to glob %s", pattern.c_str());
        globfree(&found);
        return;
    }
    if (access(VEXO_DISK_COMPAT_DIR, F_OK) != 0 &&
        VEXOFSMkdirP(VEXO_DISK_COMPAT_DIR, nullptr, 0, -1, -1, 0755) != 0) {
        VXLIB_LOG("Failed to create %s", VEXO_DISK_COMPAT_DIR);
    }
    for (size_t i = 0; i < found.gl_pathc; ++i) {
        const std::string newVersion = found.gl_pathv[i];
        const char *base = std::strrchr(found.gl_pathv[i], '/') + 1;
        const char *suffix = std::strstr(base, kVersionSuffix);
        if (suffix == nullptr) {
            VXLIB_LOG("Failed to strstr");
            break;
        }
        const std::string name(base, static_cast<size_t>(suffix - base));
        if (!IsRegularFile(newVersion)) {
            VXLIB_LOG("%s is not a regular file", newVersion.c_str());
            continue;
        }
        const std::string newDb = unpacked + "/" + name + ".db";
        // a missing database is the move's failure to report; anything but a file is refused
        struct stat st;
        if (lstat(newDb.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            VXLIB_LOG("%s is not a regular file", newDb.c_str());
            continue;
        }
        const std::string oldVersion =
            std::string(VEXO_DISK_COMPAT_DIR) + "/" + name + kVersionSuffix;
        const std::string oldDb = std::string(VEXO_DISK_COMPAT_DIR) + "/" + name + ".db";

        if (access(oldVersion.c_str(), F_OK) == 0) {
            unsigned long long installed = 0, offered = 0;
            if (!ReadVersion(oldVersion, &installed) || !ReadVersion(newVersion, &offered)) {
                continue;
            }
            if (installed >= offered) {
                continue;
            }
        }
        // The version first: a database that fails to move is taken again by the next
        // package, whose version then compares as newer only if it really is.
        Move(newVersion, oldVersion);
        Move(newDb, oldDb);
    }
    globfree(&found);
}

int EnumMakerDrives(VEXODiskInfo **list) {
    if (list == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    *list = nullptr;
    VEXODiskInfo *all = nullptr;
    int rc = VEXODiskEnumAll(&all);
    if (rc < 0) {
        VXLIB_LOG("Failed to enum all disk");
        return rc;
    }
    int count = 0;
    VEXODiskInfo **tail = list;
    while (all != nullptr) {
        VEXODiskInfo *d = all;
        all = all->next;
        d->next = nullptr;
        char vendor[VEXO_DISK_VENDOR_MAX + 1];
        bool keep = false;
        if (std::strstr(d->name, "sysd") != nullptr) {
            keep = false;
        } else if (VEXODiskVendorGet(d->name, vendor, sizeof vendor) != 0) {
            VXLIB_LOG("Failed to check if %s is bundle drive", d->name);
        } else {
            keep = std::strcmp(vendor, VEXO_DISK_HOUSE_BRAND_VENDOR) == 0;
        }
        if (keep) {
            *tail = d;
            tail = &d->next;
            ++count;
        } else {
            VEXODiskInfoListFree(d);
        }
    }
    return count;
}

}  // extern "C"
