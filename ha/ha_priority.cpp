// The storage web handlers read the pair's configuration while the user waits: for the length
// of such a read they run with a raised CPU, input/output and out-of-memory priority.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/file_io.h"
#include "ha/ha.h"
#include "ha/ha_internal.h"

namespace {

// A scope guard over three process settings: the constructor saves the nice value, I/O priority
// and OOM adjustment before raising each, and the destructor writes the saved values back. In a
// process that is no storage web handler, or while HAIsRunning does not return 1, the constructor
// returns before setting raised_, which the destructor tests first. Raising is best effort: a
// refused step is not reported and does not stop the next.
constexpr int kRaisedNice = -15;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassRealTime = 1;
constexpr int kIoprioWhoProcess = 1;
constexpr int kRaisedOomScoreAdj = -900;
constexpr int kRaisedOomAdj = -13;  // the older file's scale
constexpr const char *kOomScoreAdjFile = "/proc/self/oom_score_adj";
constexpr const char *kOomAdjFile = "/proc/self/oom_adj";

// Command-line prefixes of the storage web handlers.
constexpr const char *kWebHandlers[] = {"vexoscgi_VEXO.Storage.CGI.",
                                        "vexoscgi_VEXO.Core.Storage."};

bool IsStorageWebHandler() {
    if (HAIsRunning() != 1) {
        return false;
    }
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(getpid()));
    vxlib::Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        HA_LOG("Failed to open %s", path);
        return false;
    }
    char cmdline[1024];
    ssize_t read = vxlib::ReadFull(fd.Get(), cmdline, sizeof cmdline);
    if (read < 0) {
        HA_LOG("Failed to get cmdline");
        return false;
    }
    const size_t n = static_cast<size_t>(read);
    for (const char *prefix : kWebHandlers) {
        size_t len = std::strlen(prefix);
        if (n >= len && std::memcmp(cmdline, prefix, len) == 0) {
            return true;
        }
    }
    return false;
}

bool ReadInt(const char *path, int *value) {
    FILE *fp = std::fopen(path, "re");
    if (fp == nullptr) {
        return false;
    }
    bool ok = std::fscanf(fp, "%d", value) == 1;
    std::fclose(fp);
    return ok;
}

bool WriteInt(const char *path, int value) {
    FILE *fp = std::fopen(path, "we");
    if (fp == nullptr) {
        return false;
    }
    bool ok = std::fprintf(fp, "%d", value) > 0;
    // The value may only leave the buffer at fclose, so a write the kernel refuses shows up there.
    return std::fclose(fp) == 0 && ok;
}

}  // namespace

namespace ha {

WebHandlerPriority::WebHandlerPriority() {
    if (!IsStorageWebHandler()) {
        return;
    }
    raised_ = true;
    // -1 is also a valid nice value, so only errno tells a failure.
    errno = 0;
    nice_ = getpriority(PRIO_PROCESS, 0);
    if (errno != 0) {
        nice_ = 0;
    }
    setpriority(PRIO_PROCESS, 0, kRaisedNice);
    ioprio_ = static_cast<int>(syscall(SYS_ioprio_get, kIoprioWhoProcess, 0));
    if (ioprio_ >= 0) {
        // The class sits above 13 data bits: 1 << 13 = 8192, real-time at level 0, the highest.
        syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioClassRealTime << kIoprioClassShift);
    }
    if (ReadInt(kOomScoreAdjFile, &oom_) && WriteInt(kOomScoreAdjFile, kRaisedOomScoreAdj)) {
        oomFile_ = kOomScoreAdjFile;
    } else if (ReadInt(kOomAdjFile, &oom_) && WriteInt(kOomAdjFile, kRaisedOomAdj)) {
        oomFile_ = kOomAdjFile;
    }
}

WebHandlerPriority::~WebHandlerPriority() {
    if (!raised_) {
        return;
    }
    setpriority(PRIO_PROCESS, 0, nice_);
    if (ioprio_ >= 0) {
        syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, ioprio_);
    }
    if (oomFile_ != nullptr) {
        WriteInt(oomFile_, oom_);
    }
}

}  // namespace ha
