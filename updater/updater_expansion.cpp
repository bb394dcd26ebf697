// The expansion-unit step of the update job.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/error.h"
#include "core/file_key_value.h"
#include "core/owner.h"
#include "core/proc.h"
#include "enclosure/enclosure_fw.h"
#include "updater/updater_expansion.h"
#include "updater/updater_settings.h"

namespace {

constexpr const char kTag[] = "vexo_exp_fw_updated";

// The module serial numbers are read with the package's sg_vpd when the system has none.
bool InstallSerialTool(const char *firmwareDir) {
    struct stat st;
    if (stat(ENC_SG_VPD_PATH, &st) == 0 && S_ISREG(st.st_mode)) {
        return true;
    }
    char source[1024];
    std::snprintf(source, sizeof source, "%s/%s", firmwareDir, "sg_vpd");
    if (VXLIBExecl("/bin/cp", PROC_FLAGS_DETACHED, "-f", source, ENC_SG_VPD_PATH, nullptr) != 0) {
        VXLIB_LOG("Failed to copy %s to %s", source, ENC_SG_VPD_PATH);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int UPDTExpansionUnitStep(const char *firmwareDir) {
    if (firmwareDir == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (!InstallSerialTool(firmwareDir)) {
        return -1;
    }
    // The fail list names the units that failed in this run; one left by an earlier run would
    // stop every later update whatever the units do now.
    if (VEXOEnclosureFwFailListExist() && unlink(ENC_FW_FAIL_LIST) != 0) {
        VXLIB_LOG("Failed to remove %s left by an earlier update [%m]", ENC_FW_FAIL_LIST);
        return -1;
    }
    // A run that could not examine or reach the units says why in the fail list too, which is
    // shown below either way.
    bool ran = VEXOEnclosureFirmwareAutoUpdateAll(firmwareDir) == 0;
    if (!ran) {
        VXLIB_LOG("Internal function error when updating enclosure's firmware");
    }
    // The fail list names the units that failed (the update stops) and the units that were
    // not updated while the update goes on (a model this release has no image for, a unit
    // beyond the supported number): those are warnings.
    vxlib::Owned<ENC_FW_UPDATE_INFO, VEXOEnclosureFwInfoListFree> listed;
    if (VEXOEnclosureFwFailListGet(listed.Out()) != 0) {
        VXLIB_LOG("Failed to get list of update failed expansions");
        return -1;
    }
    bool failed = false;
    for (const ENC_FW_UPDATE_INFO *i = listed.Get(); i != nullptr; i = i->next) {
        bool failure = i->recordState != ENC_FW_RECORD_WARNING;
        VXLIB_LOG("%s %llx (%s): %s",
                  failure ? "Expansion unit failed:" : "Expansion unit not updated:", i->unique,
                  i->modelName, i->reason[0] != '\0' ? i->reason : "see the log");
        failed = failed || failure;
    }
    if (failed) {
        VXLIB_LOG("List of update failed expansions is found");
    }
    if (failed || !ran) {
        return -1;
    }
    char tag[256];
    std::snprintf(tag, sizeof tag, "%s/%s", gUpdater.volumePath, kTag);
    VXLIB_LOG("Create a file tag: %s", tag);
    if (VXLIBFileTouch(tag) != 0) {
        VXLIB_LOG("Fail to touch file for indicating firmware has been updated");
        return -1;
    }
    return 0;
}

}  // extern "C"
