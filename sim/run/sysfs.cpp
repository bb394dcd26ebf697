// The appliance kernel's sysfs, the platform tools replaced by stand-ins, and the
// device-simulation layer loaded into every process of the run.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/dir_entries.h"
#include "sim/run/runner.h"

namespace appliance_run {
namespace {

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
    for (const auto &name : DirEntries(from)) {
        std::string f = from + "/" + name, r = run + "/" + name, h = host + "/" + name;
        if (IsMountPoint(r)) {
            Check(umount2(r.c_str(), MNT_DETACH), r.c_str());
            if (IsDir(f) && IsDir(h)) {
                for (const auto &entry : DirEntries(h)) {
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

}  // namespace

void LaySysfs(const Profile &profile, const std::string &R) {
    MakeDirs(kHostSys);
    Mount("sysfs", kHostSys, "sysfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr,
          "a sysfs of the run's own");
    BindReadOnly(kHostSys, R + "/sys");
    MountTmpfs(R + "/sys/block", MS_NOSUID | MS_NODEV, "mode=755");
    MountTmpfs(R + "/sys/devices", MS_NOSUID | MS_NODEV, "mode=755");
    MountTmpfs(R + "/sys/class", MS_NOSUID | MS_NODEV, "mode=755");
    for (const auto &name : DirEntries(std::string(kHostSys) + "/devices")) {
        ShowHostEntry(std::string(kHostSys) + "/devices/" + name, R + "/sys/devices/" + name);
    }
    for (const auto &cls : DirEntries(std::string(kHostSys) + "/class")) {
        std::string host = std::string(kHostSys) + "/class/" + cls;
        std::string run = R + "/sys/class/" + cls;
        Check(mkdir(run.c_str(), 0755), run.c_str());
        for (const auto &entry : DirEntries(host)) {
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

void InstallStandIns(const std::string &R, const Profile &profile) {
    static const struct {
        const char *path;
        std::string SandboxLayout::*dir;
        const char *program;
    } kStandIns[] = {
        {"/sbin/sfdisk", &SandboxLayout::tools, "sfdisk"},
        {"/usr/bin/cksum", &SandboxLayout::tools, "cksum"},
        // the host's sync would flush every file system of the machine, the other runs' too
        {"/bin/sync", &SandboxLayout::sim, "sandbox-sync"},
        // the host's module tools would really load and unload kernel modules
        {"/sbin/insmod", &SandboxLayout::standins, "scripted_tool.sh"},
        {"/sbin/rmmod", &SandboxLayout::standins, "scripted_tool.sh"},
        // the answer lookup every stand-in script sources
        {"/usr/lib/vexo-sim/standin_answer.sh", &SandboxLayout::standins, "standin_answer.sh"},
    };
    for (const auto &s : kStandIns) {
        InstallStandIn(R, Layout().*s.dir + "/" + s.program, s.path);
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

// The device-simulation layer (hardware this machine lacks, answered below the product's own
// calls) is loaded into every process of the run through the run's /etc/ld.so.preload.
void InstallPreload(const std::string &R) {
    std::string lib = Layout().sim + "/libvexosim.so";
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

}  // namespace appliance_run
