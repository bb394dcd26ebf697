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
//                    standin PATH [PROGRAM]            the platform tool at PATH replaced by
//                                                      PROGRAM (a file of sim/standins/, or an
//                                                      absolute path), shared read-only; without
//                                                      PROGRAM a copy of the scripted stand-in
//                                                      (sim/standins/scripted_tool.sh) that a
//                                                      test may replace
//                    base PROFILE                      start from PROFILE (a project profile, or
//                                                      a folder relative to this one): its
//                                                      settings and folders come first
//                    nodisks                           none of the disks and nodes so far (of
//                                                      the bases above it)
//                    language CODE                     the language its operator reads (the
//                                                      installer's "-l" for the precheck, e.g.
//                                                      "enu", "deu"); a base's holds otherwise
//                    nounit                            not a unit of its own (a base for tests,
//                                                      such as "diskless"): rehearsals leave it
//                                                      out; never taken over from a base
//   root/          files laid over the host root at the same paths ("/etc.defaults/VERSION", ...)
//   run/           files the run-time folder /run starts with (it is a fresh tmpfs each run)
//   tmp/           files the run's /tmp starts with (also a fresh tmpfs)
//   kernel/        the appliance kernel's entries, each file becoming /proc/sys/kernel/<name>
//   proc/          files laid over the run's /proc at the same names (e.g. proc/cpuinfo)
//   sys/           what the appliance kernel shows in sysfs beside the host's: sys/block/ is the
//                  whole of /sys/block (the appliance's disks only), sys/devices/ and
//                  sys/class/ are laid over the host's folders of those names
//   sas.conf       the SAS hardware: host adapters, expansion units, disks, cables
//                  (sim/sas_topology.h); a profile without one takes its base's
//
// A pair profile is a folder holding pair.conf instead: two appliances joined by a network link
// (see PairProfile).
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

struct ProfileStandIn {
    std::string path;     // where the product runs the tool
    std::string program;  // absolute path of the stand-in
    bool copy = false;    // a writable copy instead of the shared file
};

struct Profile {
    std::string name;
    std::string dir;
    std::string language = "enu";
    bool unit = true;  // false: "nounit"
    // The root/, run/, tmp/ and proc/ folders of the profile and its bases, laid on top of each
    // other in this order (bases first).
    std::vector<std::string> rootDirs;
    std::vector<std::string> runDirs;
    std::vector<std::string> tmpDirs;
    std::vector<std::string> procDirs;
    std::vector<std::string> sysDirs;
    std::string sasConf;  // the sas.conf in force, empty when there is none
    std::vector<ProfileVolume> volumes;
    std::vector<ProfileKernelEntry> kernelEntries;
    std::vector<ProfileDisk> disks;
    std::vector<ProfileNode> nodes;
    std::vector<ProfileStandIn> standIns;
};

// A member of a pair: an appliance of its own (the profile of the pair's folder named after
// it) with its own host name and address on the link.
struct PairMember {
    std::string name;
    std::string hostname;
    std::string address;  // "A.B.C.D/PREFIX"
    Profile profile;
};

// A pair profile: a folder holding pair.conf, one line a setting ("#" comments):
//   member NAME HOSTNAME ADDRESS/PREFIX   an appliance from the profile folder NAME beside
//                                         pair.conf; the first member runs the command, the
//                                         others stay up until it ends
//   start PROGRAM                         run in every member before its command (a file of
//                                         sim/standins/, or an absolute path) as
//                                         PROGRAM PEER_ADDRESS [COMMAND...]: it starts the
//                                         member's services and then runs COMMAND, or waits
//                                         for ever when there is none
struct PairProfile {
    std::string name;
    std::string dir;
    std::string start;
    std::string language;  // the first member's
    std::vector<PairMember> members;
};

// Where the sandbox's parts lie. A file "sandbox.paths" beside the runner names them, one
// "KEY=PATH" a line, a relative PATH taken from that file's folder: the build tree's names the
// source and build folders, an installed tree's is relative, so that the tree works under any
// prefix. Programs find the file from their own folder (see FindSandboxLayout).
struct SandboxLayout {
    std::string runnerDir;  // the folder of the runner and of sandbox.paths
    std::string profiles;   // the project's profiles
    std::string standins;   // the stand-in tools (sim/standins)
    std::string tools;      // the platform's stand-in tools built with the project (cksum, ...)
    std::string sim;        // the device-simulation library and sas-reset
    std::string scripts;    // the sandbox's scripts (rehearse/, ...)
};

// The layout of the sandbox.paths found beside this program, in "../sim/" (a build tree's
// other programs) or in "../libexec/vexo-sim/" (an installed release tool). Returns false with
// `*err` set when there is none or it is malformed.
bool FindSandboxLayout(SandboxLayout *out, std::string *err);

// The layout the profile functions below use: FindSandboxLayout's, found at the first call.
// A program that cannot find it stops with a message.
const SandboxLayout &Layout();

// The names of the project's profiles (folders of Layout().profiles holding a profile.conf or a
// pair.conf), sorted.
std::vector<std::string> ListProfiles();

// "512M", "2G", "4096" (bytes) -> bytes; 0 when malformed.
unsigned long long ParseSize(const std::string &text);

// Loads the profile named `nameOrDir`: a path when it holds a "/", else a folder of the
// project's profiles. Returns false with `*err` set when it is missing or malformed.
bool LoadProfile(const std::string &nameOrDir, Profile *out, std::string *err);

// Whether `nameOrDir` names a pair profile.
bool IsPairProfile(const std::string &nameOrDir);

// Loads the pair profile `nameOrDir` with the profiles of its members.
bool LoadPairProfile(const std::string &nameOrDir, PairProfile *out, std::string *err);
