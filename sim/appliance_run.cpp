// appliance-run: runs a command inside a simulated appliance.
//
// The command sees the host's programs and libraries through an overlay of the host root, with
// the profile's files on top, and its own private /tmp, /run, /dev, volumes and kernel entries
// ("/proc/sys/kernel/vexo_*"). It runs as root in private mount, IPC and PID namespaces, so
// nothing it mounts, writes or locks reaches the host, and everything goes away with the run:
// the namespaces die with their last process and all scratch space is a tmpfs inside them.
//
//   appliance-run [--profile NAME|DIR] [--keep DIR] [--bind PATH]... [--cores LIST] [--]
//                 COMMAND [ARG]...
//
// --cores keeps the run on the cores listed (core numbers, comma-separated); with a pair, one
// such list each for its members, in order, separated by ":", gives each member its own.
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
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/profile.h"
#include "sim/run/runner.h"

namespace appliance_run {
namespace {

[[noreturn]] void Usage() {
    std::fprintf(stderr,
                 "usage: appliance-run [--profile NAME|DIR] [--keep DIR] [--bind PATH]... "
                 "[--cores LIST[:LIST]...] [--] COMMAND [ARG]...\n");
    std::exit(125);
}

// The parts of `text` between the separators `sep`.
std::vector<std::string> Parts(const std::string &text, char sep) {
    std::vector<std::string> parts;
    size_t at = 0;
    for (size_t end; (end = text.find(sep, at)) != std::string::npos; at = end + 1) {
        parts.push_back(text.substr(at, end - at));
    }
    parts.push_back(text.substr(at));
    return parts;
}

// "N[,N]...[:N[,N]...]...": lists of core numbers.
std::vector<std::vector<int>> ParseCores(const std::string &text) {
    std::vector<std::vector<int>> lists;
    for (const std::string &list : Parts(text, ':')) {
        lists.emplace_back();
        for (const std::string &n : Parts(list, ',')) {
            if (n.empty() || n.size() > 4 ||
                n.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(n) >= CPU_SETSIZE) {
                std::fprintf(stderr, "appliance-run: --cores takes lists of core numbers: %s\n",
                             text.c_str());
                Usage();
            }
            lists.back().push_back(std::stoi(n));
        }
    }
    return lists;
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
        } else if (a == "--cores") {
            o.cores = ParseCores(next());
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

// The run reaches some of the project's own files by their paths: the device layer named in the
// run's /etc/ld.so.preload, the stand-ins' scripts and the pair's start script. In a tree under
// /tmp or /run the run's own folders there would hide them, so their folders are bound like a
// --bind, unless a --bind holds them already.
void BindProjectFolders(Options *o) {
    for (const std::string &dir : {Layout().sim, Layout().standins}) {
        std::string d = AbsolutePath(dir);
        bool hidden = d.rfind("/tmp/", 0) == 0 || d.rfind("/run/", 0) == 0;
        bool bound = std::any_of(o->binds.begin(), o->binds.end(), [&](const std::string &b) {
            return d == b || d.rfind(b + "/", 0) == 0;
        });
        if (hidden && !bound) {
            o->binds.push_back(d);
        }
    }
}

}  // namespace
}  // namespace appliance_run

using namespace appliance_run;

int main(int argc, char **argv) {
    Options o = ParseOptions(argc, argv);
    if (geteuid() != 0) {
        std::fprintf(stderr, "appliance-run: must run as root\n");
        return 125;
    }
    for (auto &b : o.binds) {
        b = AbsolutePath(b);
    }
    BindProjectFolders(&o);
    if (!o.keep.empty()) {
        MakeDirs(AbsolutePath(o.keep));
        o.keep = AbsolutePath(o.keep);
    }
    char buf[4096];
    std::string cwd = getcwd(buf, sizeof buf) != nullptr ? buf : "/";
    std::string err;

    // the runner itself on every core listed
    std::vector<int> all;
    for (const auto &list : o.cores) {
        all.insert(all.end(), list.begin(), list.end());
    }
    RunOn(all);
    if (IsPairProfile(o.profile)) {
        PairProfile pair;
        if (!LoadPairProfile(o.profile, &pair, &err)) {
            std::fprintf(stderr, "appliance-run: profile %s: %s\n", o.profile.c_str(), err.c_str());
            return 125;
        }
        if (o.cores.size() > 1 && o.cores.size() != pair.members.size()) {
            std::fprintf(stderr,
                         "appliance-run: --cores: one list, or one for each of the %zu "
                         "members\n",
                         pair.members.size());
            return 125;
        }
        return RunPair(o, pair, cwd);
    }
    if (o.cores.size() > 1) {
        std::fprintf(stderr, "appliance-run: --cores: one list for a unit\n");
        return 125;
    }
    Profile profile;
    if (!LoadProfile(o.profile, &profile, &err)) {
        std::fprintf(stderr, "appliance-run: profile %s: %s\n", o.profile.c_str(), err.c_str());
        return 125;
    }
    UnshareAppliance("appliance", 0);
    return Supervise(o, profile, cwd);
}
