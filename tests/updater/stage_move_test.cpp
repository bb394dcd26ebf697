// Staging the package on the volume: the root archive extracted (with progress) or moved by the
// free-space rule, its checksum manifest, the add-on packages, archives and tool folder, and the
// removal of everything staged when the staging fails.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/eventually.h"
#include "tests/updater/stage_test_util.h"
#include "updater/updater_settings.h"
#include "updater/stage/stage.h"

using namespace stagetest;
using vexotest::Eventually;
using vexotest::MakeDirs;

namespace {

constexpr const char *kPackage = "/tmp/upd@te";
constexpr const char *kProgress = "/tmp/update.progress";
constexpr const char *kTrace = "/sandbox/progress.trace";

class Staging : public ::testing::Test {
  public:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        UseDirs(kPackage, "/volume1");
    }

    void UseDirs(const std::string &package, const std::string &volume) {
        package_ = package;
        volume_ = volume;
        std::snprintf(gUpdater.updateDir, sizeof gUpdater.updateDir, "%s", package.c_str());
        std::snprintf(gUpdater.volumePath, sizeof gUpdater.volumePath, "%s", volume.c_str());
        MakeDirs(package);
        MakeDirs(volume);
    }

    // A root file system of a few files, its tar and the xz archive "hda1.tgz" of it.
    void RootArchive(size_t bytes = 3 << 20) {
        MakeDirs("/tmp/tree/etc");
        WriteFile("/tmp/tree/etc/VERSION", "buildnumber=\"42962\"\n");
        WriteFile("/tmp/tree/big.bin", Data(bytes, 1));
        MakeRootArchive("/tmp/tree", "/tmp/root.tar", P("hda1.tgz"));
        tar_ = ReadFile("/tmp/root.tar");
    }

    // The other items the staging moves.
    void Extras() {
        MakeDirs(P("packages"));
        WriteFile(P("packages/app.vpk"), "add-on package");
        WriteFile(P("indexdb.txz"), "index archive");
        WriteFile(P("vexohdpack_img.txz"), "hdpack archive");
        MakeDirs(P("sas_fw_upgrade_tool"));
        WriteFile(P("sas_fw_upgrade_tool/new.bin"), "new tool");
    }

    std::string P(const std::string &name) const { return package_ + "/" + name; }
    std::string V(const std::string &name) const { return volume_ + "/" + name; }

    // The volume's manifest describes exactly the staged archive, intact.
    void ExpectManifestOf(const std::string &staged) {
        std::string manifest = ReadFile(V("checksum.vexo"));
        EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 1) << manifest;
        EXPECT_NE(manifest.find(" " + staged + " "), std::string::npos) << manifest;
        EXPECT_EQ(CksumCheckDir(volume_.c_str(), 0), 0);
    }

    void ExpectExtrasStaged() {
        EXPECT_EQ(ReadFile(V("VexoUpgradePackages/app.vpk")), "add-on package");
        EXPECT_EQ(ReadFile(V("VexoUpgradeIndexdb.txz")), "index archive");
        EXPECT_EQ(ReadFile(V("VexoUpgradeVexohdpackImg.txz")), "hdpack archive");
        EXPECT_EQ(ReadFile(V("sas_fw_upgrade_tool/new.bin")), "new tool");
        EXPECT_FALSE(FileExists(P("packages/app.vpk")));
        EXPECT_FALSE(FileExists(P("indexdb.txz")));
    }

    std::string package_, volume_, tar_;
};

// Replaces /volume1 by an empty tmpfs of `kib` KiB.
void VolumeOf(long long kib) {
    umount2("/volume1", MNT_DETACH);
    std::string data = "size=" + std::to_string(kib) + "k";
    ASSERT_EQ(mount("tmpfs", "/volume1", "tmpfs", 0, data.c_str()), 0);
}

PatchVersionInfo Sizes(long long extract, long long packages, long long indexdb, long long hdpack) {
    PatchVersionInfo p{};
    p.extractSize = extract;
    p.packageExtractSize = packages;
    p.indexdbExtractSize = indexdb;
    p.hdpackImgExtractSize = hdpack;
    return p;
}

