// The compatibility precheck: the hard checks in their order. The first one that fails blocks
// the update with its explanation; when all pass, the soft checks decide.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/conf.h"
#include "core/error.h"
#include "core/owner.h"
#include "core/file_tmp.h"
#include "core/file_key_value.h"
#include "core/file_section.h"
#include "core/proc.h"
#include "core/service.h"
#include "core/str.h"
#include "core/sz_list.h"
#include "core/volume.h"
#include "ha/ha.h"
#include "updater/precheck/ccc.h"
#include "updater/precheck/precheck.h"
#include "updater/precheck/internal.h"
#include "updater/updater_settings.h"
#include "updater/precheck/signature.h"
#include "updater/precheck/version_info.h"

namespace {

using updt::Precheck;

constexpr int kShow = UPDT_PRECHECK_SHOW;
// Compared with `>` in CheckLunSpace, so a volume with exactly 104857600 bytes free still counts
// as short of space.
constexpr unsigned long long kLunSpaceMin = 104857600;  // 100 MiB
constexpr const char *kLunConfigs[] = {"@iSCSITrg/iscsi_lun.conf", "@iSCSI/LUN/iscsi_lun.conf"};
constexpr const char *kPackageTool = "/usr/vexo/bin/vexopkg";
constexpr const char *kDrSkipMarker = "/tmp/.skip_dr_upgrade_check";
constexpr const char *kContainerTool = "/var/packages/Docker/target/tool/dqorctl";
constexpr const char *kVideoInfo = "/var/packages/ReelDeck/INFO";

// Blocks the update with `text`: the reason for the installer, then the check's closing line.
#define BLOCK(p, text, ...)                    \
    do {                                       \
        (p)->reason.Set("can_continue", "no"); \
        (p)->reason.Set("reason", (text));     \
        VXLIB_LOG(__VA_ARGS__);                \
        return kShow;                          \
    } while (0)

// The package directory: the program path up to its last slash, "." without one.
std::string PackageDir(const char *programPath) {
    // "/a/b/updater" gives "/a/b"; a bare "updater" gives ".", so the paths built from it later
    // stay relative to the current directory.
    const char *slash = std::strrchr(programPath, '/');
    return slash == nullptr ? "."
                            : std::string(programPath, static_cast<size_t>(slash - programPath));
}

// 1 when a volume short of space holds iSCSI LUNs, 0 when not, -1 when no list could be made.
int HoldsLun(const char *volume) {
    // The first file with at least one section settles the answer. A file that is absent, holds no
    // sections or cannot be enumerated just passes the question on to the next path.
    for (const char *rel : kLunConfigs) {
        std::string path = std::string(volume) + "/" + rel;
        if (VXLIBFileExist(path.c_str()) != 1) {
            continue;
        }
        vxlib::SzListOwner sections(VXLIBSzListAlloc(0));
        if (!sections) {
            VXLIB_LOG("Failed to allocate memory for list. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
            return -1;
        }
        if (VXLIBFileEnumSection(path.c_str(), sections.InOut()) > 0) {
            return 1;
        }
    }
    return 0;
}

// Only results 1 and 2 of CCCHardCheck block. Another nonzero result is logged and the update goes
// on, so a new blocking status has to be added to the condition here.
int CheckVirtualization(Precheck *p) {
    if (!CCCIsRunning()) {
        return 0;
    }
    int rc = CCCHardCheck();
    if (rc == 1 || rc == 2) {
        BLOCK(p, p->Text(updt::kTextVmmIncompatible), "vmm related check fail %d.", rc);
    }
    if (rc != 0) {
        VXLIB_LOG("Unknown error %d when precheck", rc);
    }
    return 0;
}

// Build 7320 is still refused and 7321 passes. The reason is written without BLOCK because BLOCK
// returns at once, while this check has to look at the filled text before it chooses its result.
int CheckMinimumVersion(Precheck *p) {
    const SysVersionInfo *sys = nullptr;
    int err = 0;
    if (p->SystemVersion(&sys, &err) != 0) {
        VXLIB_LOG("Failed to get system info, errorNum = %d", err);
        VXLIB_LOG("Failed to parse version to update");
        // This exit gives 62 without writing a reason, so the reason file gets no "can_continue"
        // from this check.
        return kShow;
    }
    if (sys->buildNumber > 7320) {
        return 0;
    }
    VXLIB_LOG("orgQORVersion=%d", sys->combined);
    char release[128];
    std::snprintf(release, sizeof release, "%s %s", sys->osName, UPDTIntermediateRelease(sys));
    std::string text = updt::Fill(p->Text(updt::kTextNotEnoughVersion), {release}, 512);
    p->reason.Set("can_continue", "no");
    p->reason.Set("reason", text);
    if (text.empty()) {
        return 0;  // nothing to tell the user: the checks go on
    }
    VXLIB_LOG("Version not enough");
    return kShow;
}

// Looks at mounted volumes with 100 MiB or less available and blocks on the first one that also
// holds LUNs. The owner frees the volume list on each way out, including the return hidden in
// BLOCK. A null list runs no round of the loop and passes.
int CheckLunSpace(Precheck *p) {
    vxlib::Owned<VEXOVolumeInfo, VEXOVolumeListFree> volumes(VEXOVolumeMountVolInfoEnum(0, 0));
    for (const VEXOVolumeInfo *v = volumes.Get(); v != nullptr; v = v->next) {
        if (!v->mounted || v->availableBytes > kLunSpaceMin) {
            continue;
        }
        int lun = HoldsLun(v->path);
        if (lun < 0) {
            VXLIB_LOG("Failed to pass free volume space hard check for iSCSI LUN updater.");
            return kShow;
        }
        if (lun == 1) {
            VXLIB_LOG("Out of free space for iSCSI LUN updater. root path: %s", v->path);
            // The size matches kReasonMax plus the terminating NUL. The volume path comes last, so
            // it is what gets cut if the dictionary text nearly fills the buffer.
            char text[8192];
            std::snprintf(text, sizeof text, "%s<br>[%.31s]",
                          p->Text(updt::kTextFullVolume).c_str(), v->path);
            BLOCK(p, text, "Failed to pass free volume space hard check for iSCSI LUN updater.");
        }
    }
    return 0;
}

// Blocks only when a pair is running, the build is 15016 or lower and the directory service is
// enabled; build 15017 passes. If the version cannot be told on a pair, the result is 62 without a
// reason.
int CheckDirectoryServer(Precheck *p) {
    if (!HAIsRunning()) {
        return 0;
    }
    const SysVersionInfo *sys = nullptr;
    int err = 0;
    if (p->SystemVersion(&sys, &err) != 0) {
        VXLIB_LOG("Failed to get system info, errorNum = %d", err);
        VXLIB_LOG("Failed to check ldap server enable state.");
        return kShow;
    }
    if (sys->buildNumber <= 15016 && VEXOServiceIsEnabled("ldap-server")) {
        std::string text = p->Text(updt::kTextLdapWithPair) + "<br>";
        BLOCK(p, text, "Failed to check ldap server enable state.");
    }
    return 0;
}

int CheckConflictingPackages(Precheck *p) {
    if (!HAIsRunning()) {
        return 0;
    }
    std::string list;
    // An exit status of 0 from the package tool counts as a conflict; a tool that fails or cannot
    // be started counts as none. Names are joined with ", " so that one "%s" in the text can hold
    // them all.
    for (const char *pkg : {"Vastgrid"}) {
        if (VXLIBExec(kPackageTool, "version", pkg, nullptr, nullptr) == 0) {
            list += (list.empty() ? "" : ", ") + std::string(pkg);
        }
    }
    if (!list.empty()) {
        std::string text = updt::Fill(p->Text(updt::kTextPairPackage), {list.c_str()}, 8192);
        BLOCK(p, text, "Failed to check if any conflict pkg exists.");
    }
    return 0;
}

// The operator's override of the disaster-recovery check. Anyone may create files in /tmp:
// only a marker made by root counts (a regular file with a single link, not a link).
bool DrCheckSkipped() {
    // Anything but 1 leaves the disaster-recovery check in force, a failed look at the marker
    // included.
    return VXLIBTmpFileIsOwn(kDrSkipMarker) == 1;
}

int CheckDisasterRecovery(Precheck *p) {
    if (VXLIBConfSystemDRRunning() && !DrCheckSkipped()) {
        std::string text = p->Text(updt::kTextDisasterRecovery) + "<br>";
        BLOCK(p, text, "Failed to upgrade due to some reason in K7DR.");
    }
    return 0;
}

int CheckContainerSystem(Precheck *p) {
    // The tool is run only if it is there, and only its exit status 0 blocks. Another status, or a
    // failed start, lets the update go on.
    if (VXLIBFileExist(kContainerTool) == 1 &&
        VXLIBExec(kContainerTool, "--check-dqor-exist", nullptr, nullptr, nullptr) == 0) {
        BLOCK(p, p->Text(updt::kTextContainerSystem), "Failed to upgrade because DQOR exists.");
    }
    return 0;
}

// A package without its INFO file passes, but one whose version cannot be read ends the precheck
// with 62, since its build cannot be judged.
int CheckVideoPackage(Precheck *p) {
    if (access(kVideoInfo, F_OK) != 0) {
        VXLIB_LOG("ReelDeck INFO access failed");
        return 0;
    }
    char version[32];
    if (VXLIBFileGetKeyValue(kVideoInfo, "version", version, sizeof version, 0) <= 0) {
        VXLIB_LOG("Failed to get ReelDeck's version " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        VXLIB_LOG("Failed to parse version to update");
        return kShow;
    }
    // "<release>-<build>": the build decides
    char fields[sizeof version];
    // The pieces are taken from a copy, so `version` stays whole for the log line below.
    std::memcpy(fields, version, sizeof fields);
    char *cursor = fields;
    if (VXLIBStrTokNext(&cursor, "-") == nullptr) {
        VXLIB_LOG("Failed to get ReelDeck version from %s", version);
        VXLIB_LOG("Failed to parse version to update");
        return kShow;
    }
    const char *build = VXLIBStrTokNext(&cursor, "-");
    // With "3.0-1554" the check blocks, with "3.0-1555" it passes. A version without a build part
    // blocks too, and so does a build that does not start with a number, because atoi turns it
    // into 0.
    if (build != nullptr && std::atoi(build) > 1554) {
        return 0;
    }
    // without the system's record the text names no system: the check still blocks
    const SysVersionInfo *sys = nullptr;
    // SystemVersion points `sys` at the Precheck's own record even on failure, so reading osName
    // below is valid without a successful read.
    int err = 0;
    if (p->SystemVersion(&sys, &err) != 0) {
        VXLIB_LOG("Failed to get system info, errorNum = %d. ", err);
    }
    std::string text =
        updt::Fill(p->Text(updt::kTextVideoPackage), {sys->osName, sys->osName}, 1024);
    BLOCK(p, text, "Version not enough: ReelDeck");
}

}  // namespace

// The result, the error and the record are kept together after the first read. A failed read is
// therefore not tried again: later callers get the same -1 and the same error. `*sys` points into
// this object and must not outlive it.
int updt::Precheck::SystemVersion(const SysVersionInfo **sys, int *err) {
    if (!sysRead_) {
        sysRc_ = UPDTGetSysVersionInfo("/", &sys_, &sysErr_);
        sysRead_ = true;
    }
    *sys = &sys_;
    *err = sysErr_;
    return sysRc_;
}

// The order is fixed by what each step relies on: the old reason file goes first, then the
// signature is checked, and only then is the package's own dictionary used. A signature refusal
// therefore shows words built into the program, not text from the package. The passive server
// returns before all this and leaves an existing reason file untouched.
extern "C" int UPDTPrecheck(void) {
    // The passive server of a pair is updated by its active one: nothing to check here.
    if (HAIsRunning() && !HAIsActiveNode()) {
        return 0;
    }
    Precheck p;
    p.packageDir = PackageDir(gUpdater.programPath);
    char dict[1024];
    int len = std::snprintf(dict, sizeof dict, "%s/texts/%s/strings", p.packageDir.c_str(),
                            gUpdater.langCode);
    // Several exits below return 62 without writing a reason; a file left in place would then pass
    // off an earlier run's verdict as this one's.
    updt::ReasonFile::Remove();
    // A package that the unit's keys do not vouch for is not looked into further.
    char words[512];
    if (UPDTPackageSignatureCheck(p.packageDir.c_str(), words, sizeof words) != 0) {
        p.reason.Set("can_continue", "no");
        p.reason.Set("reason", words);
        return kShow;
    }
    // A cut path would name another file: it counts as no dictionary.
    if (len < 0 || static_cast<size_t>(len) >= sizeof dict || VXLIBFileExist(dict) != 1) {
        VXLIB_ERR_SET(ERR_FILE_NOT_FOUND);
        VXLIB_LOG("Failed to get strings! %s" VXLIB_ERR_FMT, dict, VXLIB_ERR_ARGS);
        return kShow;
    }
    p.dictPath = dict;

    using Check = int (*)(Precheck *);
    // The list is the order of the checks, and the first nonzero result ends the run, so at most
    // one hard check explains itself to the user. A new check must return 0 to let the rest go on.
    for (Check check : {CheckVirtualization, CheckMinimumVersion, CheckLunSpace,
                        CheckDirectoryServer, CheckConflictingPackages, CheckDisasterRecovery,
                        CheckContainerSystem, CheckVideoPackage}) {
        if (int rc = check(&p); rc != 0) {
            return rc;
        }
    }
    return updt::SoftCheck(&p);
}
