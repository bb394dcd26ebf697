// The out-of-band controller's firmware: a newer image of the package is staged on the volume,
// where a later step of the system applies it.
#include <unistd.h>

#include <cstdio>

#include "core/conf.h"
#include "core/error.h"
#include "core/proc.h"
#include "oob/oob.h"
#include "updater/updater_fw.h"
#include "updater/updater_settings.h"

namespace {

constexpr const char *kOobImage = "oob.ROM";

bool IsNewer(const OOBFwVersion &image, const OOBFwVersion &running) {
    if (image.major != running.major) {
        return image.major > running.major;
    }
    return image.minor > running.minor;
}

}  // namespace

extern "C" int UpdateOobFirmware(void) {
    if (!VXLIBConfSupportOOBCtl()) {
        return 0;
    }
    if (access(kOobImage, F_OK) != 0) {
        VXLIB_LOG("No oob fw found, skip OOB fw updating. System updating sequence continue...\n");
        return 0;
    }
    if (!VXLIBConfIsYes("skip_oob_update_check")) {
        OOBFwVersion running{};
        // A controller that cannot be read gets the image without a comparison.
        if (OOBFwVersionGet(&running, nullptr) == 0) {
            OOBFwVersion image{};
            if (OOBImgFwVersionGet(&image, kOobImage) != 0) {
                VXLIB_LOG("oob fw is corrupted");
                return -1;
            }
            if (image.model != running.model) {
                VXLIB_LOG("oob fw is not suitable for this model");
                return -1;
            }
            if (!IsNewer(image, running)) {
                return 0;
            }
        }
    }
    char target[4096];
    std::snprintf(target, sizeof target, "%s/%s", gUpdater.volumePath, kOobImage);
    if (VXLIBExecl("/bin/cp", PROC_FLAGS_DETACHED_KEEP_CWD, "-f", kOobImage, target, nullptr) !=
        0) {
        VXLIB_LOG("Failed to copy fw img to %s", target);
        return -1;
    }
    return 0;
}
