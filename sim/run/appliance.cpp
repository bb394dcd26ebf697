// One appliance of a run: process 1 lays it out step by step (root, kernel views, run-time
// folders, link, volumes, binds, /sandbox), starts the log daemon and the command, and keeps
// what was asked when the command ends; the process above it forwards the signals that stop a
// run.
#include <arpa/inet.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/run/runner.h"
#include "sim/sas_topology.h"

namespace appliance_run {
namespace {

// The appliance's root: the profile's root/ folders over the host root, in an overlay whose
// upper layer keeps what the run changes.
void LayRoot(const Profile &profile) {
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
}

// What the appliance's kernel shows: /proc, sysfs, /dev, the disks and the SAS hardware, with
// the stand-in tools and the simulation layer below the product's calls.
void LayKernel(const Profile &profile, const SasTopology &sas, const std::string &R) {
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
}

// The run's own /tmp and /run, holding what the profile starts them with.
void LayRunFolders(const Profile &profile, const std::string &R) {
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
}

// The network of an address with its prefix length ("10.254.0.1/30": "10.254.0.0/30").
std::string Subnet(const std::string &address) {
    size_t slash = address.find('/');
    in_addr a{};
    if (slash == std::string::npos ||
        inet_pton(AF_INET, address.substr(0, slash).c_str(), &a) != 1) {
        return address;
    }
    int bits = std::atoi(address.c_str() + slash + 1);
    uint32_t mask = bits <= 0 ? 0 : bits >= 32 ? 0xffffffffu : ~((1u << (32 - bits)) - 1);
    a.s_addr = htonl(ntohl(a.s_addr) & mask);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, text, sizeof text);
    return std::string(text) + address.substr(slash);
}

// A pair member's end of the link, up with its address.
void SetUpLink(const std::string &address) {
    for (std::vector<std::string> cmd : {
             std::vector<std::string>{kIpTool, "addr", "add", address, "dev", kLinkInterface},
             std::vector<std::string>{kIpTool, "link", "set", kLinkInterface, "up"},
             std::vector<std::string>{kIpTool, "link", "set", "lo", "up"},
         }) {
        if (RunWait(cmd) != 0) {
            std::fprintf(stderr, "appliance-run: cannot set up the link (%s)\n", address.c_str());
            _exit(125);
        }
    }
    // What comes over the link is acknowledged at once. With delayed acknowledgements each
    // exchange of small messages (an rsync run with the peer's daemon) waits about 40 ms for the
    // acknowledgement that lets the next write go; a kernel without the route option only runs
    // slower.
    RunWait({kIpTool, "route", "change", Subnet(address), "dev", kLinkInterface, "quickack", "1"});
}

void MountVolumes(const Profile &profile, const std::string &R) {
    for (const auto &v : profile.volumes) {
        MakeDirs(R + v.path);
        std::string data = "mode=755,size=" + v.size;
        MountTmpfs(R + v.path, MS_NOSUID | MS_NODEV, data.c_str());
    }
}

// Each --bind: a folder or a single file of the host, at the same path, read-only. Returns the
// folders and files made for them.
std::vector<std::string> BindHostPaths(const Options &o, const std::string &R) {
    std::vector<std::string> made;
    for (const auto &b : o.binds) {
        std::string target = R + b;
        struct stat st;
        if (stat(b.c_str(), &st) != 0) {
            Die(b.c_str());
        }
        if (S_ISDIR(st.st_mode)) {
            MakeDirs(target, 0755, &made);
        } else {
            MakeDirs(target.substr(0, target.rfind('/')), 0755, &made);
            if (access(target.c_str(), F_OK) != 0) {
                TouchFile(target);
                made.push_back(target);
            }
        }
        BindReadOnly(b, target, MS_REC);
    }
    return made;
}

// The run's /sandbox (the profile's name, the log capture, the SAS devices' files); returns
// the capture file's path outside the root.
std::string LaySandbox(const Profile &profile, const std::string &R) {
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
    return capture;
}

// The command, in the appliance's root, with the signal mask `old`.
pid_t StartCommand(const Options &o, const std::string &R, const std::string &cwd,
                   const sigset_t &old) {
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
    return cmd;
}

// Forwards the signals that stop a run to the command and reaps everything else until the
// command ends; returns its wait status.
int ReapUntilDone(pid_t cmd, const sigset_t &all) {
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
            return status;
        }
    }
}

// Copies what the run changed into the --keep folder.
void KeepRun(const Options &o, const Profile &profile, const std::string &R,
             const std::vector<std::string> &madeForBinds, const std::string &capture) {
    // The bound host folders are not the appliance's files, and one of them may hold the keep
    // folder itself (a clone under /tmp): take them and the folders made for them out of the run
    // before copying it.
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

// Process 1 of the run: builds the appliance, starts the log daemon and the command, reaps
// orphans, and when the command ends keeps what was asked and exits with its status.
[[noreturn]] void RunAppliance(const Options &o, const Profile &profile, const SasTopology &sas,
                               const std::string &cwd) {
    const std::string R = kRoot;
    LayRoot(profile);
    LayKernel(profile, sas, R);
    LayRunFolders(profile, R);
    if (!o.address.empty()) {
        SetUpLink(o.address);
    }
    MountVolumes(profile, R);
    std::vector<std::string> madeForBinds = BindHostPaths(o, R);
    std::string capture = LaySandbox(profile, R);
    pid_t logger = StartSyslog(R + "/dev/log", capture, capture + ".flush");

    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    pid_t cmd = StartCommand(o, R, cwd, old);
    int status = ReapUntilDone(cmd, all);
    kill(logger, SIGTERM);
    while (waitpid(logger, nullptr, 0) < 0 && errno == EINTR) {
    }
    kill(-1, SIGKILL);  // leftovers of the command (daemons, stuck children)
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    if (!o.keep.empty()) {
        KeepRun(o, profile, R, madeForBinds, capture);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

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
    // SIGCHLD is blocked from before the fork, so that process 1's end is waited for, not polled:
    // it stays pending until sigwaitinfo takes it.
    sigset_t wake, old;
    sigemptyset(&wake);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) {
        sigaddset(&wake, s);
    }
    sigprocmask(SIG_BLOCK, &wake, &old);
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
    while (waitpid(init, &status, WNOHANG) != init) {
        siginfo_t info;
        int sig = sigwaitinfo(&wake, &info);
        if (sig > 0 && sig != SIGCHLD) {
            kill(init, sig);
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void RunOn(const std::vector<int> &cores) {
    if (cores.empty()) {
        return;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) {
        CPU_SET(c, &set);
    }
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        std::fprintf(stderr, "appliance-run: cannot run on the cores given (%s)\n",
                     std::strerror(errno));
        _exit(125);
    }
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

}  // namespace appliance_run
