#include "core/conf.h"

#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <strings.h>

#include "core/error.h"
#include "core/file_key_value.h"
#include "core/file_tmp.h"

namespace {

// One cached answer per flag: -1 until first asked, then 0 or 1 for the rest of the process.
template <int (*Read)()>
int Cached() {
    static int answer = -1;
    if (answer < 0) {
        answer = Read();
    }
    return answer;
}

// Reads `key` into a buffer of `N` bytes; a value that does not fit counts as absent.
template <int N>
bool ReadCapability(const char *key, char (&buf)[N]) {
    return VXLIBFileGetKeyValue(VXLIB_CAPABILITY_FILE, key, buf, N, 0) > 0;
}

bool ValueIsExactly(const char *key, const char *expected) {
    char buf[16];
    return ReadCapability(key, buf) && std::strcmp(buf, expected) == 0;
}

// A flag whose answer is also kept across processes in two marker files.
int MarkerFlag(const char *yesMarker, const char *noMarker, const char *file, const char *key) {
    if (VXLIBPathExist(yesMarker)) {
        return 1;
    }
    if (VXLIBPathExist(noMarker)) {
        return 0;
    }
    int answer = VXLIBFileCheckKeyValue(file, key, "yes", 0) == 1 ? 1 : 0;
    const char *marker = answer ? yesMarker : noMarker;
    if (VXLIBFileTouch(marker) != 0) {
        VXLIB_LOG("Failed to touch '%s'", marker);
    }
    return answer;
}

#define VXLIB_DEFAULT_FLAG(name, key) \
    int Read##name() {                \
        return VXLIBConfIsYes(key);   \
    }
VXLIB_DEFAULT_FLAG(SupportSAS, "supportsas")
VXLIB_DEFAULT_FLAG(SupportRAID, "supportraid")
VXLIB_DEFAULT_FLAG(USBStation, "usbstation")
VXLIB_DEFAULT_FLAG(SupportOOBCtl, "support_oob_ctl")
VXLIB_DEFAULT_FLAG(BlockM2SATA, "blockm2sata")
VXLIB_DEFAULT_FLAG(RootOnIsolatedDisk, "root_on_isolated_disk")
VXLIB_DEFAULT_FLAG(SupportDiskCompatibility, "support_disk_compatibility")
VXLIB_DEFAULT_FLAG(SupportDiskStatusDebug, "support_disk_status_debug")
VXLIB_DEFAULT_FLAG(SupportMultipath, "support_multipath")
VXLIB_DEFAULT_FLAG(SupportNVMe, "supportnvme")
VXLIB_DEFAULT_FLAG(SupportDriveAbility, "support_vexodrive_ability")
#undef VXLIB_DEFAULT_FLAG

int ReadAliQOR() {
    return ValueIsExactly("ali_qor", "yes") ? 1 : 0;
}

int ReadSupportUART2() {
    char buf[512];
    return ReadCapability("supportuart2", buf) && std::strcmp(buf, "yes") == 0 ? 1 : 0;
}

int ReadIsVirtualPlatform() {
    char buf[16];
    if (!ReadCapability("vexobios", buf)) {
        return 0;
    }
    for (const char *v : {"kvmx64", "nextkvmx64", "kvmcloud"}) {
        if (std::strcmp(buf, v) == 0) {
            return 1;
        }
    }
    return 0;
}

int ReadSupportDualHead() {
    return MarkerFlag("/tmp/.dualhead", "/tmp/.not.dualhead", VXLIB_CAPABILITY_FILE,
                      "support_dual_head");
}

}  // namespace

extern "C" {

int VXLIBConfIsYes(const char *key) {
    char buf[5];
    return key != nullptr && ReadCapability(key, buf) && strcasecmp(buf, "yes") == 0 ? 1 : 0;
}

int VXLIBConfSupportSAS(void) {
    return Cached<ReadSupportSAS>();
}
int VXLIBConfSupportRAID(void) {
    return Cached<ReadSupportRAID>();
}
int VXLIBConfUSBStation(void) {
    return Cached<ReadUSBStation>();
}
int VXLIBConfSupportOOBCtl(void) {
    return Cached<ReadSupportOOBCtl>();
}
int VXLIBConfBlockM2SATA(void) {
    return Cached<ReadBlockM2SATA>();
}
int VXLIBConfRootOnIsolatedDisk(void) {
    return Cached<ReadRootOnIsolatedDisk>();
}
int VXLIBConfSupportDiskCompatibility(void) {
    return Cached<ReadSupportDiskCompatibility>();
}
int VXLIBConfSupportDiskStatusDebug(void) {
    return Cached<ReadSupportDiskStatusDebug>();
}
int VXLIBConfSupportMultipath(void) {
    return Cached<ReadSupportMultipath>();
}
int VXLIBConfSupportNVMe(void) {
    return Cached<ReadSupportNVMe>();
}
int VXLIBConfSupportDriveAbility(void) {
    return Cached<ReadSupportDriveAbility>();
}
int VXLIBConfAliQOR(void) {
    return Cached<ReadAliQOR>();
}
int VXLIBConfSupportUART2(void) {
    return Cached<ReadSupportUART2>();
}
int VXLIBConfIsVirtualPlatform(void) {
    return Cached<ReadIsVirtualPlatform>();
}
int VXLIBConfSupportDualHead(void) {
    return Cached<ReadSupportDualHead>();
}

// Not cached in memory: the disaster-recovery state changes while processes run. Its markers
// decide whether an update is blocked, and anyone may create files in /tmp: a marker counts
// only as a regular file of this process's user with a single link, never through a link, and
// whatever else is at the name of the marker to make is replaced by such a file.
int VXLIBConfSystemDRRunning(void) {
    constexpr const char *kRunning = "/tmp/.systemdr.running";
    constexpr const char *kNotRunning = "/tmp/.systemdr.not.running";
    if (VXLIBTmpFileIsOwn(kRunning)) {
        return 1;
    }
    if (VXLIBTmpFileIsOwn(kNotRunning)) {
        return 0;
    }
    int answer = VXLIBFileCheckKeyValue(VXLIB_RUNTIME_CONF_FILE, "runsystemdr", "yes", 0) == 1;
    const char *marker = answer ? kRunning : kNotRunning;
    int fd = VXLIBTmpFileOpen(marker, VXLIB_TMP_REUSE_OWN, 0644);
    if (fd < 0) {
        VXLIB_LOG("Failed to touch '%s'", marker);
    } else {
        close(fd);
    }
    return answer;
}

}  // extern "C"
