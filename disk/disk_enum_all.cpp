// The unit's disks: the entries of /sys/block that lead to a disk device.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/error.h"
#include "disk/disk.h"
#include "disk/disk_internal.h"

namespace {

// SCSI peripheral device types that hold data: direct-access (0) and reduced block (14).
// Optical drives, enclosure-services devices and the like are not disks.
bool IsDiskType(const char *name) {
    std::string type;
    std::string path = std::string(VEXO_DISK_BLOCK_DIR) + "/" + name + "/device/type";
    if (!vexodisk::ReadAttribute(path, 8, &type)) {
        return true;  // NVMe controllers have no type: they are disks
    }
    return type == "0" || type == "14";
}

bool IsDisk(const char *name) {
    if (name[0] == '.' || std::strlen(name) > VEXO_DISK_NAME_MAX) {
        return false;
    }
    // Loop, RAM, RAID and mapper devices have no device behind them.
    std::string device = std::string(VEXO_DISK_BLOCK_DIR) + "/" + name + "/device";
    struct stat st;
    return stat(device.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && IsDiskType(name);
}

}  // namespace

extern "C" {

int VEXODiskEnumAll(VEXODiskInfo **list) {
    if (list == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    *list = nullptr;
    DIR *dir = opendir(VEXO_DISK_BLOCK_DIR);
    if (dir == nullptr) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(dir)) {
        if (IsDisk(e->d_name)) {
            names.emplace_back(e->d_name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return strverscmp(a.c_str(), b.c_str()) < 0;
    });

    VEXODiskInfo **tail = list;
    for (const std::string &name : names) {
        auto *node = static_cast<VEXODiskInfo *>(std::calloc(1, sizeof(VEXODiskInfo)));
        if (node == nullptr) {
            VEXODiskInfoListFree(*list);
            *list = nullptr;
            VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
            return -1;
        }
        name.copy(node->name, VEXO_DISK_NAME_MAX);
        *tail = node;
        tail = &node->next;
    }
    return static_cast<int>(names.size());
}

void VEXODiskInfoListFree(VEXODiskInfo *list) {
    while (list != nullptr) {
        VEXODiskInfo *next = list->next;
        std::free(list);
        list = next;
    }
}

}  // extern "C"
