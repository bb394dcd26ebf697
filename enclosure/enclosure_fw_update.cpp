// The automatic firmware update of the expansion units: every unit of the version check's list
// gets, expander by expander, the package's firmware image as it is and a copy of the
// configuration image made for that expander (its SAS address and module serial number). The
// expanders activate the images at their next reset.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/file_section.h"
#include "core/proc.h"
#include "core/sz_hash.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_fw.h"
#include "enclosure/enclosure_internal.h"
#include "enclosure/ses.h"

namespace {

// Secondary expanders of the multi-expander designs take the configuration image unchanged.
constexpr int kUnpatchedModels[] = {14, 15, 16, 18, 19, 20};

constexpr int kSnAttempts = 10;

bool IsUnpatched(int model) {
    for (int m : kUnpatchedModels) {
        if (m == model) {
            return true;
        }
    }
    return false;
}

bool RegularFile(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The firmware folder of an expander: its product string without the vendor prefix. The string
// comes from the device, so it must name a plain folder of the firmware directory.
const char *FolderOf(const ENC_EXPANDER_INFO *exp) {
    size_t len = strnlen(exp->model, sizeof exp->model);
    if (len <= VEXO_ENC_VENDOR_PREFIX_LEN || len == sizeof exp->model) {
        return nullptr;
    }
    const char *folder = exp->model + VEXO_ENC_VENDOR_PREFIX_LEN;
    if (std::strchr(folder, '/') != nullptr || std::strcmp(folder, ".") == 0 ||
        std::strcmp(folder, "..") == 0) {
        return nullptr;
    }
    return folder;
}

// The configuration copy of one expander, made ready for download.
bool PrepareConfig(const ENC_EXPANDER_INFO *exp, const char *config, const char *copy) {
    if (VEXOEnclosureRunDirCreate() != 0) {
        return false;
    }
    // The copy's name is fixed: whatever lies there (a copy a failed run left) is replaced, and
    // cp must not follow a link that stands in its place.
    unlink(copy);
    if (VXLIBExecl("/bin/cp", PROC_FLAGS_DETACHED, config, copy, nullptr) != 0) {
        VXLIB_LOG("Failed to copy config binary to %s", VEXO_SAS_RUN_DIR);
        return false;
    }
    if (IsUnpatched(exp->expanderModelId)) {
        VXLIB_LOG("%s no need to modify binary", exp->model);
        return true;
    }
    if (VEXOFirmwareFileLsiSasAddrModify(ENC_CONFIG_SAS_ADDR_PLACEHOLDER, exp->sasAddress, copy) !=
        0) {
        VXLIB_LOG("Failed to Modify the SAS address");
        return false;
    }
    char sn[64] = "";
    bool gotSn = false;
    for (int i = 0; i < kSnAttempts && !gotSn; ++i) {
        gotSn = VEXOEnclosureModuleSNGet(exp->devNode, sn, sizeof sn) == 0;
    }
    if (!gotSn) {
        VXLIB_LOG("Failed to get module SN of %llx", exp->sasAddress);
        return false;
    }
    if (VEXOFirmwareFileLsiSnModify(ENC_CONFIG_SN_PLACEHOLDER, sn, copy) != 0) {
        VXLIB_LOG("Failed to Modify the SN");
        return false;
    }
    return true;
}

int Download(const ENC_EXPANDER_INFO *exp, const char *image, int type) {
    if (exp == nullptr || image == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    char device[64];
    std::snprintf(device, sizeof device, "/dev/%s", exp->devNode);
    if (VEXOSESFirmwareUpdate(device, image, type) != 0) {
        VXLIB_LOG("VEXOSESFirmwareUpdate() failed. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return -1;
    }
    return 0;
}

// Puts a unit on the fail list (its section replaced when it is there already): one that failed
// (`state` ENC_FW_RECORD_FAILED) or one that is not updated while the update goes on
// (ENC_FW_RECORD_WARNING), with `reason` unless it has one. False when the list cannot be
// written.
bool RecordFailure(ENC_FW_UPDATE_INFO *info, const char *reason, int state = ENC_FW_RECORD_FAILED) {
    info->recordState = state;
    if (info->reason[0] == '\0') {
        std::snprintf(info->reason, sizeof info->reason, "%s", reason);
    }
    VXLIB_LOG("%s %llx (%s): %s",
              state == ENC_FW_RECORD_FAILED ? "Update of expansion unit failed:"
                                            : "Expansion unit not updated:",
              info->unique, info->modelName, info->reason);
    vxlib::SzHashOwner hash(VEXOEnclosureFwInfoToHash(info));
    bool ok = false;
    if (!hash) {
        VXLIB_LOG("Failed to convert ENC_FW_UPDATE_INFO to hash");
    } else {
        ok = vexoenc::PutSection(ENC_FW_FAIL_LIST, vexoenc::SectionName(info->unique).text,
                                 hash.Get());
    }
    if (!ok) {
        VXLIB_LOG("Failed to add update fail enclosure of %llx into file", info->unique);
    }
    return ok;
}

// A run that cannot examine or reach the units at all says so in the fail list too, under the
// address 0, so that the list names the reason of the failed update as it does for a unit.
void RecordRunFailure(const char *reason) {
    vexoenc::FwInfoListOwner info(VEXOEnclosureFwInfoAlloc());
    if (!info) {
        VXLIB_LOG("Failed to init enc fw update info");
        return;
    }
    info->encID = -1;
    RecordFailure(info.Get(), reason);
}

// VEXOEnclosureFirmwareUpdateOne, with the reason of a failure in `reason`.
int UpdateUnit(const ENC_INFO *enc, const char *fwDir, char *reason, size_t size) {
    if (enc == nullptr || fwDir == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad Parameter");
        std::snprintf(reason, size, "unit not found");
        return -1;
    }
    // Both images of every expander make the attempt complete; the record follows each one, so
    // that an attempt cut short (by a failure or a crash) is taken up again by the next run.
    for (const ENC_EXPANDER_INFO *exp = enc->expanderInfoList; exp != nullptr; exp = exp->next) {
        const char *folder = FolderOf(exp);
        if (folder == nullptr) {
            VXLIB_ERR_SET(ERR_BAD_FORMAT);
            VXLIB_LOG("Product string %.64s of %llx names no firmware folder", exp->model,
                      exp->sasAddress);
            VXLIB_LOG("Failed to find required binary");
            std::snprintf(reason, size, "no firmware folder for expander %llx", exp->sasAddress);
            return -1;
        }
        char firmware[1024];
        char config[1024];
        std::snprintf(firmware, sizeof firmware, "%s/%s/%s", fwDir, folder, ENC_FW_IMAGE_NAME);
        std::snprintf(config, sizeof config, "%s/%s/%s", fwDir, folder, ENC_CONFIG_IMAGE_NAME);
        if (!RegularFile(firmware)) {
            VXLIB_LOG("Firmaware binary of %s doesn't exist", folder);
            VXLIB_LOG("Failed to find required binary");
            std::snprintf(reason, size, "package has no firmware image for %.40s", folder);
            return -1;
        }
        if (!RegularFile(config)) {
            VXLIB_LOG("Configuration binary of %s doesn't exist", folder);
            VXLIB_LOG("Failed to find required binary");
            std::snprintf(reason, size, "package has no configuration image for %.40s", folder);
            return -1;
        }
        char copy[128];
        std::snprintf(copy, sizeof copy, "%s%llx_%s", VEXO_SAS_RUN_DIR, exp->sasAddress,
                      ENC_CONFIG_IMAGE_NAME);
        if (!PrepareConfig(exp, config, copy)) {
            VXLIB_LOG("Failed to prepare individual config binary of %llx", exp->sasAddress);
            std::snprintf(reason, size, "configuration image of expander %llx not prepared",
                          exp->sasAddress);
            return -1;
        }
        VXLIB_LOG("Updating FW of %llx, using %s", exp->sasAddress, firmware);
        if (VEXOEnclosureFirmwareUpdate(exp, firmware) != 0) {
            VXLIB_LOG("Failed to update fw of %llx", exp->sasAddress);
            std::snprintf(reason, size, "firmware download to expander %llx failed",
                          exp->sasAddress);
            return -1;
        }
        if (VEXOEnclosureFwImageSent(enc->unique, exp->sasAddress, SES_IMAGE_FIRMWARE, 0) != 0) {
            VXLIB_LOG("Failed to record the firmware image of %llx", exp->sasAddress);
        }
        VXLIB_LOG("Updating config of %llx, using %s", exp->sasAddress, copy);
        if (VEXOEnclosureConfigUpdate(exp, copy) != 0) {
            VXLIB_LOG("Failed to update config of %llx", exp->sasAddress);
            std::snprintf(reason, size,
                          "configuration download to expander %llx failed after its firmware",
                          exp->sasAddress);
            return -1;
        }
        if (VEXOEnclosureFwImageSent(enc->unique, exp->sasAddress, SES_IMAGE_CONFIG,
                                     exp->next == nullptr ? 1 : 0) != 0) {
            VXLIB_LOG("Failed to record the configuration image of %llx", exp->sasAddress);
        }
        unlink(copy);
    }
    return 0;
}

// Updates the units of the work list that are to be updated, one after the other; `fail`
// lists a unit that fails. False when the enclosures cannot be enumerated.
template <typename Fail>
bool UpdateListed(ENC_FW_UPDATE_INFO *work, const char *fwDir, Fail fail) {
    vexoenc::EncListOwner list;
    int linkError = 0;
    if (!vexoenc::EnumSettled(VEXOEnclosureListEnum, list.InOut(), &linkError)) {
        VXLIB_LOG("Fail to VEXOEnclosureListEnum().");
        return false;
    }
    for (ENC_FW_UPDATE_INFO *info = work; info != nullptr; info = info->next) {
        if (info->recordState == ENC_FW_RECORD_FAILED ||
            info->recordState == ENC_FW_RECORD_WARNING) {
            continue;  // listed with its reason above
        }
        ENC_INFO *enc = nullptr;
        if (VEXOEnclosureGet(list.Get(), &enc, info->unique) == -1 || enc == nullptr) {
            VXLIB_LOG("VEXOEnclosureGet() failed. unique:%llx\n", info->unique);
            fail(info, "unit gone before its update", ENC_FW_RECORD_FAILED);
            continue;
        }
        // The record must say that this attempt has sent nothing yet before anything goes out:
        // a record that still shows an earlier complete attempt would let the next run take a
        // unit cut short now (a crash between its two images) for a finished one.
        if (VEXOEnclosureFwRecordUpdate(info) != 0) {
            VXLIB_LOG("Failed to record update operation into file");
            fail(info, "attempt cannot be recorded in the update record", ENC_FW_RECORD_FAILED);
            continue;
        }
        unsigned long long running = 0;
        bool runningKnown = true;
        for (const ENC_EXPANDER_INFO *e = enc->expanderInfoList; e != nullptr; e = e->next) {
            unsigned long long v = 0;
            runningKnown =
                runningKnown && VEXOEnclosureExpanderFirmwareVersionGet(e->name, &v) == 0;
            running += v;
        }
        if (runningKnown && VEXOEnclosureFwImageRunningSet(info->unique, running) != 0) {
            VXLIB_LOG("Failed to record the running firmware of %llx", info->unique);
        }
        char reason[128] = "";
        if (UpdateUnit(enc, fwDir, reason, sizeof reason) != 0) {
            fail(info, reason, ENC_FW_RECORD_FAILED);
        }
    }
    return true;
}

}  // namespace

extern "C" {

int VEXOEnclosureFirmwareUpdate(const ENC_EXPANDER_INFO *exp, const char *image) {
    return Download(exp, image, SES_IMAGE_FIRMWARE);
}

int VEXOEnclosureConfigUpdate(const ENC_EXPANDER_INFO *exp, const char *image) {
    return Download(exp, image, SES_IMAGE_CONFIG);
}

int VEXOEnclosureModuleSNGet(const char *devNode, char *out, int size) {
    if (devNode == nullptr || out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad parameters");
        return -1;
    }
    if (size <= 32) {
        VXLIB_ERR_SET(ERR_BUFFER_TOO_SMALL);
        VXLIB_LOG("Serial number buffer is too small");
        return -1;
    }
    char device[64];
    std::snprintf(device, sizeof device, "/dev/%s", devNode);
    char command[128];
    std::snprintf(command, sizeof command, "%s --page sn %s", ENC_SG_VPD_PATH, device);
    FILE *pipe = VXLIBPopenl(ENC_SG_VPD_PATH, "r", "--page", "sn", device, nullptr);
    if (pipe == nullptr) {
        VXLIB_LOG("Popen failed. Command = %s", command);
        return -1;
    }
    static const char kPrefix[] = "  Unit serial number: ";
    bool found = false;
    char line[512];
    while (VXLIBProcFgets(line, sizeof line, pipe) != nullptr) {
        if (found || std::strncmp(line, kPrefix, sizeof kPrefix - 1) != 0) {
            continue;  // read to the end, so the tool never writes into a closed pipe
        }
        const char *word = line + sizeof kPrefix - 1;
        word += std::strspn(word, " \t");
        size_t len = std::strcspn(word, " \t\r\n");
        if (len == 0) {
            continue;
        }
        if (len > static_cast<size_t>(size) - 1) {
            len = static_cast<size_t>(size) - 1;
        }
        std::memcpy(out, word, len);
        out[len] = '\0';
        found = true;
    }
    VXLIBPclose(pipe);
    if (!found) {
        VXLIB_ERR_SET(ERR_KEY_NOT_FOUND);
        VXLIB_LOG("Can't find the module sn. Command = %s", command);
        return -1;
    }
    return 0;
}

int VEXOEnclosureFirmwareUpdateOne(const ENC_INFO *enc, const char *fwDir) {
    char reason[128];
    return UpdateUnit(enc, fwDir, reason, sizeof reason);
}

int VEXOEnclosureFirmwareAutoUpdateAll(const char *fwDir) {
    if (fwDir == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad Parameter");
        return -1;
    }
    vexoenc::FwInfoListOwner work;
    if (VEXOEnclosureFirmwareCheckListGet(work.InOut()) != 0) {
        VXLIB_LOG("Failed to get list of enclosure needed to be update");
        RecordRunFailure("the expansion units cannot be examined (see the log)");
        return -1;
    }
    // Units that cannot be updated are reported first; no enumeration is needed for them. A
    // failure that cannot be put on the fail list still fails the run, or the update would go
    // on as if the unit were done.
    bool unlisted = false;
    auto fail = [&unlisted](ENC_FW_UPDATE_INFO *info, const char *reason, int state) {
        if (!RecordFailure(info, reason, state) && state == ENC_FW_RECORD_FAILED) {
            unlisted = true;
        }
    };
    bool anyToUpdate = false;
    for (ENC_FW_UPDATE_INFO *info = work.Get(); info != nullptr; info = info->next) {
        if (info->recordState == ENC_FW_RECORD_FAILED ||
            info->recordState == ENC_FW_RECORD_WARNING) {
            fail(info, "", info->recordState);
        } else {
            anyToUpdate = true;
        }
    }
    if (anyToUpdate && !UpdateListed(work.Get(), fwDir, fail)) {
        RecordRunFailure("the expansion units cannot be enumerated for their update (see the log)");
        return -1;
    }
    if (unlisted) {
        VXLIB_LOG("Failed units of this run are missing from %s", ENC_FW_FAIL_LIST);
        return -1;
    }
    return 0;
}

}  // extern "C"
