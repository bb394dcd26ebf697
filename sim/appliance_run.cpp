// appliance-run: runs a command inside a simulated appliance.
//
// The command sees the host's programs and libraries through an overlay of the host root, with
// the profile's files on top, and its own private /tmp, /run, /dev, volumes and kernel entries
// ("/proc/sys/kernel/vexo_*"). It runs as root in private mount, IPC and PID namespaces, so
// nothing it mounts, writes or locks reaches the host, and everything goes away with the run:
// the namespaces die with their last process and all scratch space is a tmpfs inside them.
//
//   appliance-run [--profile NAME|DIR] [--keep DIR] [--bind PATH]... [--] COMMAND [ARG]...
//
// With a pair profile (sim/profile.h) two such appliances start, each also in a network
// namespace of its own, joined by a veth link that only ever exists inside those namespaces.
// The command runs in the first; the second serves it until the command ends. --keep then keeps
// each member in DIR/<member>.
//
// Messages sent to "/dev/log" inside are appended, one datagram a line, to "/sandbox/syslog"
// (seen from inside) and, with --keep, copied to DIR/syslog together with the appliance's
// changed files (DIR/root, DIR/tmp, DIR/run, DIR/<volume>...). The exit status is the command's
// (128 + signal when it was killed).
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "sim/profile.h"
#include "sim/sas_topology.h"

namespace {

// Scratch space of the run. /mnt is a directory every Debian root has; the tmpfs mounted on it
// lives only in the run's mount namespace.
constexpr const char *kBase = "/mnt";
constexpr const char *kRoot = "/mnt/root";

[[noreturn]] void Die(const char *what) {
    std::fprintf(stderr, "appliance-run: %s: %s\n", what, std::strerror(errno));
    _exit(125);
}

void Check(int rc, const char *what) {
    if (rc != 0) {
        Die(what);
    }
}

// Where the kernel refuses a mount, says what it refused in plain words (`refused`: "an overlay
// over the host root", ...): kernels differ in what they let a sandbox stack, and "Invalid
// argument" alone does not tell which stacking a machine lacks.
[[noreturn]] void Refused(const std::string &refused, const std::string &dst) {
    std::fprintf(stderr, "appliance-run: the kernel refuses %s (mount %s: %s)\n", refused.c_str(),
                 dst.c_str(), std::strerror(errno));
    _exit(125);
}

void Mount(const char *src, const std::string &dst, const char *type, unsigned long flags,
           const char *data, const std::string &refused) {
    if (mount(src, dst.c_str(), type, flags, data) != 0) {
        Refused(refused, dst);
    }
}

// A tmpfs of the run's own at `dst`.
void MountTmpfs(const std::string &dst, unsigned long flags, const char *data) {
    Mount("tmpfs", dst, "tmpfs", flags, data, "a tmpfs at " + dst);
}

// `from` seen read-only at `to`: what a run does there never reaches `from`.
void BindReadOnly(const std::string &from, const std::string &to, unsigned long flags = 0) {
    Mount(from.c_str(), to, nullptr, MS_BIND | flags, nullptr, "a bind of " + from);
    Mount(nullptr, to, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr,
          "a read-only bind of " + from);
}

// The file system type of the mount that holds `path` (the last, longest match).
std::string FsTypeOf(const std::string &path) {
    std::ifstream in("/proc/self/mounts");
    std::string dev, dir, type, rest, best, bestType = "unknown";
    while (in >> dev >> dir >> type && std::getline(in, rest)) {
        bool covers = dir == "/" || path == dir || path.rfind(dir + "/", 0) == 0;
        if (covers && dir.size() >= best.size()) {
            best = dir;
            bestType = type;
        }
    }
    return bestType;
}

// Makes `path` and its missing parents; those it made are added to `made` when given.
void MakeDirs(const std::string &path, mode_t mode = 0755,
              std::vector<std::string> *made = nullptr) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (cur.empty()) {
            continue;
        }
        if (mkdir(cur.c_str(), mode) == 0) {
            if (made != nullptr) {
                made->push_back(cur);
            }
        } else if (errno != EEXIST) {
            std::string what = "mkdir " + cur;
            Die(what.c_str());
        }
    }
}

void TouchFile(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::string what = "create " + path;
        Die(what.c_str());
    }
    close(fd);
}

