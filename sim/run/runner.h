// The parts of appliance-run (sim/appliance_run.cpp), one file each: the mount and process
// helpers every part uses, the devices and kernel entries, the disks, sysfs with the stand-ins
// and the device-simulation layer, the log socket, and the pair.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "sim/profile.h"

namespace appliance_run {

// Scratch space of the run. /mnt is a directory every Debian root has; the tmpfs mounted on it
// lives only in the run's mount namespace.
constexpr const char *kBase = "/mnt";
constexpr const char *kRoot = "/mnt/root";

// A pair member's end of the link: the interface the runner moved into its namespace.
constexpr const char *kLinkInterface = "ha0";
constexpr const char *kIpTool = "/sbin/ip";

struct Options {
    std::string profile = "default";
    std::string address;  // a pair member's address on the link, "A.B.C.D/PREFIX"
    std::string keep;
    std::vector<std::string> binds;
    // one list of cores for the run, or one for each member of a pair; none: wherever the
    // runner may run
    std::vector<std::vector<int>> cores;
    std::vector<std::string> command;
};

// mounts.cpp: what every part does to lay the run out; a failure ends the run with 125.
[[noreturn]] void Die(const char *what);
void Check(int rc, const char *what);
[[noreturn]] void Refused(const std::string &refused, const std::string &dst);
void Mount(const char *src, const std::string &dst, const char *type, unsigned long flags,
           const char *data, const std::string &refused);
void MountTmpfs(const std::string &dst, unsigned long flags, const char *data);
void BindReadOnly(const std::string &from, const std::string &to, unsigned long flags = 0);
std::string FsTypeOf(const std::string &path);
void MakeDirs(const std::string &path, mode_t mode = 0755,
              std::vector<std::string> *made = nullptr);
void TouchFile(const std::string &path);
int RunWait(std::vector<std::string> argv, const std::string &input = "");
void CopyTree(const std::string &from, const std::string &to);

// devices.cpp: /dev, the kernel's entries and the profile's /proc files.
void PopulateDev(const std::string &dev);
void PopulateKernelEntries(const Profile &profile);
void OverlayProcFiles(const Profile &profile);

// disks.cpp: the profile's disks behind loop devices, their nodes under `R`/dev.
void SetupDisks(const Profile &profile, const std::string &R);

// sysfs.cpp: the appliance kernel's sysfs, the stand-in tools and the simulation layer.
void LaySysfs(const Profile &profile, const std::string &R);
void InstallStandIns(const std::string &R, const Profile &profile);
void InstallPreload(const std::string &R);

// syslog.cpp: the log daemon of the run, with its flush fifo at `flushPath`; returns its process.
pid_t StartSyslog(const std::string &socketPath, const std::string &capture,
                  const std::string &flushPath);

// appliance.cpp: one appliance in the namespaces the caller has unshared.
void UnshareAppliance(const char *hostname, int extraFlags);
// Keeps this process and what it starts on `cores` (none: no change); a failure ends the run.
void RunOn(const std::vector<int> &cores);
int Supervise(const Options &o, const Profile &profile, const std::string &cwd);

// pair.cpp: the command in the first member of a pair while the second serves it.
int RunPair(const Options &o, const PairProfile &pair, const std::string &cwd);

}  // namespace appliance_run
