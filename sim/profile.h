// A simulated appliance's profile: a folder holding
//   profile.conf   settings of the run, one per line ("volume /volume1 256M"; "#" comments)
//   root/          files laid over the host root at the same paths ("/etc.defaults/VERSION", ...)
//   kernel/        the appliance kernel's entries, each file becoming /proc/sys/kernel/<name>
#pragma once

#include <string>
#include <vector>

struct ProfileVolume {
    std::string path;  // mount point, e.g. "/volume1"
    std::string size;  // tmpfs size, e.g. "256M"
};

struct ProfileKernelEntry {
    std::string name;
    std::string value;
};

struct Profile {
    std::string name;
    std::string dir;
    std::string rootDir;  // empty when the profile has no root/ folder
    std::vector<ProfileVolume> volumes;
    std::vector<ProfileKernelEntry> kernelEntries;
};

// Loads the profile named `nameOrDir`: a path when it holds a "/", else a folder of the
// project's profiles. Returns false with `*err` set when it is missing or malformed.
bool LoadProfile(const std::string &nameOrDir, Profile *out, std::string *err);
