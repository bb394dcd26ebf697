// The updater's entry: start-up, the command line, the choice of job and the side jobs.
#include "updater/updater.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/conf.h"
#include "core/error.h"
#include "core/file_key_value.h"
#include "core/proc.h"
#include "disk/disk.h"
#include "lib/cksum/cksum.h"
#include "updater/updater_fw.h"
#include "updater/hook/hook.h"
#include "updater/updater_instance.h"
#include "updater/updater_internal.h"
#include "updater/precheck/precheck.h"
#include "updater/updater_progress.h"
#include "updater/updater_settings.h"
#include "updater/stage/stage.h"
#include "updater/updater_util.h"
#include "updater/precheck/version_info.h"

// Turns the command line into one job and returns its exit status. UpdaterMain resets the shared
// settings in gUpdater, lets getopt fill them along with a local set of job options, and chooses
// the job once the whole line is read; -h, -b, -f and option errors return from inside the loop
// instead. The choice then depends on whether "/initrd" exists, since the on-disk version check
// runs only without it. The BIOS job, the on-disk check and the hooks take the single-instance
// lock before they work and return the busy status when they cannot get it.
UpdaterSettings gUpdater;

namespace {

// A colon marks an option that needs an argument. When the argument is missing, getopt returns '?'
// and leaves the option's letter in optopt, which the default case of the loop relies on.
constexpr const char *kOptions = "hgxspv:ir:d:a:f:b:k:l:";
constexpr const char *kDisableNcqScript = "/usr/vexo/etc/rc.d/J30DisableNCQ.sh";
constexpr int kOptionError = 255;

constexpr const char *kUsage[] = {
    "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
    " -g: for group update",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to VexoUpgrade.tar, default to mv hda1.tgz to VexoUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
    " -a: check the recover patch is available or not.",
    " -k: execute pre/post hook",
    " -f: update factory partition.",
    " -b: update bios.",
};

// The banner's two texts are kept encoded in the binary (each byte XOR 0x5A) so that they do
// not show up as plain strings; the build year goes between them.
constexpr unsigned char kBannerHead[] = {0x0c, 0x3f, 0x22, 0x35, 0x7a, 0x0f, 0x2a, 0x3e, 0x3b,
                                         0x2e, 0x3f, 0x7a, 0x0f, 0x2e, 0x33, 0x36, 0x33, 0x2e,
                                         0x23, 0x74, 0x7a, 0x19, 0x35, 0x2a, 0x23, 0x28, 0x33,
                                         0x3d, 0x32, 0x2e, 0x7a, 0x72, 0x39, 0x73, 0x7a};
constexpr unsigned char kBannerTail[] = {0x7a, 0x0c, 0x3f, 0x22, 0x35,
                                         0x7a, 0x13, 0x34, 0x39, 0x74};

// XOR with the same byte undoes itself, so the encoding step also decodes. The length is passed in
// because the arrays carry no terminating null.
void PrintDecoded(const unsigned char *text, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        std::putchar(text[i] ^ 0x5A);
    }
}

void PrintHelp() {
    const char *date = __DATE__;  // "Mmm dd yyyy": the year is its last word
    // The search runs from the end because the day is padded with a space: in "Jan  5 2024" the
    // last space stands before "2024", and the text after it is the year.
    const char *year = std::strrchr(date, ' ');
    PrintDecoded(kBannerHead, sizeof kBannerHead);
    std::fputs(year != nullptr ? year + 1 : date, stdout);
    PrintDecoded(kBannerTail, sizeof kBannerTail);
    std::putchar('\n');
    for (const char *line : kUsage) {
        std::printf("%s\n", line);
    }
    std::fflush(stdout);
}

// An option error: logged, and said on the standard error. The progress record is written only
// by the holder of the single-instance lock: a second updater started with a bad option while
// an update runs must not put a failure into that update's record.
int OptionError(const char *message, bool progress) {
    VXLIB_LOG("%s", message);
    std::fprintf(stderr, "%s\n", message);
    // The order of the two tests matters: a caller that passes false for `progress` never tries
    // the lock at all.
    if (progress && UPDTInstanceTryLock() == 0) {
        UpdateProgress('A', -21);
    }
    return kOptionError;
}

// "-b" and "-f" take their directory from the second command-line word, whatever option put
// it there, and must be able to enter it.
int EnterJobDirectory(int argc, char **argv, size_t limit) {
    // `limit` counts characters without the terminator, so it must stay below the size of
    // updateDir. BiosJob passes that size less one, which makes limit + 1 the whole buffer;
    // FactoryPartitionJob allows 255 characters.
    std::snprintf(gUpdater.updateDir, limit + 1, "%s", argc > 2 ? argv[2] : "");
    if (argc <= 2 || chdir(gUpdater.updateDir) != 0) {
        // Without a second word chdir was not called and errno says nothing about this failure, so
        // ENOENT stands in for it in the log.
        int err = argc > 2 ? errno : ENOENT;
        VXLIB_LOG("fail to chdir, errno = %d, %s", err, std::strerror(err));
        return 3;
    }
    return 0;
}