// Ids of the processes whose command line starts with `args` (NUL-separated).
std::vector<pid_t> Processes(const std::string &args) {
    std::vector<pid_t> found;
    DIR *d = opendir("/proc");
    while (dirent *e = readdir(d)) {
        pid_t pid = std::atoi(e->d_name);
        if (pid > 0 &&
            ReadFile("/proc/" + std::string(e->d_name) + "/cmdline").rfind(args, 0) == 0) {
            found.push_back(pid);
        }
    }
    closedir(d);
    return found;
}

// Our own children (the staging child).
std::vector<pid_t> Children() {
    std::vector<pid_t> found;
    DIR *d = opendir("/proc");
    while (dirent *e = readdir(d)) {
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) {
            continue;
        }
        std::string stat = ReadFile("/proc/" + std::string(e->d_name) + "/stat");
        size_t paren = stat.rfind(')');
        int ppid = 0;
        if (paren != std::string::npos &&
            std::sscanf(stat.c_str() + paren + 1, " %*c %d", &ppid) == 1 && ppid == getpid()) {
            found.push_back(pid);
        }
    }
    closedir(d);
    return found;
}

// Feeds a FIFO standing in for "hda1.tgz" from a thread, so that a test decides when the
// decompressor gets its input.
class Feeder {
  public:
    explicit Feeder(const std::string &fifo) : fifo_(fifo) {}

    // Waits for the reader, then writes `data`. False when no reader came.
    bool Write(const std::string &data) {
        if (!Eventually(
                [&] {
                    fd_ = fd_ >= 0 ? fd_ : open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    return fd_ >= 0;
                },
                std::chrono::seconds(20), std::chrono::milliseconds(10))) {
            return false;
        }
        fcntl(fd_, F_SETFL, 0);
        size_t off = 0;
        while (off < data.size()) {
            ssize_t n = write(fd_, data.data() + off, data.size() - off);
            if (n <= 0) {
                return false;
            }
            off += static_cast<size_t>(n);
        }
        return true;
    }

    void Close() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    ~Feeder() { Close(); }

  private:
    std::string fifo_;
    int fd_ = -1;
};

// Waits until `path` has some bytes and has stopped growing; its size, or -1.
long long StableSize(const std::string &path) {
    long long last = -1;
    int stable = 0;
    bool settled = Eventually(
        [&] {
            struct stat st;
            long long size = stat(path.c_str(), &st) == 0 ? st.st_size : -1;
            stable = size > 0 && size == last ? stable + 1 : 0;
            last = size;
            return stable == 4;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(50));
    return settled ? last : -1;
}

}  // namespace

TEST_F(Staging, ExtractsWhenAsked) {
    RootArchive();
    Extras();
    MakeDirs(V("sas_fw_upgrade_tool"));
    WriteFile(V("sas_fw_upgrade_tool/old.bin"), "old tool");
    PatchVersionInfo patch = Sizes(0, 0, 0, 0);  // "-x" extracts whatever the sizes say
    ASSERT_EQ(MoveOrExtractPackage(&patch, 1), 0);
    EXPECT_TRUE(ReadFile(V("VexoUpgrade.tar")) == tar_);
    EXPECT_FALSE(FileExists(V("VexoUpgrade.tar.gz")));
    ExpectManifestOf("VexoUpgrade.tar");
    ExpectExtrasStaged();
    EXPECT_FALSE(FileExists(V("sas_fw_upgrade_tool/old.bin")));
    EXPECT_EQ(ReadFile(kProgress), "C:70:      ");
    EXPECT_TRUE(Logged("Decompress hda1.tgz to VexoUpgrade.tar"));
}

