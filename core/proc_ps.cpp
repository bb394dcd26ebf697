#include "core/proc.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/dir.h"
#include "core/file_io.h"
#include "core/sz_list.h"

namespace {

constexpr int kEnumDirectories = VXLIB_ENUM_DIRS;
constexpr size_t kProcFileMax = 255;

// The first line of the process's cgroup file names a "docker" group for a containerised
// process. An unreadable file answers "no".
bool CgroupIsDocker(long pid, bool *readable) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/cgroup", pid);
    vxlib::Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    *readable = static_cast<bool>(fd);
    std::string line;
    return fd && vxlib::FirstLine(fd.Get(), &line, 511) > 0 &&
           strstr(line.c_str(), "docker") != nullptr;
}

// Reads up to 255 bytes of /proc/<pid>/<file>, with its NUL separators turned into blanks, and
// looks for `name` in them.
bool ProcFileContains(long pid, const char *file, const char *name) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/%s", pid, file);
    vxlib::Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return false;
    }
    char buf[kProcFileMax + 1];
    ssize_t n = vxlib::ReadFull(fd.Get(), buf, kProcFileMax);
    if (n < 0) {
        VXLIB_ERR_SET(ERR_READ_FAILED);
        return false;
    }
    const size_t len = static_cast<size_t>(n);
    for (size_t i = 0; i < len; ++i) {
        if (buf[i] == '\0') {
            buf[i] = ' ';
        }
    }
    buf[len] = '\0';
    return strstr(buf, name) != nullptr;
}

// The process id named by a /proc entry, or 0 for the entries that are not processes.
long EntryPid(const char *entry) {
    char digits[8];
    strncpy(digits, entry, 7);
    digits[7] = '\0';
    errno = 0;
    char *end = nullptr;
    long pid = strtol(digits, &end, 10);
    if (errno == ERANGE || errno == EINVAL || end == digits || pid <= 0) {
        return 0;
    }
    return pid;
}

}  // namespace

extern "C" {

int VXLIBProcIsAlive(pid_t pid) {
    // kill() reads 0 and negative ids as process groups, which always "exist".
    if (pid <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    int saved = errno;
    int alive = kill(pid, 0) == 0 || errno == EPERM;
    errno = saved;
    return alive ? 1 : 0;
}

int VXLIBProcPs(const char *name, pid_t *pids, int max) {
    if (name == nullptr || (pids != nullptr && max <= 0)) {
        VXLIB_LOG("Bad parameters");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vxlib::SzListOwner list(VXLIBSzListAlloc(256));
    if (!list) {
        VXLIB_LOG("Fail to allocate list");
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    if (VXLIBFileEnumDir("/proc", nullptr, list.InOut(), kEnumDirectories) < 0) {
        VXLIB_LOG("Fail to enum /proc");
        return -1;
    }
    bool readable = false;
    bool systemInDocker = CgroupIsDocker(1, &readable);
    bool outside = readable && !systemInDocker;

    int found = 0;
    for (int i = 0; i < list->count; ++i) {
        long pid = EntryPid(VXLIBSzListGet(list.Get(), i));
        if (pid == 0) {
            continue;
        }
        if (!ProcFileContains(pid, "cmdline", name) && !ProcFileContains(pid, "stat", name)) {
            continue;
        }
        // A host-wide search is not interested in the containers' processes.
        if (outside && CgroupIsDocker(pid, &readable)) {
            continue;
        }
        if (pids == nullptr) {
            return 1;
        }
        pids[found++] = static_cast<pid_t>(pid);
        if (found == max) {
            break;
        }
    }
    return found;
}

int VXLIBProcIsProcAlive(const char *name) {
    if (name == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    return VXLIBProcPs(name, nullptr, 0) > 0 ? 1 : 0;
}

}  // extern "C"
