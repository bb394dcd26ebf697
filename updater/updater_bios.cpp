// The BIOS update with the vendor's flash tool, and the hardware model it checks first.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/file_key_value.h"
#include "core/proc.h"
#include "updater/updater_fw.h"

namespace {

// Flashes the BIOS image found in the working directory and reads the unit's hardware model.
// UpdateBios calls FlashBios, which checks its inputs, prepares the memory device, loads the
// helper module and runs the flash tool, and then unloads the module whatever the outcome. Image,
// configuration and tool are named relative to the working directory, so the caller must enter the
// package's directory first.
constexpr const char *kBiosImage = "bios.ROM";
constexpr const char *kFlashConfig = "platform.ini";
constexpr const char *kFlashTool = "H2OFFT-Lx64";
constexpr const char *kModuleFile = "phy_alloc_0810_x64.ko";
constexpr const char *kModuleName = "phy_alloc";
constexpr const char *kModuleDir = "/lib/modules";
constexpr const char *kMemDevice = "/dev/mem";

// Everything up to and including the flash; the caller unloads the module afterwards.
int FlashBios() {
    if (!VXLIBPathExist(kBiosImage)) {
        VXLIB_LOG("No image provided, skip BIOS updating. System updating sequence continue...\n");
        return 0;
    }
    char model[32];
    // A unit whose model cannot be read is not flashed.
    if (HwVersionGet(model, sizeof model) != 0) {
        VXLIB_LOG("Failed to get model");
        return -1;
    }
    utsname system{};
    if (uname(&system) != 0) {
        VXLIB_LOG("fail to get architecture type");
        return -1;
    }
    char module[256];
    std::snprintf(module, sizeof module, "%s/%s", kModuleDir, kModuleFile);
    // Unlike a missing image, which counts as nothing to do, an image without its tool,
    // configuration or module is an error. The test stands before the first step that changes the
    // system.
    if (!VXLIBPathExist(kFlashConfig) || !VXLIBPathExist(kFlashTool) || !VXLIBPathExist(module)) {
        VXLIB_LOG("Bios upgrade needed file not exist, skip BIOS updating");
        return -1;
    }
    // Character device 1:1 is the Linux number of "/dev/mem". A node that already exists is
    // accepted as it is.
    if (mknod(kMemDevice, S_IFCHR | 0640, makedev(1, 1)) != 0 && errno != EEXIST) {
        VXLIB_LOG("fail to mknod /dev/mem, errno=%d", errno);
        return -1;
    }
    // insmod also fails when the module is already loaded, and that ends the update here too.
    if (VXLIBExecl("/sbin/insmod", PROC_FLAGS_DETACHED, module, nullptr) != 0) {
        VXLIB_LOG("insert module failed!");
        return -1;
    }
    char command[4096];
    // This string serves only the failure log below; the run itself passes its arguments one by
    // one.
    std::snprintf(command, sizeof command, "./%s %s -BIOS -ALL -N", kFlashTool, kBiosImage);
    // The flash tool runs without a shell: our own child, it dies with us.
    char tool[256];
    std::snprintf(tool, sizeof tool, "./%s", kFlashTool);
    int status = VXLIBExecl(tool, 0, kBiosImage, "-BIOS", "-ALL", "-N", nullptr);
    if (status == 0 || status == 4) {  // 4: written, the tool asks for a restart
        return 0;
    }
    VXLIB_ERR_SET(ERR_EXEC_FAILED);
    VXLIB_LOG("%s failed! %d", command, status);
    return -1;
}

}  // namespace

extern "C" {

int UpdateBios(void) {
    int result = FlashBios();
    // Runs even when FlashBios stopped before loading the module. Its status is ignored, so the
    // caller sees the result of the flash alone.
    VXLIBExecl("/sbin/rmmod", PROC_FLAGS_DETACHED, kModuleName, nullptr);
    return result;
}

// On success `buf` holds the model line cut at the first "-j": "AB12-j3" becomes "AB12", and a
// line without it stays whole. When the file cannot be opened, `buf` is left untouched.
int HwVersionGet(char *buf, int size) {
    if (buf == nullptr || size <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    FILE *fp = std::fopen(UPDT_HW_VERSION_FILE, "re");
    if (fp == nullptr) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    std::memset(buf, 0, static_cast<size_t>(size));
    int result = -1;
    if (VXLIBProcFgets(buf, size, fp) != nullptr) {
        if (char *cut = std::strstr(buf, "-j"); cut != nullptr) {
            *cut = '\0';
        }
        result = 0;
    } else {
        VXLIB_ERR_SET(ERR_READ_FAILED);
    }
    std::fclose(fp);
    return result;
}

}  // extern "C"