int RunWait(std::vector<std::string> argv, const std::string &input = "") {
    pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        if (!input.empty()) {
            int in = open(input.c_str(), O_RDONLY);
            if (in < 0 || dup2(in, 0) < 0) {
                _exit(127);
            }
        }
        std::vector<char *> args;
        for (auto &a : argv) {
            args.push_back(a.data());
        }
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Copies a tree with cp so that modes, owners, links and special files come along.
void CopyTree(const std::string &from, const std::string &to) {
    MakeDirs(to);
    RunWait({"/bin/cp", "-a", from + "/.", to});
}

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

// The profile's disks: a sparse image in the run's scratch tmpfs with a DOS partition table,
// behind loop devices that detach themselves once the run's last user is gone (process 1 holds
// them open until it exits). The kernel here does not scan partition tables, so each partition
// is a loop device of its own over its slice of the image; all of them share the image file's
// page cache, so what one writes the others read.
std::vector<int> gLoopFds;

// One call sets a loop device up where the kernel has it (5.8 on); older kernels take the file
// and its settings in two.
int ConfigureLoop(int fd, const loop_config &cfg) {
    if (ioctl(fd, LOOP_CONFIGURE, &cfg) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOTTY) {
        return -1;
    }
    if (ioctl(fd, LOOP_SET_FD, cfg.fd) != 0) {
        return -1;
    }
    loop_info64 info = cfg.info;
    if (ioctl(fd, LOOP_SET_STATUS64, &info) != 0) {
        int err = errno;
        ioctl(fd, LOOP_CLR_FD, 0);
        errno = err;
        return -1;
    }
    return 0;
}

// Attaches `bytes` of `image` from `offset` on (0: to its end) to a free loop device; returns
// its device number.
dev_t AttachLoop(const std::string &image, unsigned long long offset, unsigned long long bytes) {
    int img = open(image.c_str(), O_RDWR | O_CLOEXEC);
    int ctl = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (img < 0 || ctl < 0) {
        Die("loop device setup");
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        int n = ioctl(ctl, LOOP_CTL_GET_FREE);
        if (n < 0) {
            Die("LOOP_CTL_GET_FREE");
        }
        std::string dev = "/dev/loop" + std::to_string(n);
        int fd = open(dev.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // the node may not be there yet; make our own in the scratch space
            std::string own = std::string(kBase) + "/loop" + std::to_string(n);
            mknod(own.c_str(), S_IFBLK | 0600, makedev(7, n));
            fd = open(own.c_str(), O_RDWR | O_CLOEXEC);
        }
        if (fd < 0) {
            Die(dev.c_str());
        }
        loop_config cfg{};
        cfg.fd = static_cast<unsigned>(img);
        cfg.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        cfg.info.lo_offset = offset;
        cfg.info.lo_sizelimit = bytes;
        if (ConfigureLoop(fd, cfg) == 0) {
            // The read-only flag of a block device outlives the loop set-up: a run that set it
            // (blockdev --setro) would otherwise leave it to the next run that gets this loop.
            int readWrite = 0;
            ioctl(fd, BLKROSET, &readWrite);
            close(img);
            close(ctl);
            gLoopFds.push_back(fd);
            return makedev(7, n);
        }
        close(fd);
        if (errno != EBUSY) {
            Refused("a loop device over a file of the run", dev);
        }
    }
    Die("no free loop device");
}

void MakeNode(const std::string &path, dev_t dev) {
    MakeDirs(path.substr(0, path.rfind('/')));
    unlink(path.c_str());
    if (mknod(path.c_str(), S_IFBLK | 0660, dev) != 0) {
        Die(path.c_str());
    }
}

void SetupDisks(const Profile &profile, const std::string &R) {
    std::string dir = std::string(kBase) + "/disks";
    MakeDirs(dir);
    std::vector<std::pair<std::string, std::vector<dev_t>>> devices;  // disk, [whole, parts...]
    for (const auto &disk : profile.disks) {
        std::string image = dir + "/" + disk.name + ".img";
        int fd = open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ftruncate(fd, static_cast<off_t>(disk.bytes)) != 0) {
            Die(image.c_str());
        }
        close(fd);
        if (!disk.partitions.empty()) {
            std::string script = dir + "/" + disk.name + ".sfdisk";
            std::ofstream out(script);
            out << "label: dos\n";
            for (const auto &p : disk.partitions) {
                char line[128];
                std::snprintf(line, sizeof line, "start=%llu, size=%llu, type=%x\n", p.start,
                              p.sectors, p.type);
                out << line;
            }
            out.close();
            if (RunWait({"/sbin/sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", image},
                        script) != 0) {
                std::fprintf(stderr, "appliance-run: bad partition table for disk %s\n",
                             disk.name.c_str());
                _exit(125);
            }
        }
        std::vector<dev_t> devs{AttachLoop(image, 0, 0)};
        MakeNode(R + "/dev/" + disk.name, devs[0]);
        for (const auto &p : disk.partitions) {
            dev_t dev = AttachLoop(image, p.start * 512, p.sectors * 512);
            devs.push_back(dev);
            std::string node = R + "/dev/" + disk.name + std::to_string(p.number);
            MakeNode(node, dev);
            if (p.fsType.empty() || (p.type == 0x05 || p.type == 0x0f || p.type == 0x85)) {
                continue;
            }
            std::vector<std::string> mkfs;
            if (p.fsType == "vfat") {
                mkfs = {"/sbin/mkfs.vfat", node};
            } else {
                mkfs = {"/sbin/mke2fs",
                        "-q",
                        "-F",
                        "-t",
                        p.fsType,
                        "-E",
                        "lazy_itable_init=1,lazy_journal_init=1"};
                if (!p.content.empty()) {
                    mkfs.insert(mkfs.end(), {"-d", p.content});
                }
                mkfs.push_back(node);
            }
            if (RunWait(mkfs) != 0) {
                std::fprintf(stderr, "appliance-run: cannot format %s as %s\n", node.c_str(),
                             p.fsType.c_str());
                _exit(125);
            }
        }
        devices.emplace_back(disk.name, devs);
    }
    for (const auto &node : profile.nodes) {
        bool made = false;
        for (const auto &[name, devs] : devices) {
            if (name == node.disk && node.partition >= 0 &&
                static_cast<size_t>(node.partition) < devs.size()) {
                MakeNode(R + node.path, devs[node.partition]);
                made = true;
            }
        }
        if (!made) {
            std::fprintf(stderr, "appliance-run: node %s names no disk or partition\n",
                         node.path.c_str());
            _exit(125);
        }
    }
}

