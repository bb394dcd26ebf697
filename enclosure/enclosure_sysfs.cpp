// Readers of the kernel's SAS transport classes: single-line attribute files, SAS addresses,
// expander and host names, an expander's enclosure-services node and its record.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/sz_list.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_internal.h"

namespace {

constexpr size_t kExpanderDirLen = sizeof VEXO_SAS_EXPANDER_DIR - 1;

// Copies `text` into `buf` when it fits; false with ERR_BUFFER_TOO_SMALL otherwise.
bool CopyFitting(const char *text, char *buf, int size) {
    size_t len = std::strlen(text);
    if (size <= 0 || len >= static_cast<size_t>(size)) {
        VXLIB_ERR_SET(ERR_BUFFER_TOO_SMALL);
        return false;
    }
    std::memcpy(buf, text, len + 1);
    return true;
}

bool AppendGlobNames(const char *pattern, size_t skip, VXLIBSzList **list, bool *noMatch) {
    vexoenc::Glob g;
    int rc = g.Run(pattern);
    *noMatch = rc == GLOB_NOMATCH;
    if (rc != 0) {
        return rc == GLOB_NOMATCH;
    }
    for (size_t i = 0; i < g.Count(); ++i) {
        if (std::strlen(g[i]) > skip && VXLIBSzListPush(list, g[i] + skip) < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace vexoenc {

const char *BaseName(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool ExpanderHostId(const char *name, int *hostId) {
    return name != nullptr && std::sscanf(name, "expander-%d:", hostId) == 1;
}

}  // namespace vexoenc

extern "C" {

int VEXOEnclosureFileContentGet(const char *path, char *buf, int size) {
    if (path == nullptr || buf == nullptr || size <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        VXLIB_LOG("Unable to retrieve file %s", path);
        return -1;
    }
    char line[4096];
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) {
        line[0] = '\0';
    }
    size_t len = std::strlen(line);
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r' || line[len - 1] == ' ' ||
                       line[len - 1] == '\t')) {
        line[--len] = '\0';
    }
    // A cut value would pass for another one (a product string, a revision).
    if (!CopyFitting(line, buf, size)) {
        VXLIB_LOG("Content of %s is longer than %d bytes", path, size - 1);
        return -1;
    }
    return 0;
}

int VEXOEnclosureSASAddressGet(const char *path, unsigned long long *out) {
    if (path == nullptr || out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    FILE *f = std::fopen(path, "re");
    if (f == nullptr) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        VXLIB_LOG("Open %s failed. ", path);
        return -1;
    }
    char line[128];
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) {
        VXLIB_ERR_SET(ERR_READ_FAILED);
        VXLIB_LOG("%s have no address. ", path);
        return -1;
    }
    // "0x" and 1 to 16 hexadecimal digits; anything else would give another device's address.
    line[std::strcspn(line, "\r\n")] = '\0';
    size_t digits = std::strlen(line) - (line[0] != '\0' ? 2 : 0);
    if (line[0] != '0' || (line[1] != 'x' && line[1] != 'X') || digits == 0 || digits > 16 ||
        std::strspn(line + 2, "0123456789abcdefABCDEF") != digits) {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        VXLIB_LOG("%s holds no SAS address: %.32s", path, line);
        return -1;
    }
    *out = std::strtoull(line + 2, nullptr, 16);
    return 0;
}

int VEXOEnclosureExpanderModelGet(const char *name, char *buf, int size) {
    if (name == nullptr || buf == nullptr || size <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    char path[512];
    char vendor[256];
    char product[256];
    std::snprintf(path, sizeof path, "%s%s/%s", VEXO_SAS_EXPANDER_DIR, name, "vendor_id");
    if (VEXOEnclosureFileContentGet(path, vendor, sizeof vendor) != 0) {
        return -1;
    }
    std::snprintf(path, sizeof path, "%s%s/%s", VEXO_SAS_EXPANDER_DIR, name, "product_id");
    if (VEXOEnclosureFileContentGet(path, product, sizeof product) != 0) {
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

int VEXOSESExpanderEnum(VXLIBSzList **list) {
    if (list == nullptr || *list == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    bool noMatch = false;
    if (!AppendGlobNames(VEXO_SAS_EXPANDER_DIR "*", kExpanderDirLen, list, &noMatch)) {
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
    bool noMatch = false;
    if (!AppendGlobNames(kPattern, sizeof VEXO_SAS_HOST_DIR - 1, list, &noMatch)) {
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
    char pattern[512];
    std::snprintf(pattern, sizeof pattern,
                  "%s/%s/device/port-*/end_device-*/target*/*/enclosure/*/device/scsi_generic/*",
                  VEXO_SAS_EXPANDER_DIR, name);
    vexoenc::Glob g;
    if (g.Run(pattern) != 0 || g.Count() == 0) {
        VXLIB_ERR_SET(ERR_FILE_NOT_FOUND);
        return -1;
    }
    const char *node = vexoenc::BaseName(g[0]);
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
    char numbers[4096 + 8];
    std::snprintf(numbers, sizeof numbers, "%s/dev", g[0]);
    char text[64];
    if (VEXOEnclosureFileContentGet(numbers, text, sizeof text) != 0) {
        return -1;
    }
    const char *p = text + std::strspn(text, ":");
    unsigned major = 0;
    unsigned minor = 0;
    if (std::sscanf(p, "%u:%u", &major, &minor) != 2) {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        VXLIB_LOG("Bad device numbers in %s: %s", numbers, text);
        return -1;
    }
    if (mknod(devPath, S_IFCHR | 0644, makedev(major, minor)) != 0 && errno != EEXIST) {
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        VXLIB_LOG("Failed to create %s (%u:%u) [%m]", devPath, major, minor);
        return -1;
    }
    return 0;
}

int VEXOEnclosureExpanderInfoGet(const char *name, ENC_EXPANDER_INFO *info, int isMaster) {
    if (name == nullptr || info == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    info->isMaster = isMaster;
    if (!CopyFitting(name, info->name, sizeof info->name)) {
        return -1;
    }
    if (VEXOSESExpanderDevNodeGet(name, info->devNode, sizeof info->devNode) != 0) {
        VXLIB_LOG("VEXOSESExpanderDevNodeGet() failed. expandername:%s " VXLIB_ERR_FMT, name,
                  VXLIB_ERR_ARGS);
        return -1;
    }
    char path[512];
    std::snprintf(path, sizeof path, VEXO_SAS_DEVICE_DIR "%s/sas_address", name);
    if (VEXOEnclosureSASAddressGet(path, &info->sasAddress) != 0) {
        VXLIB_LOG("VEXOEnclosureSASAddressGet() failed. expandername:%s " VXLIB_ERR_FMT, name,
                  VXLIB_ERR_ARGS);
        return -1;
    }
    if (VEXOEnclosureExpanderModelGet(name, info->model, sizeof info->model) != 0) {
        VXLIB_LOG("VEXOEnclosureExpanderModelGet() failed. expandername:%s " VXLIB_ERR_FMT, name,
                  VXLIB_ERR_ARGS);
        return -1;
    }
    info->expanderModelId = isMaster != 0 ? VEXOEnclosureExpanderModelIdGet(info->model)
                                          : VEXOEnclosureSlaveExpanderModelIdGet(info->model);
    return 0;
}

}  // extern "C"
