// The boot image table and its removal class.
#include "updater/boot_image/boot_image.h"

#include <cstring>

#include "updater/updater_settings.h"

extern "C" {

// Row 3 really is spelled differently in the package ("vender") and on the boot partition
// ("vendor"); every operation uses the name of the side it works on.
const BootImageEntry gBootImageTableDefault[BOOT_IMAGE_ROWS] = {
    {"zImage", "zImage", 0, 1},     {"rd.gz", "rd.gz", 0, 1},
    {"vendor", "vender", 0, 0},     {"grub_cksum.vexo", "grub_cksum.vexo", 0, 1},
    {"hda1.tgz", "hda1.tgz", 0, 0}, {"updater", "updater", 0, 0},
    {"VERSION", "VERSION", 0, 0},   {BOOT_IMAGE_MANIFEST, BOOT_IMAGE_MANIFEST, 0, 0},
};

BootImageEntry gBootImageTable[BOOT_IMAGE_ROWS];
int gBootImageCount = 0;

void UPDTBootImageTableReset(void) {
    std::memcpy(gBootImageTable, gBootImageTableDefault, sizeof gBootImageTable);
    gBootImageCount = BOOT_IMAGE_ROWS;
}

int UPDTBootImageIsRemoval(const BootImageEntry *entry) {
    if (entry == nullptr || entry->packageName == nullptr) {
        return 0;
    }
    const char *name = entry->packageName;
    // The root archive only belongs on the boot partition of units that boot from eMMC.
    return std::strcmp(name, "updater") == 0 || std::strcmp(name, "VERSION") == 0 ||
           (std::strcmp(name, "hda1.tgz") == 0 && !gUpdater.supportEmmcBoot);
}

}  // extern "C"