// The platform's own tools that this machine lacks or has in another form, built with the
// project, replace the host's at the paths where the product runs them.
void InstallStandIn(const std::string &R, const std::string &from, const std::string &path) {
    if (access(from.c_str(), X_OK) != 0) {
        return;
    }
    std::string target = R + path;
    struct stat st;
    if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // a link (e.g. to the host's multi-call kmod) would lead the mount out of the run's
        // root: put a plain file of the run in its place
        unlink(target.c_str());
    }
    if (access(target.c_str(), F_OK) != 0) {
        MakeDirs(target.substr(0, target.rfind('/')));
        TouchFile(target);
    }
    // Read-only: the files are the project's own, shared by every run at once; a run that
    // wants another tool at that path mounts its own file over it.
    BindReadOnly(from, target);
}

void InstallStandIns(const std::string &R, const Profile &profile) {
    static const struct {
        const char *path;
        const char *dir;
        const char *program;
    } kStandIns[] = {
        {"/sbin/sfdisk", VEXO_TOOLS_DIR, "sfdisk"},
        {"/usr/bin/cksum", VEXO_TOOLS_DIR, "cksum"},
        // the host's module tools would really load and unload kernel modules
        {"/sbin/insmod", VEXO_STANDINS_DIR, "scripted_tool.sh"},
        {"/sbin/rmmod", VEXO_STANDINS_DIR, "scripted_tool.sh"},
    };
    for (const auto &s : kStandIns) {
        InstallStandIn(R, std::string(s.dir) + "/" + s.program, s.path);
    }
    // the profile's own, e.g. the tools of another component the product runs
    for (const auto &s : profile.standIns) {
        if (!s.copy) {
            InstallStandIn(R, s.program, s.path);
            continue;
        }
        // a copy of the run's own, so that a test may replace or remove it
        std::string target = R + s.path;
        MakeDirs(target.substr(0, target.rfind('/')));
        unlink(target.c_str());
        RunWait({"/bin/cp", s.program, target});
        chmod(target.c_str(), 0755);
    }
}

// The appliance kernel's sysfs. Everything of the host's is seen read-only, from a sysfs of the
// run's own mounted read-only, so that nothing a run does reaches the host's devices. Three
// folders are the run's, each a tmpfs (never an overlay: kernels refuse sysfs as an overlay's
// layer):
// - /sys/block lists the profile's disks only (none of the host's);
// - /sys/devices holds a read-only bind of each of the host's device trees, beside the
//   profile's device folders and whatever a test lays there;
// - /sys/class holds each of the host's classes as a folder of the run, whose entries are the
//   host's links recreated (they resolve into the run's /sys/devices as on the host), beside
//   the profile's classes and entries.
// A profile folder that goes into one of the host's device trees opens it: the bind of that
// tree is replaced by a folder of the run holding binds of its entries, down to where the
// profile's own folders begin.
constexpr const char *kHostSys = "/mnt/hostsys";

