// The run's /dev, its kernel entries (/proc/sys/kernel) and the profile's /proc files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/run/runner.h"

namespace appliance_run {

// The same device numbers as on any Linux system; the host's /dev stays out of the run.
void PopulateDev(const std::string &dev) {
    MountTmpfs(dev, MS_NOSUID, "mode=755");
    struct Node {
        const char *name;
        unsigned maj, min;
        mode_t mode;
    };
    static const Node kNodes[] = {
        {"null", 1, 3, 0666},
        {"zero", 1, 5, 0666},
        {"full", 1, 7, 0666},
        {"random", 1, 8, 0666},
        {"urandom", 1, 9, 0666},
        {"tty", 5, 0, 0666},
        {"loop-control", 10, 237, 0600},
    };
    for (const auto &n : kNodes) {
        std::string p = dev + "/" + n.name;
        if (mknod(p.c_str(), S_IFCHR | n.mode, makedev(n.maj, n.min)) != 0) {
            Die(p.c_str());
        }
        chmod(p.c_str(), n.mode);
    }
    for (unsigned i = 0; i < 8; ++i) {
        std::string p = dev + "/loop" + std::to_string(i);
        Check(mknod(p.c_str(), S_IFBLK | 0660, makedev(7, i)), p.c_str());
    }
    Check(symlink("/proc/self/fd", (dev + "/fd").c_str()), "dev/fd");
    Check(symlink("/proc/self/fd/0", (dev + "/stdin").c_str()), "dev/stdin");
    Check(symlink("/proc/self/fd/1", (dev + "/stdout").c_str()), "dev/stdout");
    Check(symlink("/proc/self/fd/2", (dev + "/stderr").c_str()), "dev/stderr");
    Check(symlink("pts/ptmx", (dev + "/ptmx").c_str()), "dev/ptmx");
    MakeDirs(dev + "/pts");
    Mount("/dev/pts", dev + "/pts", nullptr, MS_BIND, nullptr, "a bind of the host's /dev/pts");
    MakeDirs(dev + "/shm");
    MountTmpfs(dev + "/shm", MS_NOSUID | MS_NODEV, "mode=1777");
}

// A tmpfs over the kernel's table, holding the profile's appliance entries and bind mounts of
// every real entry so that the host's programs keep what they read there.
void PopulateKernelEntries(const Profile &profile) {
    std::string kdir = std::string(kRoot) + "/proc/sys/kernel";
    std::vector<std::pair<std::string, bool>> real;
    if (DIR *d = opendir("/proc/sys/kernel")) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                real.emplace_back(n, e->d_type == DT_DIR);
            }
        }
        closedir(d);
    }
    Mount("tmpfs", kdir, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=555",
          "a tmpfs over /proc/sys/kernel");
    for (const auto &[name, isDir] : real) {
        std::string target = kdir + "/" + name;
        if (isDir) {
            mkdir(target.c_str(), 0555);
        } else {
            TouchFile(target);
        }
        std::string src = "/proc/sys/kernel/" + name;
        mount(src.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
    }
    std::string copies = std::string(kBase) + "/kernel";
    MakeDirs(copies);
    for (const auto &entry : profile.kernelEntries) {
        std::string copy = copies + "/" + entry.name;
        int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, entry.value.data(), entry.value.size()) !=
                          static_cast<ssize_t>(entry.value.size())) {
            Die(copy.c_str());
        }
        close(fd);
        std::string target = kdir + "/" + entry.name;
        TouchFile(target);
        Mount(copy.c_str(), target, nullptr, MS_BIND, nullptr,
              "a file bound over /proc/sys/kernel/" + entry.name);
    }
}

// The profile's "proc/" files laid over the run's own process file system at the same names
// (e.g. "proc/cpuinfo" over "/proc/cpuinfo"): the host's kernel describes the host, not the
// simulated unit. Each is a writable copy in the run's scratch space, so a test can change it.
void OverlayProcFiles(const Profile &profile) {
    std::map<std::string, std::string> files;  // name -> source; a profile's own win
    for (const auto &from : profile.procDirs) {
        DIR *d = opendir(from.c_str());
        if (d == nullptr) {
            continue;
        }
        while (dirent *e = readdir(d)) {
            if (e->d_type == DT_REG) {
                files[e->d_name] = from + "/" + e->d_name;
            }
        }
        closedir(d);
    }
    if (files.empty()) {
        return;
    }
    std::string copies = std::string(kBase) + "/proc";
    MakeDirs(copies);
    for (const auto &[name, source] : files) {
        std::string copy = copies + "/" + name;
        if (RunWait({"/bin/cp", source, copy}) != 0) {
            Die(copy.c_str());
        }
        Mount(copy.c_str(), std::string(kRoot) + "/proc/" + name, nullptr, MS_BIND, nullptr,
              "a file bound over /proc/" + name);
    }
}

}  // namespace appliance_run