// Exit statuses: busy when another updater holds the lock, 3 when the directory cannot be entered,
// 21 when the flash fails. The directory change must come before UpdateBios, which looks for its
// files by relative name.
int BiosJob(int argc, char **argv) {
    if (UPDTInstanceLock() != 0) {
        return UPDT_STATUS_BUSY;
    }
    if (EnterJobDirectory(argc, argv, sizeof gUpdater.updateDir - 1) != 0) {
        return 3;
    }
    // A directory without a BIOS image is not a failure: UpdateBios returns 0 for it, and so does
    // this job.
    if (UpdateBios() == -1) {
        VXLIB_LOG("fail to upgrade BIOS");
        return 21;
    }
    return 0;
}

int FactoryPartitionJob(int argc, char **argv) {
    if (EnterJobDirectory(argc, argv, 255) != 0) {
        return 3;
    }
    return VEXOFactoryPartitionUpdate();
}

int RecoveryCopyCheckJob(const char *rootMount) {
    char path[1024];
    // The folder is the one MakeRecoveryCopy fills, seen from the given mount point: "/mnt" gives
    // "/mnt/.vexo/patch". An empty mount point means the folder of the running root.
    std::snprintf(path, sizeof path, "%s%s", rootMount, "/.vexo/patch");
    if (VEXOBootVerifyPatch(path) != 0) {
        VXLIB_LOG("fail to verify recover patch at %s", path);
        return 255;
    }
    return 0;
}

// Compares the package in `packageDir` with the system on disk. The result is 0 when the upgrade
// is allowed or there is no system to compare with, 5 when the mount fails, and otherwise the
// number the failing version step left in `err`.
int OnDiskVersionCheckJob(const char *packageDir) {
    // It mounts and unmounts the system partition, which a running update may be using.
    if (UPDTInstanceLock() != 0) {
        return UPDT_STATUS_BUSY;
    }
    int status = 0;
    char device[VEXO_SYS_DEVICE_PATH_MAX + 1] = "";
    DiskSysDevicePathGet(device, sizeof device);  // no device: the mount below fails
    if (MountSystemRoot(device) != 0) {
        VXLIB_LOG("fail to mount root partition at %s", UPDT_SYSTEM_ROOT_MOUNT);
        status = 5;
    } else {
        SysVersionInfo sys{};
        PatchVersionInfo patch{};
        int err = 0;
        if (UPDTGetSysVersionInfo(UPDT_SYSTEM_ROOT_MOUNT, &sys, &err) != 0) {
            status = 0;  // no installed system to compare with
        } else if (UPDTGetPatchVersionInfo(packageDir, &patch, &err) != 0) {
            status = err;
        } else if (UPDTCheckUpgradeVersion(&sys, &patch, 1, 1, &err) != 0) {
            status = err;
        }
    }
    // Reached after a failed mount as well as after each outcome of the comparison, so the early
    // return for the lock above is the only path that skips it.
    UnmountDir(UPDT_SYSTEM_ROOT_MOUNT);
    return status;
}

}  // namespace

