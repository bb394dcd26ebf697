// Reading the drive attributes that the kernel publishes in sysfs.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/file_io.h"
#include "disk/disk.h"
#include "disk/disk_internal.h"

namespace vexodisk {

// The name becomes one component of a path below "/sys/block". A slash would add components, and
// "." or ".." would name a different directory. The null test must come first, as the later tests
// read the string.
bool ValidDeviceName(const char *dev) {
    if (dev == nullptr || dev[0] == '\0' || std::strlen(dev) > VEXO_DISK_NAME_MAX ||
        std::strchr(dev, '/') != nullptr || std::strcmp(dev, ".") == 0 ||
        std::strcmp(dev, "..") == 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return false;
    }
    return true;
}

bool ReadAttribute(const std::string &path, size_t max, std::string *out) {
    // A sysfs attribute is at most a page; anything longer is not one of ours.
    std::string line;
    if (vxlib::FirstLine(path.c_str(), &line, 4096) < 0) {
        VXLIB_ERR_SET(ERR_READ_FAILED);
        return false;
    }
    std::string_view text(line);
    constexpr std::string_view kBlanks = " \t\r";
    size_t begin = text.find_first_not_of(kBlanks);
    text = begin == std::string_view::npos ? std::string_view() : text.substr(begin);
    text = text.substr(0, text.find_last_not_of(kBlanks) + 1);
    if (text.size() > max) {
        VXLIB_ERR_SET(ERR_BUFFER_TOO_SMALL);
        return false;
    }
    out->assign(text);
    return true;
}

// Needs room for the terminator: a `size` of 8 takes at most 7 characters. When the value does not
// fit, `buf` is left untouched.
bool CopyOut(std::string_view value, char *buf, int size) {
    if (buf == nullptr || size <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return false;
    }
    if (value.size() >= static_cast<size_t>(size)) {
        VXLIB_ERR_SET(ERR_BUFFER_TOO_SMALL);
        return false;
    }
    // string_view's copy adds no terminator, so it is written separately.
    value.copy(buf, value.size());
    buf[value.size()] = '\0';
    return true;
}

// Resolves the "device" link to the drive's real path in sysfs. The name is not checked here, so
// callers must pass it through ValidDeviceName first.
bool DevicePath(const char *dev, std::string *out) {
    std::string link = std::string(VEXO_DISK_BLOCK_DIR) + "/" + dev + "/device";
    // Given a null buffer, realpath allocates the result, which has to be freed here after
    // copying.
    char *resolved = realpath(link.c_str(), nullptr);
    if (resolved == nullptr) {
        VXLIB_ERR_SET(ERR_FILE_NOT_FOUND);
        return false;
    }
    out->assign(resolved);
    std::free(resolved);
    return true;
}

}  // namespace vexodisk

namespace {

using vexodisk::CopyOut;
using vexodisk::ReadAttribute;
using vexodisk::ValidDeviceName;

std::string Attribute(const char *dev, const char *name) {
    return std::string(VEXO_DISK_BLOCK_DIR) + "/" + dev + "/device/" + name;
}

// Reads the first attribute of `names` that exists.
bool ReadFirst(const char *dev, std::initializer_list<const char *> names, size_t max,
               std::string *out) {
    // Existence alone decides which name is used. If that attribute then cannot be read or is too
    // long, the call fails and later names are not tried.
    for (const char *name : names) {
        std::string path = Attribute(dev, name);
        if (access(path.c_str(), F_OK) == 0) {
            return ReadAttribute(path, max, out);
        }
    }
    VXLIB_ERR_SET(ERR_READ_FAILED);
    return false;
}

}  // namespace

extern "C" {

// The model serves as a source only when there is no "vendor" attribute; one that exists but
// cannot be read is an error.
int VEXODiskVendorGet(const char *dev, char *buf, int size) {
    if (!ValidDeviceName(dev)) {
        return -1;
    }
    std::string value;
    if (access(Attribute(dev, "vendor").c_str(), F_OK) == 0) {
        if (!ReadAttribute(Attribute(dev, "vendor"), VEXO_DISK_VENDOR_MAX, &value)) {
            return -1;
        }
    } else {
        // NVMe controllers publish no vendor: their model names begin with it.
        std::string model;
        if (!ReadAttribute(Attribute(dev, "model"), VEXO_DISK_MODEL_MAX, &model)) {
            return -1;
        }
        // ReadAttribute has already trimmed leading blanks, so the first word starts at 0: "ABC
        // 500" gives "ABC". A model of one word is taken whole.
        value = model.substr(0, model.find_first_of(" \t"));
        // A model may be 63 characters long but a vendor only 31, so the first word needs its own
        // length check.
        if (value.empty() || value.size() > VEXO_DISK_VENDOR_MAX) {
            VXLIB_ERR_SET(ERR_READ_FAILED);
            return -1;
        }
    }
    return CopyOut(value, buf, size) ? 0 : -1;
}

// `buf` and `size` are checked last, in CopyOut, so a bad buffer is reported only after the
// attribute was read.
int VEXODiskModelGet(const char *dev, char *buf, int size) {
    std::string value;
    if (!ValidDeviceName(dev) || !ReadFirst(dev, {"model"}, VEXO_DISK_MODEL_MAX, &value)) {
        return -1;
    }
    return CopyOut(value, buf, size) ? 0 : -1;
}

// The SCSI name "rev" is tried before the NVMe name "firmware_rev", so one call serves both kinds
// of drive.
int VEXODiskFirmwareGet(const char *dev, char *buf, int size) {
    std::string value;
    if (!ValidDeviceName(dev) ||
        !ReadFirst(dev, {"rev", "firmware_rev"}, VEXO_DISK_FIRMWARE_MAX, &value)) {
        return -1;
    }
    return CopyOut(value, buf, size) ? 0 : -1;
}

}  // extern "C"