// Without "-x" the archive is extracted only when the volume has room for everything the
// package unpacks to plus 10240 KiB, to the KiB.
TEST_F(Staging, FreeSpaceRuleAtTheExactKiB) {
    UseDirs(kPackage, "/volume1");
    VolumeOf(20480);
    RootArchive(1 << 20);
    PatchVersionInfo fits = Sizes(4000, 3000, 2000, 1240);  // 10240 + 10240 = 20480
    ASSERT_EQ(MoveOrExtractPackage(&fits, 0), 0);
    EXPECT_TRUE(ReadFile(V("VexoUpgrade.tar")) == tar_);
    ExpectManifestOf("VexoUpgrade.tar");

    VolumeOf(20480);
    std::string archive = ReadFile(P("hda1.tgz"));
    PatchVersionInfo over = Sizes(4000, 3000, 2000, 1241);
    ASSERT_EQ(MoveOrExtractPackage(&over, 0), 0);
    EXPECT_TRUE(Logged("Require 20481 KB > free space 20480 KB")) << vexotest::SyslogDump();
    EXPECT_TRUE(Logged("Move hda1.tgz to VexoUpgrade.tar.gz"));
    EXPECT_FALSE(FileExists(V("VexoUpgrade.tar")));
    EXPECT_TRUE(ReadFile(V("VexoUpgrade.tar.gz")) == archive);
    EXPECT_FALSE(FileExists(P("hda1.tgz")));
    ExpectManifestOf("VexoUpgrade.tar.gz");
    EXPECT_EQ(ReadFile(kProgress), "C:70:      ");
}

TEST_F(Staging, UnknownSizesMoveTheArchive) {
    RootArchive(64 << 10);
    PatchVersionInfo none = Sizes(0, 0, 0, 0);
    ASSERT_EQ(MoveOrExtractPackage(&none, 0), 0);
    EXPECT_TRUE(Logged("Bad parameters 0"));
    EXPECT_TRUE(FileExists(V("VexoUpgrade.tar.gz")));
    EXPECT_FALSE(FileExists(V("VexoUpgrade.tar")));

    // Sizes beyond any volume, even added up.
    unlink(V("VexoUpgrade.tar.gz").c_str());
    RootArchive(64 << 10);
    PatchVersionInfo huge = Sizes(INT64_MAX, INT64_MAX, 0, 0);
    ASSERT_EQ(MoveOrExtractPackage(&huge, 0), 0);
    EXPECT_TRUE(FileExists(V("VexoUpgrade.tar.gz")));
    EXPECT_FALSE(FileExists(V("VexoUpgrade.tar")));
}

TEST_F(Staging, WithoutRootArchiveTheRestIsStaged) {
    Extras();
    PatchVersionInfo patch = Sizes(1000, 0, 0, 0);
    ASSERT_EQ(MoveOrExtractPackage(&patch, 1), 0);
    ExpectExtrasStaged();
    EXPECT_FALSE(FileExists(V("checksum.vexo")));
    EXPECT_EQ(ReadFile(kProgress), "C:70:      ");

    // An earlier staging's package folder is replaced, not given the new one inside it.
    MakeDirs(P("packages"));
    WriteFile(P("packages/app2.vpk"), "second");
    ASSERT_EQ(MoveOrExtractPackage(&patch, 1), 0);
    EXPECT_EQ(ReadFile(V("VexoUpgradePackages/app2.vpk")), "second");
    EXPECT_FALSE(FileExists(V("VexoUpgradePackages/app.vpk")));
    EXPECT_FALSE(FileExists(V("VexoUpgradePackages/packages")));

    // So is a dangling link at the staged name.
    vexotest::RemoveTree(V("VexoUpgradePackages"));
    ASSERT_EQ(symlink("/nonexistent", V("VexoUpgradePackages").c_str()), 0);
    MakeDirs(P("packages"));
    WriteFile(P("packages/app3.vpk"), "third");
    ASSERT_EQ(MoveOrExtractPackage(&patch, 1), 0);
    EXPECT_EQ(ReadFile(V("VexoUpgradePackages/app3.vpk")), "third");
}

