// Readers of the kernel's SAS transport classes: single-line attribute files, SAS addresses,
// expander and host names, an expander's enclosure-services node and its record.
//
// The device folders of chained expanders nest one inside the other, so their paths grow with
// the chain. Lookups below one expander start from a descriptor of its folder, so that the
// kernel walks the long path once per expander and not once per file.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file_io.h"
#include "core/sz_list.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_internal.h"

namespace {

// Length of the folder prefix without the terminating zero. AppendGlobNames skips this many
// characters of a full path to leave the bare expander name.
constexpr size_t kExpanderDirLen = sizeof VEXO_SAS_EXPANDER_DIR - 1;

// The pattern of an expander's enclosure-services node below its device folder.
constexpr const char kSesNodePattern[] =
    "port-*/end_device-*/target*/*/enclosure/*/device/scsi_generic/*";

// Copies `text` into `buf` when it fits; false with ERR_BUFFER_TOO_SMALL otherwise.
bool CopyFitting(const char *text, char *buf, int size) {
    size_t len = std::strlen(text);
    // The size <= 0 test must come before the cast, since a negative size would turn into a huge
    // unsigned one. Using >= keeps room for the terminator: a size of 4 takes 3 characters. On
    // failure buf is untouched.
    if (size <= 0 || len >= static_cast<size_t>(size)) {
        VXLIB_ERR_SET(ERR_BUFFER_TOO_SMALL);
        return false;
    }
    std::memcpy(buf, text, len + 1);
    return true;
}

// Appends the matches of `pattern` to the list with the first `skip` characters removed. False
// means that the glob or a push failed; names pushed before that stay in the list.
bool AppendGlobNames(const char *pattern, size_t skip, VXLIBSzList **list) {
    vexoenc::Glob g;
    int rc = g.Run(pattern);
    if (rc != 0) {
        // No match counts as success with nothing added, so a machine without expanders gives an
        // empty list and not an error.
        return rc == GLOB_NOMATCH;
    }
    for (size_t i = 0; i < g.Count(); ++i) {
        // A match no longer than the prefix has no name after it, so it is left out instead of
        // being added as an empty string.
        if (std::strlen(g[i]) > skip && VXLIBSzListPush(list, g[i] + skip) < 0) {
            return false;
        }
    }
    return true;
}

// The first line of the file `rel` below `dirfd` (at most 4095 bytes read), without trailing
// line ends and blanks. False with errno set when it cannot be opened.
bool FirstLineAt(int dirfd, const char *rel, std::string *line) {
    if (vxlib::FirstLine(rel, line, 4095, dirfd) < 0) {
        return false;
    }
    line->erase(line->find_last_not_of("\r \t") + 1);
    return true;
}

bool HasWildcard(std::string_view s) {
    return s.find_first_of("*?[") != std::string_view::npos;
}

void GlobAtInto(int dirfd, std::string_view pattern, const std::string &prefix,
                std::vector<std::string> *out) {
    size_t slash = pattern.find('/');
    std::string component(pattern.substr(0, slash));
    bool last = slash == std::string_view::npos;
    std::vector<std::string> names;
    if (!HasWildcard(component)) {
        struct stat st;
        if (fstatat(dirfd, component.c_str(), &st, 0) == 0) {
            names.push_back(component);
        }
    } else {
        int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
        if (d == nullptr) {
            if (fd >= 0) {
                close(fd);
            }
            return;
        }
        while (dirent *e = readdir(d)) {
            if (fnmatch(component.c_str(), e->d_name, FNM_PERIOD) == 0) {
                names.emplace_back(e->d_name);
            }
        }
        closedir(d);
        std::sort(names.begin(), names.end());
    }
    for (const std::string &name : names) {
        if (last) {
            out->push_back(prefix + name);
            continue;
        }
        vexoenc::Fd sub(openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (sub) {
            GlobAtInto(sub.Get(), pattern.substr(slash + 1), prefix + name + "/", out);
        }
    }
}

}  // namespace

namespace vexoenc {

// Returns a pointer into `path`, valid only as long as that string is. A path ending in a slash
// gives an empty string.
const char *BaseName(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Takes the first number of the name: "expander-6:0" gives 6. hostId is written only when the
// result is true.
bool ExpanderHostId(const char *name, int *hostId) {
    return name != nullptr && std::sscanf(name, "expander-%d:", hostId) == 1;
}

// An empty `sub` opens the expander's own folder, and "device" the one the node search starts
// from. A failed open is not reported here; callers test for a negative fd.
Fd OpenExpanderDir(const char *name, const char *sub) {
    char path[512];
    std::snprintf(path, sizeof path, "%s%s%s%s", VEXO_SAS_EXPANDER_DIR, name, sub[0] ? "/" : "",
                  sub);
    return Fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Starting with an empty prefix keeps the results relative to dirfd, so they can be passed back to
// openat with the same descriptor.
void GlobAt(int dirfd, const char *pattern, std::vector<std::string> *out) {
    GlobAtInto(dirfd, pattern, "", out);
}

// `rel` is the name that is opened, and `shown` is the full path used only in log messages,
// because a name relative to a descriptor would tell the reader little.
int FileContentGetAt(int dirfd, const char *rel, const char *shown, char *buf, int size) {
    std::string line;
    if (!FirstLineAt(dirfd, rel, &line)) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        VXLIB_LOG("Unable to retrieve file %s", shown);
        return -1;
    }
    // A cut value would pass for another one (a product string, a revision).
    if (!CopyFitting(line.c_str(), buf, size)) {
        VXLIB_LOG("Content of %s is longer than %d bytes", shown, size - 1);
        return -1;
    }
    return 0;
}

int SASAddressGetAt(int dirfd, const char *rel, const char *shown, unsigned long long *out) {
    vexoenc::Fd fd(openat(dirfd, rel, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        VXLIB_LOG("Open %s failed. ", shown);
        return -1;
    }
    std::string text;
    if (vxlib::FirstLine(fd.Get(), &text, 127) <= 0) {
        VXLIB_ERR_SET(ERR_READ_FAILED);
        VXLIB_LOG("%s have no address. ", shown);
        return -1;
    }
    // "0x" and 1 to 16 hexadecimal digits; anything else would give another device's address.
    text.resize(std::strcspn(text.c_str(), "\r"));
    const char *line = text.c_str();
    size_t digits = text.size() >= 2 ? text.size() - 2 : 0;
    if (line[0] != '0' || (line[1] != 'x' && line[1] != 'X') || digits == 0 || digits > 16 ||
        std::strspn(line + 2, "0123456789abcdefABCDEF") != digits) {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        VXLIB_LOG("%s holds no SAS address: %.32s", shown, line);
        return -1;
    }
    *out = std::strtoull(line + 2, nullptr, 16);
    return 0;
}

// Builds the string the model tables are keyed by: vendor "Vexotron" and product "HU01" give
// "Vexotron-HU01". Both files are read through the one open folder; `name` serves only the
// messages.
int ExpanderModelAt(int expanderFd, const char *name, char *buf, int size) {
    char shown[512];
    char vendor[256];
    char product[256];
    std::snprintf(shown, sizeof shown, "%s%s/%s", VEXO_SAS_EXPANDER_DIR, name, "vendor_id");
    if (FileContentGetAt(expanderFd, "vendor_id", shown, vendor, sizeof vendor) != 0) {
        return -1;
    }
    std::snprintf(shown, sizeof shown, "%s%s/%s", VEXO_SAS_EXPANDER_DIR, name, "product_id");
    if (FileContentGetAt(expanderFd, "product_id", shown, product, sizeof product) != 0) {
        return -1;
    }
    int n = std::snprintf(buf, static_cast<size_t>(size), "%s-%s", vendor, product);
    if (n < 0 || n >= size) {
        // A cut product string could match another model's prefix.
        buf[0] = '\0';
        VXLIB_ERR_SET(ERR_BUFFER_TOO_SMALL);
        VXLIB_LOG("Product string of %s is longer than %d bytes", name, size - 1);
        return -1;
    }
    return 0;
}

// Fills the record step by step and stops at the first failure, so after false it may be partly
// filled and must not be used. A product without a table row is no failure: it leaves
// expanderModelId 0.
bool ExpanderInfoFill(const char *name, const char *product, ENC_EXPANDER_INFO *info,
                      int isMaster) {
    info->isMaster = isMaster;
    if (!CopyFitting(name, info->name, sizeof info->name)) {
        return false;
    }
    if (VEXOSESExpanderDevNodeGet(name, info->devNode, sizeof info->devNode) != 0) {
        VXLIB_LOG("VEXOSESExpanderDevNodeGet() failed. expandername:%s " VXLIB_ERR_FMT, name,
                  VXLIB_ERR_ARGS);
        return false;
    }
    char path[512];
    std::snprintf(path, sizeof path, VEXO_SAS_DEVICE_DIR "%s/sas_address", name);
    if (VEXOEnclosureSASAddressGet(path, &info->sasAddress) != 0) {
        VXLIB_LOG("VEXOEnclosureSASAddressGet() failed. expandername:%s " VXLIB_ERR_FMT, name,
                  VXLIB_ERR_ARGS);
        return false;
    }
    // Null is how VEXOEnclosureExpanderInfoGet reports that the product could not be read. It is
    // tested only now, so the node and address are still looked up, and logged if they fail.
    if (product == nullptr || !CopyFitting(product, info->model, sizeof info->model)) {
        VXLIB_LOG("VEXOEnclosureExpanderModelGet() failed. expandername:%s " VXLIB_ERR_FMT, name,
                  VXLIB_ERR_ARGS);
        return false;
    }
    info->expanderModelId = isMaster != 0 ? VEXOEnclosureExpanderModelIdGet(info->model)
                                          : VEXOEnclosureSlaveExpanderModelIdGet(info->model);
    return true;
}

}  // namespace vexoenc

extern "C" {

int VEXOEnclosureFileContentGet(const char *path, char *buf, int size) {
    if (path == nullptr || buf == nullptr || size <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // AT_FDCWD makes openat treat the path as an ordinary open would, so the descriptor-based
    // reader serves full paths as well.
    return vexoenc::FileContentGetAt(AT_FDCWD, path, path, buf, size);
}

int VEXOEnclosureSASAddressGet(const char *path, unsigned long long *out) {
    if (path == nullptr || out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    return vexoenc::SASAddressGetAt(AT_FDCWD, path, path, out);
}

int VEXOEnclosureExpanderModelGet(const char *name, char *buf, int size) {
    if (name == nullptr || buf == nullptr || size <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vexoenc::Fd dir = vexoenc::OpenExpanderDir(name, "");
    if (!dir) {
        char shown[512];
        std::snprintf(shown, sizeof shown, "%s%s/%s", VEXO_SAS_EXPANDER_DIR, name, "vendor_id");
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        VXLIB_LOG("Unable to retrieve file %s", shown);
        return -1;
    }
    return vexoenc::ExpanderModelAt(dir.Get(), name, buf, size);
}

// Appends to a list the caller has already created and does not clear it. Finding no expander
// returns 0.
int VEXOSESExpanderEnum(VXLIBSzList **list) {
    if (list == nullptr || *list == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (!AppendGlobNames(VEXO_SAS_EXPANDER_DIR "*", kExpanderDirLen, list)) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    return 0;
}

int SASHostEnum(VXLIBSzList **list) {
    if (list == nullptr || *list == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    static const char kPattern[] = VEXO_SAS_HOST_DIR "host*";
    if (!AppendGlobNames(kPattern, sizeof VEXO_SAS_HOST_DIR - 1, list)) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        VXLIB_LOG("failed to use glob to find disk path:%s", kPattern);
        return -1;
    }
    return 0;
}

int VEXOSESExpanderDevNodeGet(const char *name, char *buf, int size) {
    if (name == nullptr || buf == nullptr || size <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vexoenc::Fd device = vexoenc::OpenExpanderDir(name, "device");
    std::vector<std::string> matches;
    if (device) {
        vexoenc::GlobAt(device.Get(), kSesNodePattern, &matches);
    }
    if (matches.empty()) {
        VXLIB_ERR_SET(ERR_FILE_NOT_FOUND);
        return -1;
    }
    const char *node = vexoenc::BaseName(matches[0].c_str());
    if (!CopyFitting(node, buf, size)) {
        return -1;
    }
    char devPath[128];
    std::snprintf(devPath, sizeof devPath, "/dev/%s", node);
    struct stat st;
    if (lstat(devPath, &st) == 0) {
        return 0;
    }
    // The node is missing (no device manager ran for it): make it from the kernel's numbers.
    std::string rel = matches[0] + "/dev";
    std::string shown = std::string(VEXO_SAS_EXPANDER_DIR) + name + "/device/" + rel;
    char text[64];
    if (vexoenc::FileContentGetAt(device.Get(), rel.c_str(), shown.c_str(), text, sizeof text) !=
        0) {
        return -1;
    }
    const char *p = text + std::strspn(text, ":");
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(p, "%u:%u", &major, &minor) != 2) {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        VXLIB_LOG("Bad device numbers in %s: %s", shown.c_str(), text);
        return -1;
    }
    if (mknod(devPath, S_IFCHR | 0644, makedev(major, minor)) != 0 && errno != EEXIST) {
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        VXLIB_LOG("Failed to create %s (%u:%u) [%m]", devPath, major, minor);
        return -1;
    }
    // the creation mask must not narrow what the node's users rely on
    chmod(devPath, 0644);
    return 0;
}

int VEXOEnclosureExpanderInfoGet(const char *name, ENC_EXPANDER_INFO *info, int isMaster) {
    if (name == nullptr || info == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // A product string of 64 characters or more fails to be read instead of being cut, and then
    // the whole call returns -1.
    char product[64];
    bool ok = VEXOEnclosureExpanderModelGet(name, product, sizeof product) == 0;
    return vexoenc::ExpanderInfoFill(name, ok ? product : nullptr, info, isMaster) ? 0 : -1;
}

}  // extern "C"
