// Whether a drive sits on one of the house-brand M.2 adapter cards.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/error.h"
#include "disk/disk.h"
#include "disk/disk_internal.h"

namespace {

// The house-brand M.2 adapter cards, told apart by the PCI subsystem ids of the card's own
// bridge (every drive on the card sits below it).
struct M2Card {
    unsigned subsystemVendor;
    unsigned subsystemDevice;
    const char *model;
};
constexpr unsigned kHouseBrandPciVendor = 0x7e5a;
constexpr M2Card kHouseBrandM2Cards[] = {
    {kHouseBrandPciVendor, 0x0c18, "M2C18"},
    {kHouseBrandPciVendor, 0x0c20, "M2C20"},
    {kHouseBrandPciVendor, 0x0c22, "M2C22"},
    {kHouseBrandPciVendor, 0x0e10, "E10M2C"},
};

bool ReadHex(const std::string &path, unsigned *out) {
    std::string text;
    if (!vexodisk::ReadAttribute(path, 16, &text) || text.empty()) {
        return false;
    }
    char *end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 16);
    if (*end != '\0' || v > 0xffff) {
        return false;
    }
    *out = static_cast<unsigned>(v);
    return true;
}

const M2Card *CardOf(const std::string &dir) {
    unsigned vendor = 0, device = 0;
    if (!ReadHex(dir + "/subsystem_vendor", &vendor) ||
        !ReadHex(dir + "/subsystem_device", &device)) {
        return nullptr;
    }
    for (const M2Card &card : kHouseBrandM2Cards) {
        if (card.subsystemVendor == vendor && card.subsystemDevice == device) {
            return &card;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" int VEXODiskM2CardGet(const char *dev, char *model, int size) {
    if (!vexodisk::ValidDeviceName(dev) || model == nullptr || size <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    std::string path;
    if (!vexodisk::DevicePath(dev, &path)) {
        return -1;
    }
    // Every PCI function between the drive and its PCI root, nearest first.
    for (size_t slash = path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = path.rfind('/', slash - 1)) {
        path.resize(slash);
        if (const M2Card *card = CardOf(path)) {
            return vexodisk::CopyOut(card->model, model, size) ? 1 : -1;
        }
    }
    return 0;
}