TEST_F(Staging, FailuresRemoveWhatWasStaged) {
    struct Case {
        const char *what;
        int extract;
        std::function<void(Staging *)> arrange;
        const char *log;
    } cases[] = {
        {"the manifest cannot be written", 0, [](Staging *t) { MakeDirs(t->V("checksum.vexo")); },
         "Failed to write checksum of /volume1/VexoUpgrade.tar.gz under /volume1"},
        {"not an xz archive", 1, [](Staging *t) { WriteFile(t->P("hda1.tgz"), "not xz data"); },
         "UPDTExecute(/usr/bin/xz -cd '/tmp/upd@te/hda1.tgz' > '/volume1/VexoUpgrade.tar') fail."},
        {"the move fails", 0,
         [](Staging *t) {
             t->UseDirs(kPackage, "/volume1/gone");
             rmdir("/volume1/gone");
         },
         "UPDTExecute(/bin/mv -f '/tmp/upd@te/hda1.tgz' '/volume1/gone/VexoUpgrade.tar.gz') fail."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vexotest::RemoveTree(kPackage);
        VolumeOf(64 << 10);
        UseDirs(kPackage, "/volume1");
        RootArchive(64 << 10);
        Extras();
        c.arrange(this);
        bool volumeExists = FileExists(volume_);
        if (volumeExists) {
            WriteFile(V("VexoUpgradeIndexdb.txz"), "left by an earlier staging");
        }
        vexotest::ClearSyslog();
        PatchVersionInfo patch = Sizes(0, 0, 0, 0);
        EXPECT_EQ(MoveOrExtractPackage(&patch, c.extract), -1);
        EXPECT_TRUE(Logged(c.log)) << vexotest::SyslogDump();
        for (const char *gone : {"VexoUpgrade.tar", "VexoUpgrade.tar.gz", "VexoUpgradeIndexdb.txz",
                                 "VexoUpgradePackages"}) {
            EXPECT_FALSE(FileExists(V(gone))) << gone;
        }
        EXPECT_TRUE(FileExists(P("packages/app.vpk")));  // nothing after the archive ran
    }
}

// A decompressor or staging child that dies leaves no partial archive behind.
TEST_F(Staging, KilledChildRemovesThePartialArchive) {
    for (bool killStagingChild : {false, true}) {
        SCOPED_TRACE(killStagingChild ? "staging child killed" : "xz killed");
        vexotest::RemoveTree(kPackage);
        UseDirs(kPackage, "/volume1");
        RootArchive(8 << 20);
        std::string archive = ReadFile(P("hda1.tgz"));
        unlink(P("hda1.tgz").c_str());
        ASSERT_EQ(mkfifo(P("hda1.tgz").c_str(), 0600), 0);
        bool killed = false;
        std::thread feeder([&] {
            Feeder f(P("hda1.tgz"));
            if (!f.Write(archive.substr(0, archive.size() / 2)) ||
                StableSize(V("VexoUpgrade.tar")) <= 0) {
                return;
            }
            std::vector<pid_t> victims =
                killStagingChild ? Children() : Processes(std::string("/usr/bin/xz\0-cd", 15));
            for (pid_t pid : victims) {
                killed = kill(pid, SIGKILL) == 0 || killed;
            }
        });
        PatchVersionInfo patch = Sizes(0, 0, 0, 0);
        EXPECT_EQ(MoveOrExtractPackage(&patch, 1), -1);
        feeder.join();
        EXPECT_TRUE(killed);
        EXPECT_FALSE(FileExists(V("VexoUpgrade.tar")));
        EXPECT_FALSE(FileExists(V("checksum.vexo")));
        // The orphaned decompressor of a killed staging child must not hold us up.
        for (pid_t pid : Processes(std::string("/usr/bin/xz\0-cd", 15))) {
            kill(pid, SIGKILL);
        }
    }
}

// Lines of the progress trace (every record written to the progress file, see
// sim/preload/progress_trace.c) once it has more than `known`; empty after a minute.
std::vector<std::string> TraceAfter(size_t known) {
    std::vector<std::string> lines;
    Eventually(
        [&] {
            lines.clear();
            std::istringstream in(ReadFile(kTrace));
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line);
            }
            return lines.size() > known;
        },
        std::chrono::seconds(60));
    return lines;
}