extern "C" int UpdaterMain(int argc, char **argv) {
    gUpdater = UpdaterSettings{};
    // Must follow the reset, which would wipe it, and precede the option loop, where -g reads it
    // to choose the volume path.
    gUpdater.supportEmmcBoot = VXLIBConfIsYes("support_emmc_boot");
    VXLIB_LOG("Start of the updater...");
    AppendUpdateLog("Start of the update...");
    // A default for when no option names a volume. -v, -r, -d and, with eMMC boot, -g all write
    // this same field, so the last one on the command line wins: "-v /volume2 -g" ends with "/tmp"
    // on such a unit.
    std::snprintf(gUpdater.volumePath, sizeof gUpdater.volumePath, "%s", "/volume1");
    std::snprintf(gUpdater.langCode, sizeof gUpdater.langCode, "%s", "enu");

    UpdateJobOptions job{};
    bool precheck = false, onDiskCheck = false, recoveryCheck = false;
    int hooks = 0;  // 1 pre, 2 post
    char rootMount[32] = "";
    const char *packageDir = "";

    opterr = 0;  // every option error is reported through the log and the progress record
    // getopt keeps its position in this global; setting it to 1 starts the scan at the first
    // argument even if getopt has run before in this process.
    optind = 1;
    int opt;
    while ((opt = getopt(argc, argv, kOptions)) != -1) {
        switch (opt) {
            case 'h':
                PrintHelp();
                return 0;
            case 'g':
                gUpdater.isGroupUpdate = 1;
                if (gUpdater.supportEmmcBoot) {
                    std::snprintf(gUpdater.volumePath, sizeof gUpdater.volumePath, "%s", "/tmp");
                }
                break;
            case 'x':
                job.extract = true;
                break;
            case 's':
                job.finalStageS = true;
                break;
            case 'p':
                precheck = true;
                std::snprintf(gUpdater.programPath, sizeof gUpdater.programPath, "%s",
                              argv[0] != nullptr ? argv[0] : "");
                break;
            case 'i':
                job.keepRecoveryCopy = true;
                break;
            case 'v':
                if (optarg == nullptr) {
                    return OptionError("updater: invalid option for -v [mount_point]", true);
                }
                std::snprintf(gUpdater.volumePath, sizeof gUpdater.volumePath, "%s", optarg);
                break;
            case 'r':
                job.smallUpdate = true;
                std::snprintf(gUpdater.volumePath, sizeof gUpdater.volumePath, "%s", optarg);
                break;
            case 'd':
                if (optarg == nullptr) {
                    return OptionError("updater: invalid option for -r [mount_point]", false);
                }
                onDiskCheck = true;
                // Points into argv rather than at a copy, which is fine because argv outlives the
                // job. The same directory also becomes the volume path.
                packageDir = optarg;
                std::snprintf(gUpdater.volumePath, sizeof gUpdater.volumePath, "%s", optarg);
                break;
            case 'a':
                if (optarg == nullptr) {
                    return OptionError("updater: invalid option for -a [root_mount_point]", false);
                }
                recoveryCheck = true;
                std::snprintf(rootMount, sizeof rootMount, "%s", optarg);
                break;
            case 'k':
                if (optarg != nullptr && std::strcmp(optarg, "pre") == 0) {
                    hooks = 1;
                } else if (optarg != nullptr && std::strcmp(optarg, "post") == 0) {
                    hooks = 2;
                } else {
                    return OptionError("updater: invalid option for -k [pre/post]", true);
                }
                break;
            case 'l':
                // An empty argument keeps the default language set above.
                if (optarg[0] != '\0') {
                    std::snprintf(gUpdater.langCode, sizeof gUpdater.langCode, "%s", optarg);
                }
                break;
            case 'b':
                // Runs at once, so options further right are never read, while settings made by
                // those further left already hold. The mask keeps the result within the eight bits
                // of an exit status: -1 becomes 255.
                return BiosJob(argc, argv) & 0xff;
            case 'f':
                return FactoryPartitionJob(argc, argv) & 0xff;
            default:
                // A missing argument of the options that have their own message reports it.
                if (opt == '?' && optopt == 'v') {
                    return OptionError("updater: invalid option for -v [mount_point]", true);
                }
                if (opt == '?' && optopt == 'd') {
                    return OptionError("updater: invalid option for -r [mount_point]", false);
                }
                if (opt == '?' && optopt == 'a') {
                    return OptionError("updater: invalid option for -a [root_mount_point]", false);
                }
                if (opt == '?' && optopt == 'k') {
                    return OptionError("updater: invalid option for -k [pre/post]", true);
                }
                char message[64];
                std::snprintf(message, sizeof message, "updater: invalid option [%c]", opt);
                return OptionError(message, true);
        }
    }

    // A missing "/initrd" is taken as the network install environment. In this branch the on-disk
    // check comes before the recovery check, and -p and -k are not consulted: without -d or -a the
    // update job runs.
    if (!VXLIBPathExist("/initrd")) {
        gUpdater.isNetworkInstall = 1;
        // Best effort: a missing or failing script does not stop the job, and only success is
        // logged.
        if (VXLIBPathExist(kDisableNcqScript) && VXLIBSystem(kDisableNcqScript) == 0) {
            VXLIB_LOG("Disable NCQ done");
        }
        if (onDiskCheck) {
            return OnDiskVersionCheckJob(packageDir) & 0xff;
        }
        if (recoveryCheck) {
            return RecoveryCopyCheckJob(rootMount);
        }
        return RunUpdateJob(argc, argv, job) & 0xff;
    }
    // Refused here, before a lock is taken or anything is mounted.
    if (onDiskCheck) {
        VXLIB_LOG("Bad parameters: is network install: %d", 0);
        return kOptionError;
    }
    if (recoveryCheck) {
        return RecoveryCopyCheckJob(rootMount);
    }
    // The precheck wins when both -p and -k are given.
    if (precheck) {
        return UPDTPrecheck() & 0xff;
    }
    if (hooks != 0) {
        if (UPDTInstanceLock() != 0) {
            return UPDT_STATUS_BUSY;
        }
        // `hooks` is 1 or 2 at this point; the callee takes 1 for the pre hooks and 0 for the post
        // hooks.
        return RunUpgradeHooks(hooks == 1 ? 1 : 0) & 0xff;
    }
    return RunUpdateJob(argc, argv, job) & 0xff;
}
