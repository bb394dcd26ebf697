// The mount, folder and process helpers that every part of the runner uses.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "sim/run/runner.h"

namespace appliance_run {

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
void BindReadOnly(const std::string &from, const std::string &to, unsigned long flags) {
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
void MakeDirs(const std::string &path, mode_t mode, std::vector<std::string> *made) {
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

int RunWait(std::vector<std::string> argv, const std::string &input) {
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

}  // namespace appliance_run