long long SizeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// While the child decompresses, the parent writes 'C' with 70 % of the share extracted at each
// poll (a stat of the staged archive, then the record). The decompressor gets half of the
// archive and then waits: a record whose poll came after one look at the staged archive and
// before another that finds the same size must show that size's share.
TEST_F(Staging, ProgressWhileExtracting) {
    RootArchive(8 << 20);
    std::string archive = ReadFile(P("hda1.tgz"));
    unlink(P("hda1.tgz").c_str());
    ASSERT_EQ(mkfifo(P("hda1.tgz").c_str(), 0600), 0);
    WriteFile(kTrace, "");
    const long long extractKiB = static_cast<long long>(tar_.size()) / 1024;
    std::string seen, expected;
    std::thread feeder([&] {
        Feeder f(P("hda1.tgz"));
        size_t fed = archive.size() / 2;
        const size_t step = archive.size() / 16;
        if (!f.Write(archive.substr(0, fed))) {
            return;
        }
        for (int tries = 0; tries < 60 && seen.empty(); ++tries) {
            long long size = SizeOf(V("VexoUpgrade.tar"));
            size_t known = TraceAfter(0).size();
            // The record after the next one was polled after the size was looked at.
            std::vector<std::string> trace = TraceAfter(known + 1);
            if (trace.size() < known + 2) {
                break;  // no poll for a minute
            }
            long long percent = size / 1024 * 100 / extractKiB;
            if (static_cast<int>(0.7 * percent) > 0 && SizeOf(V("VexoUpgrade.tar")) == size) {
                seen = trace[known + 1];
                expected = "C:" + std::to_string(static_cast<int>(0.7 * percent)) + ":      ";
            } else if (static_cast<int>(0.7 * percent) == 0 && fed + step < archive.size()) {
                // A share that rounds to 0 % shows nothing. The threaded decompressor may be
                // left holding what it decoded while it waits for input (it writes it out when
                // it reads again): give it more.
                if (!f.Write(archive.substr(fed, step))) {
                    return;
                }
                fed += step;
            }
        }
        // The decompressor, waiting for the rest, works the archive's blocks on every core
        // with bounded memory.
        std::vector<pid_t> xz = Processes(std::string("/usr/bin/xz\0-cd", 15));
        EXPECT_EQ(xz.size(), 1u);
        for (pid_t pid : xz) {
            std::string proc = "/proc/" + std::to_string(pid);
            std::string env = "\n";
            env += ReadFile(proc + "/environ");
            std::replace(env.begin(), env.end(), '\0', '\n');
            EXPECT_NE(env.find("\nXZ_OPT=-T0 --memlimit-mt-decompress=256MiB\n"),
                      std::string::npos);
            if (sysconf(_SC_NPROCESSORS_ONLN) > 1) {
                EXPECT_EQ(ReadFile(proc + "/status").find("Threads:\t1\n"), std::string::npos)
                    << "single-threaded";
            }
        }
        f.Write(archive.substr(fed));
    });
    PatchVersionInfo patch = Sizes(extractKiB, 0, 0, 0);
    EXPECT_EQ(MoveOrExtractPackage(&patch, 1), 0);
    feeder.join();
    EXPECT_FALSE(seen.empty()) << "no record while the decompressor waited";
    EXPECT_EQ(seen, expected);
    EXPECT_NE(seen, "C:0:      ");
    EXPECT_EQ(ReadFile(kProgress), "C:70:      ");
    std::vector<std::string> trace = TraceAfter(0);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), "C:70:      ");
    EXPECT_TRUE(ReadFile(V("VexoUpgrade.tar")) == tar_);
}

