// The soft checks of the precheck: each one that finds something adds a warning; the warnings
// are joined into the reason the user reads before deciding to go on.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/conf.h"
#include "core/error.h"
#include "core/owner.h"
#include "core/file_key_value.h"
#include "core/fs.h"
#include "core/str.h"
#include "core/sz_list.h"
#include "core/volume.h"
#include "disk/disk.h"
#include "updater/precheck/ccc.h"
#include "enclosure/enclosure_fw.h"
#include "updater/precheck/precheck.h"
#include "updater/precheck/internal.h"
#include "updater/precheck/version_info.h"

namespace updt {
namespace {

// Runs the soft checks one after another and collects what they find in a Fragments record, where
// each check fills its own string. SoftCheck drives them: it reads the package's release record
// once and hands it to the volume and drive checks, then joins the strings in display order, which
// differs from the order the checks run in. The result goes to the reason file through p->reason.
// Most failures inside a check are only logged, but failed list allocation for the package check
// or an unreadable release record ends the run early with kShow.
constexpr int kShow = UPDT_PRECHECK_SHOW;

struct Package {
    const char *id;  // folder below /var/packages
    const char *shown;
};
constexpr Package kIncompatible[] = {
    {"Mosaicbox", "Mosaicbox"},
    {"Nimbix", "Nimbix"},
};
constexpr Package kNeverSupported[] = {
    {"Callhub", "Callhub"},          {"TrafficSplit", "TrafficSplit"},
    {"SnapRewind", "Snap Rewind"},   {"ArchiveNest", "Archive Nest"},
    {"ThreatGuard", "Threat Guard"},
};

constexpr const char *kSpreadsheetInfo = "/var/packages/Spreadsheet/INFO";
constexpr const char *kCloudSyncInfo = "/var/packages/SkyLocker/INFO";

// The warnings, each empty until its check fills it, in the order they are shown.
struct Fragments {
    std::string expansionUnits, packages, volumeSpace, documentSuite, drives, virtualization;
};

// A fragment made of a dictionary text and a line break; the text is read into `size` bytes and
// the fragment is as long at most.
std::string Line(const Precheck &p, const TextKey &key) {
    return Cut(p.Text(key) + "<br>", key.size - 1);
}

// Appends the enabled packages of `table` to `*list` as HTML list items.
template <size_t N>
void EnabledPackages(const Package (&table)[N], vxlib::SzListOwner *list) {
    for (const Package &pkg : table) {
        char enabled[256];
        std::snprintf(enabled, sizeof enabled, "/var/packages/%s/enabled", pkg.id);
        if (VXLIBFileExist(enabled) != 1) {
            continue;
        }
        char item[1024];
        std::snprintf(item, sizeof item, "<li style=\"list-style-position: inside;\">%s</li>",
                      pkg.shown);
        if (VXLIBSzListPush(list->InOut(), item) < 0) {
            VXLIB_LOG("Failed to append %s to list", item);
        }
    }
}

// 1 when the package list check ran, -1 when its lists could not be allocated.
int CheckPackages(const Precheck &p, Fragments *f) {
    vxlib::SzListOwner incompatible(VXLIBSzListAlloc(512));
    vxlib::SzListOwner never(VXLIBSzListAlloc(512));
    if (!incompatible || !never) {
        VXLIB_LOG("Failed to allocate list");
        return -1;
    }
    EnabledPackages(kIncompatible, &incompatible);
    EnabledPackages(kNeverSupported, &never);
    if (incompatible->count == 0 && never->count == 0) {
        return 1;
    }
    std::string incompatibleText = p.Text(kTextIncompatible);
    std::string neverText = p.Text(kTextNeverSupported);
    char incompatibleItems[2048] = "";
    char neverItems[2048] = "";
    if (VXLIBSzListDump2Str(incompatible.Get(), "", incompatibleItems, sizeof incompatibleItems) <
        0) {
        VXLIB_LOG("Failed to dump incompatible list to string");
    }
    if (VXLIBSzListDump2Str(never.Get(), "", neverItems, sizeof neverItems) < 0) {
        VXLIB_LOG("Failed to dump never_support list to string");
    }
    std::string text;
    if (incompatible->count > 0) {
        text += incompatibleText + incompatibleItems + "<br>";
    }
    if (never->count > 0) {
        text += neverText + neverItems + "<br>";
    }
    f->packages = Cut(text, 8191);
    return 1;
}

// A path of the plain form "/volume<number>".
bool IsPlainInternalVolume(const char *path) {
    // The parse must accept the path as internal before the digits are looked at, because the
    // offset below relies on the path starting with "/volume".
    VEXOVolumePath parsed{};
    if (VEXOVolumePathParse(path, &parsed) != 1 || parsed.kind != VEXO_VOLUME_KIND_INTERNAL) {
        return false;
    }
    const char *digits = path + std::strlen("/volume");
    // For "/volume12" the rest is "12": the digit span and the length are both 2, so it matches.
    // For "/volume1/data" the span is 1 and the length 6, so it does not.
    return digits[0] != '\0' && std::strspn(digits, "0123456789") == std::strlen(digits);
}

// 0 when an internal volume has more than twice the packages' size free (or there is no
// internal volume at all), -1 otherwise.
int CheckPackageSizeFullVolume(const PatchVersionInfo &patch) {
    const char *name = "CheckPackageSizeFullVolume";
    const unsigned long long needKiB =
        2ULL * static_cast<unsigned long long>(
                   patch.packageExtractSize > 0 ? patch.packageExtractSize : 0);
    vxlib::SzListOwner paths(VXLIBSzListAlloc(0));
    if (!paths) {
        VXLIB_LOG("%s, err=%d", name, -1);
        return -1;
    }
    VEXOFSPathFilter filter{"/volume", VEXO_FS_PATH_RW};
    if (VEXOFSPathEnum(&filter, paths.InOut()) != 0) {
        VXLIB_LOG("Failed to enumerate file system path, errno=%d \n", VXLIBErrGet());
        VXLIB_LOG("%s, err=%d", name, -1);
        return -1;
    }
    int external = 0;
    bool enough = false;
    for (int i = 0; i < paths->count && !enough; ++i) {
        const char *path = VXLIBSzListGet(paths.Get(), i);
        if (!IsPlainInternalVolume(path)) {
            ++external;
        } else if ((VEXOFSAvailSizeGet(path) >> 10) > needKiB) {
            enough = true;
        }
    }
    if (paths->count != external) {
        VXLIB_LOG("[%s] Find [%d] internal volume, external volume count= [%d]", name, paths->count,
                  external);
    }
    // a unit whose only volumes are external (or that has none) stages elsewhere
    int result = enough || paths->count == external ? 0 : -1;
    VXLIB_LOG("%s, err=%d", name, result);
    return result;
}

void CheckDocumentSuite(const Precheck &p, Fragments *f) {
    if (access(kSpreadsheetInfo, F_OK) != 0) {
        return;
    }
    char version[32];
    if (VXLIBFileGetKeyValue(kSpreadsheetInfo, "version", version, sizeof version, 0) <= 0) {
        VXLIB_LOG("Failed to get Tabula version " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return;
    }
    char fields[sizeof version];
    std::memcpy(fields, version, sizeof fields);
    char *cursor = fields;
    const char *first = VXLIBStrTokNext(&cursor, ".");
    if (first == nullptr) {
        VXLIB_LOG("Failed to get Tabula version from %s", version);
        return;
    }
    int major = std::atoi(first);
    if (major == 1 || major == 2) {
        const TextKey &key =
            VXLIBFileExist(kCloudSyncInfo) == 1 ? kTextDocumentSuiteCloud : kTextDocumentSuite;
        f->documentSuite = Line(p, key);
    }
}

void CheckVirtualization(const Precheck &p, Fragments *f) {
    if (!CCCIsRunning()) {
        return;
    }
    int rc = CCCSoftCheck();
    if (rc == 1) {
        f->virtualization = Line(p, kTextVirtualization);
    } else if (static_cast<unsigned>(rc) > 1) {
        VXLIB_LOG("VMM precheck softcheck error: [%d].", rc);
    }
}

void CheckDrives(const Precheck &p, const PatchVersionInfo &patch, Fragments *f) {
    VEXODiskInfo *drives = nullptr;
    if (EnumMakerDrives(&drives) < 0) {
        VXLIB_LOG("Fail to enum Vexotron drive");
        return;
    }
    for (const VEXODiskInfo *d = drives; d != nullptr; d = d->next) {
        if (DiskCompatibilityGet(d->name, patch.buildNumber, 0, 1) != DISK_COMPAT_SUPPORT) {
            f->drives = Line(p, kTextDrives);
            break;
        }
    }
    VEXODiskInfoListFree(drives);
}

void CheckExpansionUnits(const Precheck &p, Fragments *f) {
    if (!VXLIBConfSupportSAS()) {
        return;
    }
    struct ENC_FW_UPDATE_INFO *list = nullptr;
    if (VEXOEnclosureFirmwareNeedUpdateListGet(&list) != 0) {
        VXLIB_LOG("Failed to get list of enclosure needed to be update");
    } else if (list != nullptr) {
        f->expansionUnits = Line(p, kTextExpansionUnits);
    }
    VEXOEnclosureFwInfoListFree(list);
}

}  // namespace

int SoftCheck(Precheck *p) {
    Fragments f;
    if (CheckPackages(*p, &f) < 0) {
        VXLIB_LOG("soft check failed");
        return kShow;
    }

    PatchVersionInfo patch{};
    int err = 0;
    if (UPDTGetPatchVersionInfo(p->packageDir.c_str(), &patch, &err) != 0) {
        VXLIB_LOG("Failed to get patch info, errorNum = %d", err);
        VXLIB_LOG("soft check failed");
        return kShow;
    }

    if (CheckPackageSizeFullVolume(patch) != 0) {
        f.volumeSpace = Line(*p, kTextFullVolume);
    }
    CheckDocumentSuite(*p, &f);
    CheckVirtualization(*p, &f);
    RefreshDiskCompatibilityDB(p->packageDir.c_str());
    CheckDrives(*p, patch, &f);
    CheckExpansionUnits(*p, &f);

    std::string reason = Cut(f.expansionUnits + f.packages + f.volumeSpace + f.documentSuite +
                                 f.drives + f.virtualization,
                             kReasonMax);
    p->reason.Set("leading_note", p->Text(kTextLeadingNote));
    p->reason.Set("can_continue", "yes");
    p->reason.Set("reason", reason);
    if (reason.empty()) {
        return 0;
    }
    VXLIB_LOG("Inform user or block update flow");
    return kShow;
}

}  // namespace updt
