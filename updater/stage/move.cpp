// Staging the package on the volume: the root archive (extracted by a child process while the
// parent reports progress, or moved unchanged), then the add-on packages, the archives and the
// tool folder; and removing all of it again when the update is abandoned.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "core/error.h"
#include "core/proc.h"
#include "lib/cksum/cksum.h"
#include "updater/updater_progress.h"
#include "updater/updater_settings.h"
#include "updater/stage/stage.h"
#include "updater/stage/internal.h"
#include "updater/updater_util.h"

namespace {

constexpr const char *kRootArchive = UPDT_ROOT_ARCHIVE;
constexpr const char *kStagedTar = "VexoUpgrade.tar";
constexpr const char *kStagedTarGz = "VexoUpgrade.tar.gz";
constexpr const char *kPackages = "packages";
constexpr const char *kStagedPackages = "VexoUpgradePackages";
constexpr const char *kIndexdb = "indexdb.txz";
constexpr const char *kStagedIndexdb = "VexoUpgradeIndexdb.txz";
constexpr const char *kHdpackImg = "vexohdpack_img.txz";
constexpr const char *kStagedHdpackImg = "VexoUpgradeVexohdpackImg.txz";
constexpr const char *kToolFolder = "sas_fw_upgrade_tool";

// Progress of the extraction is the first 70 percent of the 'C' stage.
constexpr int kStagedProgress = 70;

// Release archives are made of independent blocks, which xz decompresses on every core when
// asked (through its environment, so that the command line stays the one logged). The memory
// limit bounds the threads' buffers: with less room xz uses fewer threads, down to its
// single-threaded decoder, and never refuses an archive for it.
constexpr const char *kXz = "/usr/bin/xz";
// The exit status of the extraction child when it cannot start the decompressor.
constexpr int kExecFailed = 127;
constexpr const char *kXzThreads = "-T0 --memlimit-mt-decompress=256MiB";

// Whether anything is at `path`, a link counting as itself (a dangling one too): what stands at
// a staged name must go before a move or copy there.
bool Present(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

void Join(char *out, size_t size, const char *dir, const char *name) {
    std::snprintf(out, size, "%s/%s", dir, name);
}

bool RemoveFolder(const char *path) {
    return StageRemoveFolder(path);
}

// "`format`" with the two quoted paths "`dir1`/`name1`" and "`dir2`/`name2`".
bool FormatCommand(char *out, size_t size, const char *format, const char *dir1, const char *name1,
                   const char *dir2, const char *name2) {
    char from[1024], to[1024];
    if (!StageQuotePath(dir1, name1, from, sizeof from) ||
        !StageQuotePath(dir2, name2, to, sizeof to)) {
        return false;
    }
    int n = std::snprintf(out, size, format, from, to);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// Runs "`format`" on "<update dir>/`from`" and "<volume>/`to`" through the shell.
bool RunOnPackageFile(const char *format, const char *from, const char *to, char *command,
                      size_t size) {
    if (!FormatCommand(command, size, format, gUpdater.updateDir, from, gUpdater.volumePath, to)) {
        std::snprintf(command, size, format, from, to);
        VXLIB_LOG("path too long for [%s]", command);
        return false;
    }
    return UPDTExecute(command) == 0;
}

int ExtractProgress(long long bytes, int64_t extractSizeKiB) {
    if (extractSizeKiB <= 0) {
        return 0;
    }
    long long percent = bytes / 1024 * 100 / extractSizeKiB;
    return static_cast<int>(kStagedProgress / 100.0 * static_cast<double>(percent));
}

// Waits up to a second, returning early when the child behind `pidfd` ends so that the end of
// the extraction is seen at once.
void PollPause(int pidfd) {
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        if (poll(&p, 1, 1000) >= 0 || errno == EINTR) {
            return;
        }
    }
    sleep(1);
}

// The staged archive is created afresh by us, so that the shell's redirection writes into our
// own regular file and never through a link someone left at that name.
bool CreateStagedFile(const char *path) {
    if (unlink(path) != 0 && errno != ENOENT) {
        VXLIB_LOG("unlink %s fail [%m]", path);
        return false;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        VXLIB_LOG("failed to create %s [%m]", path);
        return false;
    }
    close(fd);
    return true;
}

// Decompresses the root archive into `staged` in a child; the parent reports the progress
// once a second until the child ends. True when the child exited with 0.
bool Extract(const char *staged, int64_t extractSize) {
    char command[2048];
    char source[1024], target[1024];
    if (!StageQuotePath(gUpdater.updateDir, kRootArchive, source, sizeof source) ||
        !StageQuotePath(staged, nullptr, target, sizeof target) ||
        std::snprintf(command, sizeof command, "/usr/bin/xz -cd %s > %s", source, target) >=
            static_cast<int>(sizeof command)) {
        VXLIB_LOG("path too long for [%s]", staged);
        return false;
    }
    if (!CreateStagedFile(staged)) {
        return false;
    }
    char archive[1024];
    Join(archive, sizeof archive, gUpdater.updateDir, kRootArchive);
    pid_t pid = VXLIBProcForkCloseIO();
    if (pid < 0) {
        VXLIB_LOG("VXLIBProcFork fail" VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return false;
    }
    if (pid == 0) {
        // The child becomes the decompressor itself (the command above without its shell), so
        // that the writer of the staged archive dies with the updater like this child does.
        setenv("XZ_OPT", kXzThreads, 1);
        int out = open(staged, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        if (out >= 0 && dup2(out, STDOUT_FILENO) == STDOUT_FILENO) {
            char *const argv[] = {const_cast<char *>(kXz), const_cast<char *>("-cd"), archive,
                                  nullptr};
            execv(kXz, argv);
        }
        VXLIB_LOG("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, command,
                  -1);
        VXLIB_LOG("UPDTExecute(%s) fail.", command);
        _exit(kExecFailed);
    }

    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    bool ended = false;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            ended = true;
            break;
        }
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            VXLIB_LOG("failed to wait for %d [%m]", static_cast<int>(pid));
            break;
        }
        struct stat st;
        long long size = 0;
        if (stat(staged, &st) == 0) {
            size = st.st_size;
        } else if (errno != ENOENT) {
            VXLIB_LOG("failed to stat %s, err=%m", staged);
        }
        UpdateProgress('C', ExtractProgress(size, extractSize));
        PollPause(pidfd);
    }
    if (pidfd >= 0) {
        close(pidfd);
    }
    int code = ended ? VXLIBProcExitCode(status, -1) : -1;
    if (code != 0) {
        // A child that could not start the decompressor has said so itself.
        if (code != kExecFailed) {
            VXLIB_LOG("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__,
                      command, code);
            VXLIB_LOG("UPDTExecute(%s) fail.", command);
        }
        return false;
    }
    return true;
}

// The root archive: extracted when asked for or when the volume has room for everything the
// package unpacks to, otherwise moved as it is.
bool ChooseExtract(const PatchVersionInfo *patch, int extract) {
    if (extract) {
        return true;
    }
    // Sizes too large to add up stay at the largest (or smallest) total.
    long long total = 0;
    for (int64_t size : {patch->extractSize, patch->packageExtractSize, patch->indexdbExtractSize,
                         patch->hdpackImgExtractSize}) {
        if (__builtin_add_overflow(total, static_cast<long long>(size), &total)) {
            total = size > 0 ? LLONG_MAX : LLONG_MIN;
            break;
        }
    }
    if (total <= 0) {
        VXLIB_LOG("Bad parameters %lld", total);
        return false;
    }
    struct statfs fs;
    if (statfs(gUpdater.volumePath, &fs) != 0) {
        VXLIB_LOG("Failed to statfs %s [%m]", gUpdater.volumePath);
        return false;
    }
    unsigned long long available =
        (static_cast<unsigned long long>(fs.f_bsize) * fs.f_bavail) >> 10;
    unsigned long long required = static_cast<unsigned long long>(total) + UPDT_SPACE_RESERVE_KIB;
    if (required <= available) {
        return true;
    }
    VXLIB_LOG("Require %llu KB > free space %llu KB", required, available);
    return false;
}

// The root archive as the signature check read it, when it did.
SignFileCrc gCheckedArchive{};

// Whether the moved archive at `staged` is still what the signature check read: same size and
// modification time (which a move keeps, also one that copies to another file system), and on
// the same file system the same file.
bool IsCheckedArchive(const char *staged) {
    struct stat st;
    return gCheckedArchive.known != 0 && lstat(staged, &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<unsigned long long>(st.st_size) == gCheckedArchive.size &&
           st.st_mtim.tv_sec == gCheckedArchive.mtimeSec &&
           st.st_mtim.tv_nsec == gCheckedArchive.mtimeNsec &&
           (st.st_dev != gCheckedArchive.dev || st.st_ino == gCheckedArchive.ino);
}

bool StageRootArchive(const PatchVersionInfo *patch, int extract) {
    char staged[512];
    char command[2048];
    bool moved = false;
    if (!ChooseExtract(patch, extract)) {
        VXLIB_LOG("Move hda1.tgz to %s", kStagedTarGz);
        Join(staged, sizeof staged, gUpdater.volumePath, kStagedTarGz);
        if (!RunOnPackageFile("/bin/mv -f %s %s", kRootArchive, kStagedTarGz, command,
                              sizeof command)) {
            VXLIB_LOG("UPDTExecute(%s) fail.", command);
            return false;
        }
        moved = true;
    } else {
        VXLIB_LOG("Decompress hda1.tgz to VexoUpgrade.tar");
        Join(staged, sizeof staged, gUpdater.volumePath, kStagedTar);
        if (!Extract(staged, patch->extractSize)) {
            return false;
        }
    }
    // The signature check has read the archive whole already: its CRC comes from that read
    // rather than from reading the archive a second time. It describes the signed content, so
    // a copy that went wrong on the way fails the manifest's check instead of being recorded.
    int written = moved && IsCheckedArchive(staged)
                      ? WriteSingleChecksumKnown(staged, gCheckedArchive.crc, gCheckedArchive.size)
                      : WriteSingleChecksum(staged);
    if (written != 0) {
        VXLIB_LOG("Failed to write checksum of %s under %s", staged, gUpdater.volumePath);
        return false;
    }
    return true;
}

// The add-on packages, the two archives and the tool folder; a failed move only loses that
// item.
void StageTheRest() {
    char source[512], target[512], command[2048];
    Join(source, sizeof source, gUpdater.updateDir, kPackages);
    if (Present(source)) {
        // A folder left by an earlier staging would take the new one inside it.
        Join(target, sizeof target, gUpdater.volumePath, kStagedPackages);
        if (Present(target)) {
            RemoveFolder(target);
        }
        if (!RunOnPackageFile("/bin/mv -f %s %s", kPackages, kStagedPackages, command,
                              sizeof command)) {
            VXLIB_LOG("mv packages to %s/VexoUpgradePackages fail.", gUpdater.volumePath);
        }
    }
    Join(source, sizeof source, gUpdater.updateDir, kIndexdb);
    if (Present(source) &&
        !RunOnPackageFile("/bin/mv -f %s %s", kIndexdb, kStagedIndexdb, command, sizeof command)) {
        VXLIB_LOG("mv indexdb.txz to %s/VexoUpgradeIndexdb.txz fail.", gUpdater.volumePath);
    }
    Join(source, sizeof source, gUpdater.updateDir, kHdpackImg);
    if (Present(source) && !RunOnPackageFile("/bin/mv -f %s %s", kHdpackImg, kStagedHdpackImg,
                                             command, sizeof command)) {
        VXLIB_LOG("mv vexohdpack_img.txz to %s/VexoUpgradeVexohdpackImg.txz fail.",
                  gUpdater.volumePath);
    }
    Join(source, sizeof source, gUpdater.updateDir, kToolFolder);
    if (Present(source)) {
        Join(target, sizeof target, gUpdater.volumePath, kToolFolder);
        if (Present(target)) {
            RemoveFolder(target);
        }
        if (!RunOnPackageFile("/bin/mv -f %s %s", kToolFolder, kToolFolder, command,
                              sizeof command)) {
            VXLIB_LOG("%s fail.", command);
        }
    }
}

}  // namespace

const StagedName kStagedNames[6] = {
    {kStagedTar, false},     {kStagedTarGz, false},     {kStagedPackages, true},
    {kStagedIndexdb, false}, {kStagedHdpackImg, false}, {kToolFolder, true},
};
const char *const kStagedManifestName = "checksum.vexo";

bool StageRemoveFolder(const char *path) {
    if (VXLIBExecl("/bin/rm", PROC_FLAGS_DETACHED, "-rf", path, nullptr) != 0) {
        VXLIB_LOG("remove %s fail [%m]", path);
        return false;
    }
    return true;
}

bool StageQuotePath(const char *dir, const char *name, char *out, size_t size) {
    char path[1024];
    int n = name != nullptr ? std::snprintf(path, sizeof path, "%s/%s", dir, name)
                            : std::snprintf(path, sizeof path, "%s", dir);
    return n >= 0 && static_cast<size_t>(n) < sizeof path && UPDTShellQuote(path, out, size) >= 0;
}

extern "C" {

int MoveOrExtractPackage(const PatchVersionInfo *patch, int extract) {
    char archive[512];
    Join(archive, sizeof archive, gUpdater.updateDir, kRootArchive);
    if (Present(archive)) {
        PatchVersionInfo none{};
        if (!StageRootArchive(patch != nullptr ? patch : &none, extract)) {
            RemoveStagedFiles();
            return -1;
        }
    }
    UpdateProgress('C', kStagedProgress);
    StageTheRest();
    return 0;
}

void UPDTStageSetCheckedRootArchive(const SignFileCrc *crc) {
    gCheckedArchive = crc != nullptr ? *crc : SignFileCrc{};
}

void RemoveStagedFiles(void) {
    for (const auto &s : kStagedNames) {
        char path[512];
        Join(path, sizeof path, gUpdater.volumePath, s.name);
        if (!Present(path)) {
            continue;
        }
        if (s.folder) {
            RemoveFolder(path);
        } else if (unlink(path) != 0) {
            VXLIB_LOG("unlink %s fail [%m]", path);
        }
    }
}

void CopyToolFolder(void) {
    char source[512], target[512], command[2048];
    Join(source, sizeof source, gUpdater.updateDir, kToolFolder);
    if (!Present(source)) {
        return;
    }
    Join(target, sizeof target, gUpdater.volumePath, kToolFolder);
    if (Present(target)) {
        RemoveFolder(target);
    }
    if (!RunOnPackageFile("/bin/cp -rf %s %s", kToolFolder, kToolFolder, command, sizeof command)) {
        VXLIB_LOG("%s fail.", command);
    }
}

}  // extern "C"