// Names of the update directory and the volume reach shell command lines only quoted.
TEST_F(Staging, PathsAreNotShellText) {
    for (const char *dir : {"/tmp/x;touch /tmp/pwned;y", "/tmp/$(touch /tmp/pwned)",
                            "/tmp/`touch /tmp/pwned`", "/tmp/it's;touch /tmp/pwned;'"}) {
        SCOPED_TRACE(dir);
        UseDirs(dir, "/volume1/$(touch /tmp/pwned)");
        RootArchive(64 << 10);
        Extras();
        PatchVersionInfo patch = Sizes(0, 0, 0, 0);
        EXPECT_EQ(MoveOrExtractPackage(&patch, 1), 0);
        EXPECT_TRUE(ReadFile(V("VexoUpgrade.tar")) == tar_);
        EXPECT_FALSE(FileExists(V("VexoUpgrade.tar.gz")));
        ExpectExtrasStaged();
        MakeDirs(P("sas_fw_upgrade_tool"));
        WriteFile(P("sas_fw_upgrade_tool/new.bin"), "newer tool");
        CopyToolFolder();
        EXPECT_EQ(ReadFile(V("sas_fw_upgrade_tool/new.bin")), "newer tool");
        RemoveStagedFiles();
        EXPECT_FALSE(FileExists(V("VexoUpgrade.tar")));
        EXPECT_FALSE(FileExists("/tmp/pwned"));
        vexotest::RemoveTree(volume_);
    }
}

TEST_F(Staging, RemoveStagedFilesKeepsTheManifest) {
    for (const char *folder : {"VexoUpgradePackages", "sas_fw_upgrade_tool"}) {
        MakeDirs(V(folder) + "/sub");
        WriteFile(V(folder) + "/sub/file", "x");
    }
    for (const char *file : {"VexoUpgrade.tar.gz", "VexoUpgradeIndexdb.txz",
                             "VexoUpgradeVexohdpackImg.txz", "checksum.vexo", "unrelated"}) {
        WriteFile(V(file), "x");
    }
    ASSERT_EQ(symlink("/etc.defaults/VERSION", V("VexoUpgrade.tar").c_str()), 0);
    RemoveStagedFiles();
    struct stat st;
    EXPECT_NE(lstat(V("VexoUpgrade.tar").c_str(), &st), 0);
    EXPECT_TRUE(FileExists("/etc.defaults/VERSION"));
    for (const char *gone : {"VexoUpgrade.tar.gz", "VexoUpgradePackages", "VexoUpgradeIndexdb.txz",
                             "VexoUpgradeVexohdpackImg.txz", "sas_fw_upgrade_tool"}) {
        EXPECT_FALSE(FileExists(V(gone))) << gone;
    }
    EXPECT_TRUE(FileExists(V("checksum.vexo")));
    EXPECT_TRUE(FileExists(V("unrelated")));

    ASSERT_EQ(symlink("/nonexistent", V("VexoUpgradeIndexdb.txz").c_str()), 0);
    RemoveStagedFiles();
    EXPECT_NE(lstat(V("VexoUpgradeIndexdb.txz").c_str(), &st), 0);
}

TEST_F(Staging, CopyToolFolderReplacesTheVolumesFolder) {
    MakeDirs(V("sas_fw_upgrade_tool"));
    WriteFile(V("sas_fw_upgrade_tool/old.bin"), "old tool");
    CopyToolFolder();  // nothing in the package: the volume's folder stays
    EXPECT_EQ(ReadFile(V("sas_fw_upgrade_tool/old.bin")), "old tool");

    MakeDirs(P("sas_fw_upgrade_tool/sub"));
    WriteFile(P("sas_fw_upgrade_tool/sub/new.bin"), "new tool");
    CopyToolFolder();
    EXPECT_EQ(ReadFile(V("sas_fw_upgrade_tool/sub/new.bin")), "new tool");
    EXPECT_FALSE(FileExists(V("sas_fw_upgrade_tool/old.bin")));
    EXPECT_FALSE(FileExists(V("sas_fw_upgrade_tool/sas_fw_upgrade_tool")));
    EXPECT_TRUE(FileExists(P("sas_fw_upgrade_tool/sub/new.bin")));  // copied, not moved

    // A volume that cannot take it: logged, nothing else.
    std::snprintf(gUpdater.volumePath, sizeof gUpdater.volumePath, "%s", "/volume1/gone");
    CopyToolFolder();
    EXPECT_TRUE(
        Logged("/bin/cp -rf '/tmp/upd@te/sas_fw_upgrade_tool' "
               "'/volume1/gone/sas_fw_upgrade_tool' fail."));
}