// Shows the host's sysfs entry `host` at `run` in the run's tmpfs: a link as the same link,
// a folder or file as a read-only bind.
void ShowHostEntry(const std::string &host, const std::string &run) {
    struct stat st;
    if (lstat(host.c_str(), &st) != 0) {
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t len = readlink(host.c_str(), target, sizeof target - 1);
        if (len > 0) {
            target[len] = '\0';
            Check(symlink(target, run.c_str()), run.c_str());
        }
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        Check(mkdir(run.c_str(), 0755), run.c_str());
    } else {
        TouchFile(run);
    }
    BindReadOnly(host, run);
}

std::vector<std::string> Entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.push_back(n);
            }
        }
        closedir(d);
    }
    return names;
}

bool IsDir(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A path is a bind of the host's when it is a mount point: another device than its folder's.
bool IsMountPoint(const std::string &path) {
    struct stat st, parent;
    return lstat(path.c_str(), &st) == 0 &&
           lstat(path.substr(0, path.rfind('/')).c_str(), &parent) == 0 &&
           st.st_dev != parent.st_dev;
}

// Opens every host tree under `run` that the profile's folder `from` lays files into (see
// above), so that copying `from` over `run` then only writes the run's tmpfs.
void OpenHostTrees(const std::string &from, const std::string &run, const std::string &host) {
    for (const auto &name : Entries(from)) {
        std::string f = from + "/" + name, r = run + "/" + name, h = host + "/" + name;
        if (IsMountPoint(r)) {
            Check(umount2(r.c_str(), MNT_DETACH), r.c_str());
            if (IsDir(f) && IsDir(h)) {
                for (const auto &entry : Entries(h)) {
                    ShowHostEntry(h + "/" + entry, r + "/" + entry);
                }
            } else {
                // the profile's file or folder takes the place of the host's
                Check(IsDir(r) ? rmdir(r.c_str()) : unlink(r.c_str()), r.c_str());
            }
        }
        if (IsDir(f) && IsDir(r)) {
            OpenHostTrees(f, r, h);
        }
    }
}

void LaySysfs(const Profile &profile, const std::string &R) {
    MakeDirs(kHostSys);
    Mount("sysfs", kHostSys, "sysfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr,
          "a sysfs of the run's own");
    BindReadOnly(kHostSys, R + "/sys");
    MountTmpfs(R + "/sys/block", MS_NOSUID | MS_NODEV, "mode=755");
    MountTmpfs(R + "/sys/devices", MS_NOSUID | MS_NODEV, "mode=755");
    MountTmpfs(R + "/sys/class", MS_NOSUID | MS_NODEV, "mode=755");
    for (const auto &name : Entries(std::string(kHostSys) + "/devices")) {
        ShowHostEntry(std::string(kHostSys) + "/devices/" + name, R + "/sys/devices/" + name);
    }
    for (const auto &cls : Entries(std::string(kHostSys) + "/class")) {
        std::string host = std::string(kHostSys) + "/class/" + cls;
        std::string run = R + "/sys/class/" + cls;
        Check(mkdir(run.c_str(), 0755), run.c_str());
        for (const auto &entry : Entries(host)) {
            ShowHostEntry(host + "/" + entry, run + "/" + entry);
        }
    }
    for (const auto &dir : profile.sysDirs) {
        for (const char *d : {"block", "devices", "class"}) {
            std::string from = dir + "/" + d;
            if (access(from.c_str(), F_OK) == 0) {
                OpenHostTrees(from, R + "/sys/" + d, std::string(kHostSys) + "/" + d);
                CopyTree(from, R + "/sys/" + d);
            }
        }
    }
}

// The device-simulation layer (hardware this machine lacks, answered below the product's own
// calls) is loaded into every process of the run through the run's /etc/ld.so.preload.
void InstallPreload(const std::string &R) {
    std::string lib = std::string(VEXO_SIM_DIR) + "/libvexosim.so";
    if (access(lib.c_str(), R_OK) != 0) {
        return;
    }
    std::string preload = R + "/etc/ld.so.preload";
    FILE *fp = std::fopen(preload.c_str(), "w");
    if (fp == nullptr) {
        Die(preload.c_str());
    }
    std::fprintf(fp, "%s\n", lib.c_str());
    std::fclose(fp);
    // Sanitized test programs then load after the layer; tell the sanitizer that is intended.
    const char *old = getenv("ASAN_OPTIONS");
    std::string opts = "verify_asan_link_order=0";
    if (old != nullptr && *old != '\0') {
        opts = std::string(old) + ":" + opts;
    }
    setenv("ASAN_OPTIONS", opts.c_str(), 1);
}

volatile sig_atomic_t gStop = 0;
void OnStop(int) {
    gStop = 1;
}

// The system log daemon of the run: every datagram becomes one line of the capture file.
pid_t StartSyslog(const std::string &socketPath, const std::string &capture) {
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        Die("socket");
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    Check(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), "bind /dev/log");
    chmod(socketPath.c_str(), 0666);
    int out = open(capture.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) {
        Die("syslog capture");
    }
    pid_t pid = fork();
    if (pid < 0) {
        Die("fork");
    }
    if (pid > 0) {
        close(sock);
        close(out);
        return pid;
    }
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigaction(SIGTERM, &sa, nullptr);  // no SA_RESTART: recv returns to look at gStop
    char buf[65536];
    for (;;) {
        ssize_t n = recv(sock, buf, sizeof buf - 1, gStop ? MSG_DONTWAIT : 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;  // EAGAIN once stopping: the queue is drained
        }
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\0')) {
            --n;
        }
        buf[n++] = '\n';
        if (write(out, buf, n) < 0) {
            break;
        }
    }
    _exit(0);
}

