// The profile's disks: a sparse image in the run's scratch tmpfs with a DOS partition table,
// behind loop devices that detach themselves once the run's last user is gone (process 1 holds
// them open until it exits). The kernel here does not scan partition tables, so each partition
// is a loop device of its own over its slice of the image; all of them share the image file's
// page cache, so what one writes the others read.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/run/runner.h"

namespace appliance_run {
namespace {

// The loop devices of the run, held open until process 1 exits.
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

// A sparse image of `disk` in `dir` with its DOS partition table.
std::string MakeImage(const ProfileDisk &disk, const std::string &dir) {
    std::string image = dir + "/" + disk.name + ".img";
    int fd = open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(disk.bytes)) != 0) {
        Die(image.c_str());
    }
    close(fd);
    if (disk.partitions.empty()) {
        return image;
    }
    std::string script = dir + "/" + disk.name + ".sfdisk";
    std::ofstream out(script);
    out << "label: dos\n";
    for (const auto &p : disk.partitions) {
        char line[128];
        std::snprintf(line, sizeof line, "start=%llu, size=%llu, type=%x\n", p.start, p.sectors,
                      p.type);
        out << line;
    }
    out.close();
    if (RunWait({"/sbin/sfdisk", "--quiet", "--no-reread", "--no-tell-kernel", image}, script) !=
        0) {
        std::fprintf(stderr, "appliance-run: bad partition table for disk %s\n", disk.name.c_str());
        _exit(125);
    }
    return image;
}

// Makes the file system the profile asks for on the partition `p` behind `node`; extended
// partitions and those without one are left as they are.
void FormatPartition(const ProfilePartition &p, const std::string &node) {
    if (p.fsType.empty() || (p.type == 0x05 || p.type == 0x0f || p.type == 0x85)) {
        return;
    }
    std::vector<std::string> mkfs;
    if (p.fsType == "vfat") {
        mkfs = {"/sbin/mkfs.vfat", node};
    } else {
        // the image is new and sparse: nothing to discard (a quarter of mke2fs's time)
        mkfs = {"/sbin/mke2fs",
                "-q",
                "-F",
                "-t",
                p.fsType,
                "-E",
                "nodiscard,lazy_itable_init=1,lazy_journal_init=1"};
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

// The disk's devices, the whole disk first and then its partitions in order.
using DiskDevices = std::vector<std::pair<std::string, std::vector<dev_t>>>;

// The profile's further nodes ("node PATH NAME [N]") for the disks' devices.
void MakeProfileNodes(const Profile &profile, const std::string &R, const DiskDevices &devices) {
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

}  // namespace

void SetupDisks(const Profile &profile, const std::string &R) {
    std::string dir = std::string(kBase) + "/disks";
    MakeDirs(dir);
    DiskDevices devices;
    for (const auto &disk : profile.disks) {
        std::string image = MakeImage(disk, dir);
        std::vector<dev_t> devs{AttachLoop(image, 0, 0)};
        MakeNode(R + "/dev/" + disk.name, devs[0]);
        for (const auto &p : disk.partitions) {
            dev_t dev = AttachLoop(image, p.start * 512, p.sectors * 512);
            devs.push_back(dev);
            std::string node = R + "/dev/" + disk.name + std::to_string(p.number);
            MakeNode(node, dev);
            FormatPartition(p, node);
        }
        devices.emplace_back(disk.name, devs);
    }
    MakeProfileNodes(profile, R, devices);
}

}  // namespace appliance_run
