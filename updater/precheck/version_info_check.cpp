// Whether an update package may be installed over the installed system.
#include <cstdio>

#include "core/error.h"
#include "core/file_key_value.h"
#include "updater/updater_progress.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"
#include "updater/precheck/version_info.h"

namespace {

// Builds up to this one cannot be updated directly to a current release.
constexpr int kLastBuildNeedingIntermediate = 7320;

}  // namespace

extern "C" const char *UPDTIntermediateRelease(const SysVersionInfo *sys) {
    if (sys == nullptr) {
        return "";
    }
    // The steps use major * 100 + minor: 2.0 is 200 and gets "2.1", 4.2 is 402 and gets "4.3", 4.3
    // is 403 and gets "5.0". The order matters, as each test relies on the earlier ones having
    // failed.
    if (sys->combined <= 200) {
        return "2.1";
    }
    if (sys->combined <= 402) {
        return "4.3";
    }
    if (sys->combined <= 499) {
        return "5.0";
    }
    // From 5.0 (500) on, the build decides: 5565 leads to "6.0-7321", while 5564 must reach
    // "5.2-5565" first.
    return sys->buildNumber > 5564 ? "6.0-7321" : "5.2-5565";
}

extern "C" int UPDTUpgradeVersionRule(const SysVersionInfo *sys, const PatchVersionInfo *patch,
                                      int skipMinimumCheck, int allowSameBuild) {
    if (sys == nullptr || patch == nullptr) {
        return -1;
    }
    if (sys->major < 2 || patch->major < 2) {
        return UPDT_ERR_MAJOR_TOO_OLD;
    }
    if (!skipMinimumCheck && sys->buildNumber <= kLastBuildNeedingIntermediate) {
        return UPDT_ERR_NEEDS_INTERMEDIATE;
    }
    bool newer = skipMinimumCheck || allowSameBuild ? patch->buildNumber >= sys->buildNumber
                                                    : patch->buildNumber > sys->buildNumber;
    return newer ? 0 : UPDT_ERR_BUILD_NOT_NEWER;
}

extern "C" int UPDTCheckUpgradeVersion(const SysVersionInfo *sys, const PatchVersionInfo *patch,
                                       int skipMinimumCheck, int allowSameBuild, int *err) {
    if (sys == nullptr || patch == nullptr || err == nullptr) {
        VXLIB_LOG("bad parameters");
        return -1;
    }
    int rule = UPDTUpgradeVersionRule(sys, patch, skipMinimumCheck, allowSameBuild);
    if (rule == UPDT_ERR_MAJOR_TOO_OLD) {
        VXLIB_LOG("orgMajorVersion=%d, patch version: %d", sys->major, patch->major);
        *err = rule;
        return -1;
    }
    if (rule == UPDT_ERR_NEEDS_INTERMEDIATE) {
        VXLIB_LOG("orgQORVersion=%d", sys->combined);
        char text[64];
        std::snprintf(text, sizeof text, "Please upgrade to QOR %s first.",
                      UPDTIntermediateRelease(sys));
        if (UPDTStoreMessage(text) != 0) {
            VXLIB_LOG("Failed to VXLIBFileSetKeyValue" VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        }
        *err = rule;
        return -1;
    }
    VXLIB_LOG("orgBuildNumber = %d, newBuildNumber=%d", sys->buildNumber, patch->buildNumber);
    if (rule != 0) {
        *err = rule;
        return -1;
    }

    // The fields are read with their terminator, but a record filled by other means might not
    // hold one: never read past the field.
    char line[256];
    if (sys->productVersion[0] != '\0') {
        std::snprintf(line, sizeof line, "Upgrade from version %.32s.%d to version %.32s.%d",
                      sys->productVersion, sys->buildNumber, patch->productVersion,
                      patch->buildNumber);
    } else {
        std::snprintf(line, sizeof line, "Upgrade from version %d.%d.%d.%d to version %.32s.%d",
                      sys->major, sys->minor, sys->buildPhase, sys->buildNumber,
                      patch->productVersion, patch->buildNumber);
    }
    AppendUpdateLog(line);
    return 0;
}
