// Sizes: the extract sizes of VERSION against the files they describe, and the package against
// each unit: what the update's space analysis would find there (system partition, boot
// partition 2, volumes), with the unit's model and release as the analysis compares them.
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/file_key_value.h"
#include "core/owner.h"
#include "tools/package_build/check/check.h"
#include "updater/boot_image/boot_image.h"
#include "updater/stage/stage.h"
#include "updater/updater_settings.h"

namespace package_build {

namespace {

constexpr const char *kVersion = "VERSION";
constexpr int kInsufficientSpace = 16;  // the analysis's answer when something does not fit
// Only quoted in the text of a finding, as the number above is; no decision here depends on
// either.
constexpr int kUniqueMismatch = 12;

// Ties a key of VERSION to the file it describes and, through a member pointer, to the field of
// the record that holds its value. One loop in CheckExtractSizes can then treat all rows alike.
struct ExtractSize {
    const char *key;
    const char *file;
    bool archive;  // an xz archive, else a folder
    int64_t PatchVersionInfo::*value;
};

constexpr ExtractSize kExtractSizes[] = {
    {"extractsize", "hda1.tgz", true, &PatchVersionInfo::extractSize},
    {"packageextractsize", "packages", false, &PatchVersionInfo::packageExtractSize},
    {"indexdbextractsize", "indexdb.txz", true, &PatchVersionInfo::indexdbExtractSize},
    {"vexohdpackimgextractsize", "vexohdpack_img.txz", true,
     &PatchVersionInfo::hdpackImgExtractSize},
};

// The topmost copy of `rel` in the unit's root layers, or "".
std::string RootFile(const Profile &p, const std::string &rel) {
    // Later layers lie over earlier ones, so the search runs backwards and the first hit wins.
    // `rel` must begin with a slash, as it is joined without one.
    for (auto it = p.rootDirs.rbegin(); it != p.rootDirs.rend(); ++it) {
        if (Exists(*it + rel)) {
            return *it + rel;
        }
    }
    return "";
}

// An empty path, which RootFile gives when the unit has no such file, reads as not set. So does a
// missing key or any value but "yes": "YES" sets the flag, "1" does not.
bool FlagSet(const std::string &conf, const char *key) {
    char v[32] = "";
    return !conf.empty() && VXLIBFileGetKeyValue(conf.c_str(), key, v, sizeof v, 0) > 0 &&
           strcasecmp(v, "yes") == 0;
}

// The unit's installed release as the updater reads it, through a scratch root holding the
// unit's two files. False when the unit has none.
bool InstalledRelease(const Profile &p, SysVersionInfo *sys) {
    std::string version = RootFile(p, "/etc.defaults/VERSION");
    std::string info = RootFile(p, "/etc.defaults/vexoinfo.conf");
    if (version.empty() || info.empty()) {
        return false;
    }
    const char *tmp = getenv("TMPDIR");
    std::string root =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/vexo_package_check.XXXXXX";
    // mkdtemp replaces the X characters in place, so from here on `root` names the real folder.
    if (mkdtemp(root.data()) == nullptr) {
        Fail("cannot make a scratch folder %s: %s", root.c_str(), std::strerror(errno));
    }
    std::string etc = root + "/etc.defaults";
    // Failures are gathered in `ok` instead of returning at once, so that a failed mkdir, open or
    // write still reaches the removal below.
    bool ok = mkdir(etc.c_str(), 0700) == 0;
    for (const auto &[from, name] : {std::pair{version, "VERSION"}, {info, "vexoinfo.conf"}}) {
        std::string text = ReadSmallFile(from, "release file");
        vxlib::Fd fd(
            open((etc + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        ok = ok && fd && vxlib::WriteAll(fd.Get(), text.data(), text.size());
    }
    int err = 0;
    ok = ok && UPDTGetSysVersionInfo(root.c_str(), sys, &err) == 0;
    // Files go first, then the inner and the outer folder, because rmdir removes only an empty
    // one.
    unlink((etc + "/VERSION").c_str());
    unlink((etc + "/vexoinfo.conf").c_str());
    rmdir(etc.c_str());
    rmdir(root.c_str());
    // Drops what the reader logged about the unit, so that a later finding does not quote it as
    // words about the package.
    TakeLoggedLines();
    return ok;
}

// Partition `n` of disk `disk` of the unit, or null.
const ProfilePartition *Partition(const Profile &p, const std::string &disk, int n) {
    // The pointer returned leads into the profile and is good only as long as that profile is.
    for (const ProfileDisk &d : p.disks) {
        for (const ProfilePartition &part : d.partitions) {
            if (d.name == disk && part.number == n) {
                return &part;
            }
        }
    }
    return nullptr;
}

// What the analysis counts the unit's system partition as, in KiB; 0 when the unit has none.
unsigned long long SystemPartitionKiB(const Profile &p, const std::string &conf) {
    // On a RAID unit the size is that of the one partition the profile's /dev/md0 node names.
    // Sectors are 512 bytes and the multiplication comes before the shift: 4980480 sectors make
    // 2490240 KiB. If the node or its partition is not in the profile, the answer is 0 and
    // CheckUnits skips the comparison.
    if (FlagSet(conf, "supportraid")) {
        for (const ProfileNode &node : p.nodes) {
            if (node.path == "/dev/md0") {
                const ProfilePartition *part = Partition(p, node.disk, node.partition);
                return part != nullptr ? part->sectors * 512 >> 10 : 0;
            }
        }
        return 0;
    }
    // Without RAID the system partition is on sda, and this flag decides which partition number it
    // has and which one follows it.
    bool ali = FlagSet(conf, "ali_qor");
    const ProfilePartition *sys = Partition(p, "sda", UPDT_SYSTEM_PARTITION(ali));
    if (sys == nullptr) {
        return 0;
    }
    // The start of the following partition goes into the capacity as well; 0 is passed when the
    // profile has no such partition.
    const ProfilePartition *next = Partition(p, "sda", UPDT_SYSTEM_NEXT_PARTITION(ali));
    return UPDTSystemPartitionCapacityKiB(static_cast<long long>(sys->sectors),
                                          next != nullptr ? next->start : 0);
}

// A missing path counts as 0, a folder as its whole tree, and a symbolic link as itself, not as
// its target.
uint64_t FileKiB(const std::string &path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return 0;
    }
    return S_ISDIR(st.st_mode) ? TreeKiB(path) : KiB(static_cast<uint64_t>(st.st_size));
}

// Boot partition 2 must hold the boot files the update copies onto it (the boot image table's
// rows the package provides and the unit does not only remove) beside what else it holds.
void CheckBootPartition(const Package &pkg, const UnitProfile &u, const std::string &conf,
                        Findings *f) {
    const ProfilePartition *boot = Partition(u.profile, "vexoboot", 2);
    if (boot == nullptr) {
        return;
    }
    // This is a setting shared with the updater's code, so it is set from this unit's
    // configuration before any row is judged; otherwise the value of the unit checked before would
    // still apply.
    gUpdater.supportEmmcBoot = FlagSet(conf, "support_emmc_boot") ? 1 : 0;
    uint64_t need = 0, largest = 0;
    std::string biggest;
    std::vector<std::string> replaced;
    for (const BootImageEntry &row : gBootImageTableDefault) {
        std::string path = pkg.folder + "/" + row.packageName;
        // Rows that put no file of the package on the partition are skipped: the boot manifest's
        // own row, removals, and files the package does not carry.
        if (std::strcmp(row.bootName, BOOT_IMAGE_MANIFEST) == 0 || UPDTBootImageIsRemoval(&row) ||
            !Exists(path)) {
            continue;
        }
        uint64_t kib = FileKiB(path);
        need += kib;
        replaced.push_back(row.packageName);
        // With >= the first file counted is taken even if its size is 0, and of equal files the
        // later row is named. The name only decides which file the finding is filed under.
        if (kib >= largest) {
            largest = kib;
            biggest = row.packageName;
        }
    }
    if (!boot->content.empty()) {  // what the unit's boot partition holds besides
        // Files the package replaces are left out, or they would count twice. If the unit holds A
        // with 5000 KiB and B with 3000 KiB and the package brings A with 6000 KiB, the need is
        // 6000 + 3000 = 9000 KiB.
        for (const std::string &n : ManifestNames(boot->content, nullptr)) {
            if (std::find(replaced.begin(), replaced.end(), n) == replaced.end()) {
                need += FileKiB(boot->content + "/" + n);
            }
        }
    }
    uint64_t holds = boot->sectors * 512 >> 10;
    // An exact fit is accepted.
    if (need > holds) {
        f->Add(biggest, 0,
               "the boot files need %" PRIu64 " KiB on boot partition 2 of %s, which holds %" PRIu64
               " KiB",
               need, u.name.c_str(), holds);
    }
}

// The volume the installer unpacks the package on, and the volume rule of old releases.
void CheckVolumes(const Package &pkg, const UnitProfile &u, const SysVersionInfo *sys,
                  Findings *f) {
    const ProfileVolume *vol = nullptr;
    for (const ProfileVolume &v : u.profile.volumes) {
        // A prefix test: the first volume in the profile whose path begins with "/volume" is used,
        // and the others are not looked at.
        if (v.path.rfind("/volume", 0) == 0) {
            vol = &v;
            break;
        }
    }
    if (vol == nullptr) {
        return;
    }
    uint64_t size = ParseSize(vol->size) >> 10;
    uint64_t taken = TreeKiB(pkg.folder);
    // Must return before the subtraction below, as both values are unsigned and the difference
    // would wrap around to a huge number.
    if (taken > size) {
        f->Add(pkg.folder, 0,
               "the package takes %" PRIu64 " KiB, more than the %" PRIu64 " KiB of %s on %s",
               taken, size, vol->path.c_str(), u.name.c_str());
        return;
    }
    // The rule applies only to units whose installed build is known and not above the last build
    // that had it, and it needs the package's own record.
    if (sys == nullptr || sys->buildNumber > UPDT_VOLUME_RULE_LAST_BUILD || !pkg.recordRead) {
        return;
    }
    // Twice the extract size must be exceeded, not just reached. With 300000 KiB stated, a volume
    // of 1000000 KiB and a package of 400000 KiB, 600000 KiB are left against a need of 600000,
    // which is a finding.
    long long need = pkg.record.packageExtractSize * 2;
    long long available = static_cast<long long>(size - taken);
    if (available <= need) {
        f->Add(kVersion, KeyLine(pkg.folder + "/" + kVersion, "packageextractsize"),
               "packageextractsize %" PRId64
               " KiB: %s at build %d needs more than %lld KiB free "
               "on a volume, %s has %lld beside the package (error %d)",
               pkg.record.packageExtractSize, u.name.c_str(), sys->buildNumber, need,
               vol->path.c_str(), available, kInsufficientSpace);
    }
}

// The analysis's comparison of the package's record with the unit's release and model.
void CheckRelease(const Package &pkg, const UnitProfile &u, const SysVersionInfo &sys,
                  Findings *f) {
    std::string path = pkg.folder + "/" + kVersion;
    // The rule gives one answer, so at most one of the two build findings is made for a unit. The
    // model is compared regardless of it, so a wrong build and a wrong model are both reported.
    int rule = UPDTUpgradeVersionRule(&sys, &pkg.record, 0, 0);
    if (rule == UPDT_ERR_NEEDS_INTERMEDIATE) {
        f->Add(kVersion, KeyLine(path, "buildnumber"),
               "%s at build %d must first be updated to an intermediate release (\"Please "
               "upgrade to QOR %s first.\", error %d)",
               u.name.c_str(), sys.buildNumber, UPDTIntermediateRelease(&sys), rule);
    } else if (rule == UPDT_ERR_BUILD_NOT_NEWER) {
        f->Add(kVersion, KeyLine(path, "buildnumber"),
               "buildnumber %d is not newer than build %d of %s (error %d)", pkg.record.buildNumber,
               sys.buildNumber, u.name.c_str(), rule);
    }
    // Letter case is ignored and at most 128 characters are compared.
    if (strncasecmp(sys.unique, pkg.record.unique, 128) != 0) {
        f->Add(kVersion, KeyLine(path, "unique"), "unique \"%s\" is not %s's \"%s\" (error %d)",
               pkg.record.unique, u.name.c_str(), sys.unique, kUniqueMismatch);
    }
}

}  // namespace

void CheckExtractSizes(const Package &pkg, Findings *f) {
    if (!pkg.recordRead) {
        return;
    }
    for (const ExtractSize &e : kExtractSizes) {
        std::string path = pkg.folder + "/" + e.file;
        // A package need not carry every file of the table; a key whose file is absent is not
        // judged.
        if (!Exists(path)) {
            continue;
        }
        long long kib = 0;
        if (e.archive) {
            // A negative size means the file could not be read as an xz archive, so there is
            // nothing to compare the key with.
            long long bytes = XzUncompressedBytes(path);
            if (bytes < 0) {
                f->Add(e.file, 0, "not an xz archive: the update extracts it with xz");
                continue;
            }
            kib = static_cast<long long>(KiB(static_cast<uint64_t>(bytes)));
        } else {
            kib = static_cast<long long>(TreeKiB(path));
        }
        long long said = pkg.record.*e.value;
        // Only a stated size that is too small is a finding, since the update would then reserve
        // too little; a larger one passes.
        if (said < kib) {
            f->Add(kVersion, KeyLine(pkg.folder + "/" + kVersion, e.key),
                   "%s %lld KiB is below the %lld KiB that %s takes extracted", e.key, said, kib,
                   e.file);
        }
    }
}

// Measures the package against one unit at a time. The release and the system partition are
// compared only when VERSION could be read, while the boot partition and the volume are checked in
// any case, because their sizes come from the files themselves.
void CheckUnits(const Package &pkg, const std::vector<UnitProfile> &units, Findings *f) {
    for (const UnitProfile &u : units) {
        std::string conf = RootFile(u.profile, "/etc.defaults/vexoinfo.conf");
        SysVersionInfo sys{};
        bool installed = InstalledRelease(u.profile, &sys);
        if (pkg.recordRead) {
            if (installed) {
                CheckRelease(pkg, u, sys, f);
            }
            unsigned long long capacity = SystemPartitionKiB(u.profile, conf);
            long long need = pkg.record.extractSize + UPDT_SPACE_RESERVE_KIB;
            // A capacity of 0 means that the profile gives no system partition, not that it is
            // full. The cast keeps the comparison signed, and a need equal to the capacity still
            // fits.
            if (capacity > 0 && static_cast<long long>(capacity) < need) {
                f->Add(kVersion, KeyLine(pkg.folder + "/" + kVersion, "extractsize"),
                       "extractsize %" PRId64
                       " KiB and the %d KiB kept free do not fit the "
                       "system partition of %s (%llu KiB, error %d)",
                       pkg.record.extractSize, UPDT_SPACE_RESERVE_KIB, u.name.c_str(), capacity,
                       kInsufficientSpace);
            }
        }
        CheckBootPartition(pkg, u, conf, f);
        // Null tells CheckVolumes that the unit's release is unknown: the package's size is still
        // compared with the volume, but the rule of old releases is left out.
        CheckVolumes(pkg, u, installed ? &sys : nullptr, f);
    }
}

}  // namespace package_build