// A pair member's end of the link: the interface the runner moved into its namespace.
constexpr const char *kLinkInterface = "ha0";
constexpr const char *kIpTool = "/sbin/ip";

struct Options {
    std::string profile = "default";
    std::string address;  // a pair member's address on the link, "A.B.C.D/PREFIX"
    std::string keep;
    std::vector<std::string> binds;
    std::vector<std::string> command;
};

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: appliance-run [--profile NAME|DIR] [--keep DIR] [--bind PATH]... [--] "
                 "COMMAND [ARG]...\n");
    std::exit(125);
}

Options ParseOptions(int argc, char **argv) {
    Options o;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
            }
            return argv[++i];
        };
        if (a == "--") {
            ++i;
            break;
        } else if (a == "--profile") {
            o.profile = next();
        } else if (a == "--keep") {
            o.keep = next();
        } else if (a == "--bind") {
            o.binds.push_back(next());
        } else if (a.rfind("--", 0) == 0) {
            Usage();
        } else {
            break;
        }
    }
    for (; i < argc; ++i) {
        o.command.push_back(argv[i]);
    }
    if (o.command.empty()) {
        Usage();
    }
    return o;
}

std::string AbsolutePath(const std::string &p) {
    char *r = realpath(p.c_str(), nullptr);
    if (r == nullptr) {
        return p;
    }
    std::string s = r;
    free(r);
    return s;
}

