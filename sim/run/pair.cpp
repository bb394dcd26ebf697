// A pair run: the command in the first member of a pair while the second one serves it.
//
// The runner first moves itself into a network namespace of its own, so that nothing it makes
// can land in the host's. Each member unshares its namespaces (its network included) and waits;
// the runner then creates the veth link with one end directly in each member's namespace, and
// lets them go. The link dies with the members' namespaces, and the members die with the runner
// (and with them their appliances), however the run ends.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "sim/run/runner.h"

namespace appliance_run {
namespace {

bool SameNetNamespace(pid_t a, pid_t b) {
    struct stat sa, sb;
    std::string pa = "/proc/" + std::to_string(a) + "/ns/net";
    std::string pb = "/proc/" + std::to_string(b) + "/ns/net";
    return stat(pa.c_str(), &sa) != 0 || stat(pb.c_str(), &sb) != 0 ||
           (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino);
}

// The members started so far, and the write ends of the pipes that let each of them go.
struct Members {
    std::vector<pid_t> pids;
    std::vector<int> goFds;
};

// The member `i` in its own namespaces, waiting for the link: it runs the pair's start program
// with the peer's address (and the command, in the first member) once the runner lets it go.
void StartMember(const Options &o, const PairProfile &pair, size_t i, const std::string &cwd,
                 const sigset_t &old, Members *members) {
    pid_t runner = getpid();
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
        for (int fd : members->goFds) {
            close(fd);
        }
        if (!o.cores.empty()) {
            RunOn(o.cores[o.cores.size() == 1 ? 0 : i]);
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
    members->pids.push_back(pid);
    members->goFds.push_back(go[1]);
}

// The veth link between the first two members, then every member let go.
void LinkMembers(const Members &members) {
    pid_t runner = getpid();
    // Both ends are made in the members' namespaces: never in this one, let alone the host's.
    if (SameNetNamespace(members.pids[0], runner) || SameNetNamespace(members.pids[1], runner)) {
        std::fprintf(stderr, "appliance-run: the pair's members share the runner's network\n");
        _exit(125);  // the members die with the runner
    }
    if (RunWait({kIpTool, "link", "add", "name", kLinkInterface, "netns",
                 std::to_string(members.pids[0]), "type", "veth", "peer", "name", kLinkInterface,
                 "netns", std::to_string(members.pids[1])}) != 0) {
        std::fprintf(stderr,
                     "appliance-run: the kernel refuses a veth link between the pair's "
                     "network namespaces (is the veth module there?)\n");
        _exit(125);
    }
    for (int fd : members.goFds) {
        char c = 1;
        if (write(fd, &c, 1) != 1) {
            Die("start pair member");
        }
        close(fd);
    }
}

// Forwards the signals that stop a run to every member until the command's member ends; then
// the others are stopped, and killed when they do not stop in time. Returns the first member's
// wait status. `wake` holds those signals and SIGCHLD, all blocked since before the members were
// made, so that a member's end wakes this process instead of being polled for.
int WaitForCommand(const std::vector<pid_t> &members, const sigset_t &wake) {
    int status = 0;
    while (waitpid(members[0], &status, WNOHANG) != members[0]) {
        siginfo_t info;
        int sig = sigwaitinfo(&wake, &info);
        if (sig > 0 && sig != SIGCHLD) {
            for (pid_t m : members) {
                kill(m, sig);
            }
        }
    }
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    for (size_t i = 1; i < members.size(); ++i) {
        kill(members[i], SIGTERM);
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += 5;
        while (waitpid(members[i], nullptr, WNOHANG) == 0) {
            timespec now, left;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long long ns =
                (deadline.tv_sec - now.tv_sec) * 1000000000LL + (deadline.tv_nsec - now.tv_nsec);
            if (ns <= 0) {
                kill(members[i], SIGKILL);
                waitpid(members[i], nullptr, 0);
                break;
            }
            left.tv_sec = static_cast<time_t>(ns / 1000000000LL);
            left.tv_nsec = static_cast<long>(ns % 1000000000LL);
            sigtimedwait(&child, nullptr, &left);
        }
    }
    return status;
}

}  // namespace

int RunPair(const Options &o, const PairProfile &pair, const std::string &cwd) {
    if (unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr,
                     "appliance-run: the kernel refuses a network namespace (unshare: %s)\n",
                     std::strerror(errno));
        _exit(125);
    }
    sigset_t wake, old;
    sigemptyset(&wake);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) {
        sigaddset(&wake, s);
    }
    sigprocmask(SIG_BLOCK, &wake, &old);

    Members members;
    for (size_t i = 0; i < pair.members.size(); ++i) {
        StartMember(o, pair, i, cwd, old, &members);
    }
    LinkMembers(members);
    int status = WaitForCommand(members.pids, wake);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace appliance_run
