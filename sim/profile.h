// A simulated appliance's profile: a folder holding
//   profile.conf   settings of the run, one per line ("#" comments):
//                    volume PATH SIZE                  a tmpfs of SIZE mounted at PATH
//                    disk NAME SIZE                    a disk /dev/NAME (a loop device)
//                    partition NAME N START SECTORS TYPE [FSTYPE [DIR]]
//                                                      DOS partition N of disk NAME (/dev/NAMEN),
//                                                      type in hex (5: extended, logical from
//                                                      5 on), optionally formatted (ext2, ext4,
//                                                      vfat) and filled from the profile's DIR
//                    node PATH NAME [N]                another node for disk NAME or its
//                                                      partition N (e.g. /dev/md0)
//                    standin PATH                      the scripted stand-in tool of
//                                                      sim/standins installed at PATH
//   root/          files laid over the host root at the same paths ("/etc.defaults/VERSION", ...)
//   run/           files the run-time folder /run starts with (it is a fresh tmpfs each run)
//   kernel/        the appliance kernel's entries, each file becoming /proc/sys/kernel/<name>
//   sys/           what the appliance kernel shows in sysfs beside the host's: sys/block/ is the
//                  whole of /sys/block (the appliance's disks only), sys/devices/ and
//                  sys/class/ are laid over the host's folders of those names
//   proc/          files laid over the run's /proc at the same names (e.g. proc/cpuinfo)
#pragma once

#include <string>
#include <vector>

struct ProfileVolume {
    std::string path;  // mount point, e.g. "/volume1"
    std::string size;  // tmpfs size, e.g. "256M"
};

struct ProfilePartition {
    int number = 0;
    unsigned long long start = 0;  // in 512-byte sectors
    unsigned long long sectors = 0;
    unsigned type = 0;
    std::string fsType;   // empty: not formatted
    std::string content;  // folder of the profile copied into the new file system, or empty
};

struct ProfileDisk {
    std::string name;
    unsigned long long bytes = 0;
    std::vector<ProfilePartition> partitions;
};

struct ProfileNode {
    std::string path;
    std::string disk;
    int partition = 0;  // 0: the whole disk
};

struct ProfileKernelEntry {
    std::string name;
    std::string value;
};

struct Profile {
    std::string name;
    std::string dir;
    std::string rootDir;  // empty when the profile has no root/ folder
    std::string runDir;   // empty when the profile has no run/ folder
    std::string sysDir;   // empty when the profile has no sys/ folder
    std::vector<ProfileVolume> volumes;
    std::vector<ProfileKernelEntry> kernelEntries;
    std::vector<ProfileDisk> disks;
    std::vector<ProfileNode> nodes;
    std::vector<std::string> standIns;  // paths of the scripted stand-in tool
};

// "512M", "2G", "4096" (bytes) -> bytes; 0 when malformed.
unsigned long long ParseSize(const std::string &text);

// Loads the profile named `nameOrDir`: a path when it holds a "/", else a folder of the
// project's profiles. Returns false with `*err` set when it is missing or malformed.
bool LoadProfile(const std::string &nameOrDir, Profile *out, std::string *err);