// Process 1 of the run: builds the appliance, starts the log daemon and the command, reaps
// orphans, and when the command ends keeps what was asked and exits with its status.
[[noreturn]] void RunAppliance(const Options &o, const Profile &profile, const SasTopology &sas,
                               const std::string &cwd) {
    MountTmpfs(kBase, MS_NOSUID, "mode=755");
    for (const char *d : {"lower", "upper", "work", "root", "sandbox"}) {
        MakeDirs(std::string(kBase) + "/" + d);
    }
    std::string lower = std::string(kBase) + "/lower";
    for (const auto &dir : profile.rootDirs) {
        CopyTree(dir, lower);
    }
    std::string opts =
        "lowerdir=" + lower + ":/,upperdir=" + kBase + "/upper,workdir=" + kBase + "/work";
    // The host root is the overlay's lower layer: a kernel refuses it where the root is itself
    // an overlay too deep or a file system overlays cannot stack on (sysfs, procfs, ...).
    Mount("overlay", kRoot, "overlay", 0, opts.c_str(),
          "an overlay over the host root (a " + FsTypeOf("/") + " file system)");

    const std::string R = kRoot;
    Mount("proc", R + "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr,
          "a proc file system of the run's own");
    PopulateKernelEntries(profile);
    OverlayProcFiles(profile);
    LaySysfs(profile, R);
    PopulateDev(R + "/dev");
    SetupDisks(profile, R);
    if (!profile.sasConf.empty()) {
        // the kernel's SAS transport view of the profile's hardware, and its simulated devices
        std::string err;
        if (!BuildSasTree(sas, R, "/sys", std::string(kBase) + "/sandbox/sas", &err)) {
            std::fprintf(stderr, "appliance-run: SAS hardware: %s\n", err.c_str());
            _exit(125);
        }
    }
    InstallStandIns(R, profile);
    InstallPreload(R);
    MountTmpfs(R + "/tmp", MS_NOSUID | MS_NODEV, "mode=1777");
    MountTmpfs(R + "/run", MS_NOSUID | MS_NODEV, "mode=755");
    MakeDirs(R + "/run/lock");  // /var/lock points here
    chmod((R + "/run/lock").c_str(), 01777);
    for (const auto &dir : profile.runDirs) {
        CopyTree(dir, R + "/run");  // run-time state the appliance starts with
    }
    for (const auto &dir : profile.tmpDirs) {
        CopyTree(dir, R + "/tmp");
    }
    chmod((R + "/tmp").c_str(), 01777);  // the copy gave it the mode of the profile's folder
    if (!o.address.empty()) {
        for (std::vector<std::string> cmd : {
                 std::vector<std::string>{kIpTool, "addr", "add", o.address, "dev", kLinkInterface},
                 std::vector<std::string>{kIpTool, "link", "set", kLinkInterface, "up"},
                 std::vector<std::string>{kIpTool, "link", "set", "lo", "up"},
             }) {
            if (RunWait(cmd) != 0) {
                std::fprintf(stderr, "appliance-run: cannot set up the link (%s)\n",
                             o.address.c_str());
                _exit(125);
            }
        }
    }
    for (const auto &v : profile.volumes) {
        MakeDirs(R + v.path);
        std::string data = "mode=755,size=" + v.size;
        MountTmpfs(R + v.path, MS_NOSUID | MS_NODEV, data.c_str());
    }
    std::vector<std::string> madeForBinds;
    for (const auto &b : o.binds) {
        // a folder or a single file of the host, at the same path, read-only
        std::string target = R + b;
        struct stat st;
        if (stat(b.c_str(), &st) != 0) {
            Die(b.c_str());
        }
        if (S_ISDIR(st.st_mode)) {
            MakeDirs(target, 0755, &madeForBinds);
        } else {
            MakeDirs(target.substr(0, target.rfind('/')), 0755, &madeForBinds);
            if (access(target.c_str(), F_OK) != 0) {
                TouchFile(target);
                madeForBinds.push_back(target);
            }
        }
        BindReadOnly(b, target, MS_REC);
    }
    std::string sandboxDir = std::string(kBase) + "/sandbox";
    {
        std::string f = sandboxDir + "/profile";
        FILE *fp = std::fopen(f.c_str(), "w");
        if (fp != nullptr) {
            std::fprintf(fp, "%s\n", profile.name.c_str());
            std::fclose(fp);
        }
    }
    std::string capture = sandboxDir + "/syslog";
    TouchFile(capture);
    MakeDirs(R + "/sandbox");
    Mount(sandboxDir.c_str(), R + "/sandbox", nullptr, MS_BIND, nullptr,
          "a bind of the run's own /sandbox");

    pid_t logger = StartSyslog(R + "/dev/log", capture);

    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    pid_t cmd = fork();
    if (cmd < 0) {
        Die("fork");
    }
    if (cmd == 0) {
        sigprocmask(SIG_SETMASK, &old, nullptr);
        Check(chroot(R.c_str()), "chroot");
        if (chdir(cwd.c_str()) != 0) {
            Check(chdir("/"), "chdir /");
        }
        std::vector<char *> args;
        for (const auto &a : o.command) {
            args.push_back(const_cast<char *>(a.c_str()));
        }
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "appliance-run: %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }

    // Forward the signals that stop a run to the command; reap everything else.
    int status = 0;
    for (;;) {
        int sig = 0;
        sigwait(&all, &sig);
        if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP || sig == SIGQUIT) {
            kill(cmd, sig);
            continue;
        }
        if (sig != SIGCHLD) {
            continue;
        }
        bool done = false;
        int st = 0;
        pid_t p;
        while ((p = waitpid(-1, &st, WNOHANG)) > 0) {
            if (p == cmd) {
                status = st;
                done = true;
            }
        }
        if (done) {
            break;
        }
    }
    kill(logger, SIGTERM);
    while (waitpid(logger, nullptr, 0) < 0 && errno == EINTR) {
    }
    kill(-1, SIGKILL);  // leftovers of the command (daemons, stuck children)
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    if (!o.keep.empty()) {
        // The bound host folders are not the appliance's files, and one of them may hold the
        // keep folder itself (a clone under /tmp): take them and the folders made for them
        // out of the run before copying it.
        for (auto b = o.binds.rbegin(); b != o.binds.rend(); ++b) {
            umount2((R + *b).c_str(), MNT_DETACH);
        }
        for (auto d = madeForBinds.rbegin(); d != madeForBinds.rend(); ++d) {
            std::remove(d->c_str());
        }
        CopyTree(std::string(kBase) + "/upper", o.keep + "/root");
        CopyTree(R + "/tmp", o.keep + "/tmp");
        CopyTree(R + "/run", o.keep + "/run");
        for (const auto &v : profile.volumes) {
            CopyTree(R + v.path, o.keep + v.path);
        }
        RunWait({"/bin/cp", "-f", capture, o.keep + "/syslog"});
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// The command's appliance, started in the namespaces the caller has unshared: process 1 builds
// it and runs the command, this process forwards the signals that stop a run and returns the
// exit status (128 + signal when process 1 was killed).
int Supervise(const Options &o, const Profile &profile, const std::string &cwd) {
    SasTopology sas;
    std::string err;
    if (!profile.sasConf.empty() && !LoadSasTopology(profile.sasConf, &sas, &err)) {
        std::fprintf(stderr, "appliance-run: profile %s: %s\n", profile.name.c_str(), err.c_str());
        return 125;
    }
    sigset_t stop, old;
    sigemptyset(&stop);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        sigaddset(&stop, s);
    }
    sigprocmask(SIG_BLOCK, &stop, &old);
    pid_t init = fork();
    if (init < 0) {
        Die("fork");
    }
    if (init == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        sigprocmask(SIG_SETMASK, &old, nullptr);
        RunAppliance(o, profile, sas, cwd);
    }
    int status = 0;
    for (;;) {
        int sig = 0;
        timespec poll{0, 50 * 1000 * 1000};
        siginfo_t info;
        sig = sigtimedwait(&stop, &info, &poll);
        if (sig > 0) {
            kill(init, sig);
        }
        pid_t p = waitpid(init, &status, WNOHANG);
        if (p == init) {
            break;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void UnshareAppliance(const char *hostname, int extraFlags) {
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWPID | CLONE_NEWUTS | extraFlags) != 0) {
        std::fprintf(stderr,
                     "appliance-run: the kernel refuses new mount, IPC, PID and UTS namespaces%s "
                     "(unshare: %s)\n",
                     (extraFlags & CLONE_NEWNET) != 0 ? " and a network namespace" : "",
                     std::strerror(errno));
        _exit(125);
    }
    Check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "make / private");
    sethostname(hostname, std::strlen(hostname));
}

bool SameNetNamespace(pid_t a, pid_t b) {
    struct stat sa, sb;
    std::string pa = "/proc/" + std::to_string(a) + "/ns/net";
    std::string pb = "/proc/" + std::to_string(b) + "/ns/net";
    return stat(pa.c_str(), &sa) != 0 || stat(pb.c_str(), &sb) != 0 ||
           (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino);
}

// Runs the command in the first member of a pair while the second one serves it.
//
// The runner first moves itself into a network namespace of its own, so that nothing it makes
// can land in the host's. Each member unshares its namespaces (its network included) and waits;
// the runner then creates the veth link with one end directly in each member's namespace, and
// lets them go. The link dies with the members' namespaces, and the members die with the runner
// (and with them their appliances), however the run ends.
int RunPair(const Options &o, const PairProfile &pair, const std::string &cwd) {
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr,
                     "appliance-run: the kernel refuses a network namespace (unshare: %s)\n",
                     std::strerror(errno));
        _exit(125);
    }
    sigset_t stop, old;
    sigemptyset(&stop);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        sigaddset(&stop, s);
    }
    sigprocmask(SIG_BLOCK, &stop, &old);

    pid_t runner = getpid();
    std::vector<pid_t> members;
    std::vector<int> goFds;
    for (size_t i = 0; i < pair.members.size(); ++i) {
        const PairMember &m = pair.members[i];
        const PairMember &peer = pair.members[(i + 1) % pair.members.size()];
        int ready[2], go[2];
        Check(pipe2(ready, O_CLOEXEC), "pipe");
        Check(pipe2(go, O_CLOEXEC), "pipe");
        pid_t pid = fork();
        if (pid < 0) {
            Die("fork");
        }
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != runner) {
                _exit(125);
            }
            close(ready[0]);
            close(go[1]);
            for (int fd : goFds) {
                close(fd);
            }
            UnshareAppliance(m.hostname.c_str(), CLONE_NEWNET);
            char c = 1;
            if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) {
                _exit(125);  // the runner gave up
            }
            close(ready[1]);
            close(go[0]);
            sigprocmask(SIG_SETMASK, &old, nullptr);
            Options mo = o;
            mo.address = m.address;
            mo.keep = o.keep.empty() ? "" : o.keep + "/" + m.name;
            std::string peerAddress = peer.address.substr(0, peer.address.find('/'));
            mo.command = {"/bin/sh", pair.start, peerAddress};
            if (i == 0) {
                mo.command.insert(mo.command.end(), o.command.begin(), o.command.end());
            }
            _exit(Supervise(mo, m.profile, cwd));
        }
        close(ready[1]);
        close(go[0]);
        char c = 0;
        if (read(ready[0], &c, 1) != 1) {
            std::fprintf(stderr, "appliance-run: pair member %s did not start\n", m.name.c_str());
            _exit(125);
        }
        close(ready[0]);
        members.push_back(pid);
        goFds.push_back(go[1]);
    }
    // Both ends are made in the members' namespaces: never in this one, let alone the host's.
    if (SameNetNamespace(members[0], runner) || SameNetNamespace(members[1], runner)) {
        std::fprintf(stderr, "appliance-run: the pair's members share the runner's network\n");
        _exit(125);  // the members die with the runner
    }
    if (RunWait({kIpTool, "link", "add", "name", kLinkInterface, "netns",
                 std::to_string(members[0]), "type", "veth", "peer", "name", kLinkInterface,
                 "netns", std::to_string(members[1])}) != 0) {
        std::fprintf(stderr,
                     "appliance-run: the kernel refuses a veth link between the pair's "
                     "network namespaces (is the veth module there?)\n");
        _exit(125);
    }
    for (int fd : goFds) {
        char c = 1;
        if (write(fd, &c, 1) != 1) {
            Die("start pair member");
        }
        close(fd);
    }

    // Forward the signals that stop a run to every member until the command's member ends;
    // then the others are stopped, and killed when they do not stop in time.
    int status = 0;
    for (;;) {
        timespec poll{0, 50 * 1000 * 1000};
        siginfo_t info;
        int sig = sigtimedwait(&stop, &info, &poll);
        if (sig > 0) {
            for (pid_t m : members) {
                kill(m, sig);
            }
        }
        if (waitpid(members[0], &status, WNOHANG) == members[0]) {
            break;
        }
    }
    for (size_t i = 1; i < members.size(); ++i) {
        kill(members[i], SIGTERM);
        int left = 100;  // 5 s in 50 ms steps
        while (waitpid(members[i], nullptr, WNOHANG) == 0) {
            if (--left == 0) {
                kill(members[i], SIGKILL);
                waitpid(members[i], nullptr, 0);
                break;
            }
            usleep(50 * 1000);
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char **argv) {
    Options o = ParseOptions(argc, argv);
    if (geteuid() != 0) {
        std::fprintf(stderr, "appliance-run: must run as root\n");
        return 125;
    }
    for (auto &b : o.binds) {
        b = AbsolutePath(b);
    }
    if (!o.keep.empty()) {
        MakeDirs(AbsolutePath(o.keep));
        o.keep = AbsolutePath(o.keep);
    }
    char buf[4096];
    std::string cwd = getcwd(buf, sizeof buf) != nullptr ? buf : "/";
    std::string err;

    if (IsPairProfile(o.profile)) {
        PairProfile pair;
        if (!LoadPairProfile(o.profile, &pair, &err)) {
            std::fprintf(stderr, "appliance-run: profile %s: %s\n", o.profile.c_str(), err.c_str());
            return 125;
        }
        return RunPair(o, pair, cwd);
    }
    Profile profile;
    if (!LoadProfile(o.profile, &profile, &err)) {
        std::fprintf(stderr, "appliance-run: profile %s: %s\n", o.profile.c_str(), err.c_str());
        return 125;
    }
    UnshareAppliance("appliance", 0);
    return Supervise(o, profile, cwd);
}
