// The simulated appliance as the product sees it: profile files at their real paths, kernel
// entries, captured syslog, private namespaces.
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/eventually.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

TEST(Sandbox, ProfileFilesAtAppliancePaths) {
    EXPECT_NE(ReadFile("/etc.defaults/vexoinfo.conf").find("unique=\"vexo_x86_64_vs3600\""),
              std::string::npos);
    EXPECT_NE(ReadFile("/etc.defaults/VERSION").find("buildnumber="), std::string::npos);
    EXPECT_TRUE(FileExists("/initrd"));
    EXPECT_EQ(ReadFile("/proc/sys/kernel/vexo_serial"), "2150PDN123456");
    EXPECT_EQ(ReadFile("/proc/sys/kernel/vexo_hw_version"), "VS3600");
    // the real entries stay readable for the host's programs
    EXPECT_FALSE(ReadFile("/proc/sys/kernel/ostype").empty());
}

TEST(Sandbox, ApplianceLocationsAreWritable) {
    for (const char *dir :
         {"/tmp", "/etc.defaults", "/etc", "/var/log", "/run", "/usr/vexo", "/volume1"}) {
        std::string p = std::string(dir) + "/sandbox-probe";
        WriteFile(p, "x");
        EXPECT_EQ(ReadFile(p), "x") << dir;
    }
    WriteFile("/proc/sys/kernel/vexo_install_flag", "1");
    EXPECT_EQ(ReadFile("/proc/sys/kernel/vexo_install_flag"), "1");
}

TEST(Sandbox, HostProgramsRun) {
    RunResult r = RunProgram({"/bin/sh", "-c", "echo hello; echo oops >&2; exit 3"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "hello\n");
    EXPECT_EQ(r.err, "oops\n");
}

TEST(Sandbox, PrivateNamespaces) {
    // The test program runs under the run's process 1.
    EXPECT_LT(getpid(), 100);
    EXPECT_EQ(ReadFile("/sandbox/profile"), "default\n");
    // A fresh IPC namespace holds no semaphores of the host.
    EXPECT_EQ(ReadFile("/proc/sysvipc/sem").find('\n'), ReadFile("/proc/sysvipc/sem").size() - 1);
}

TEST(Sandbox, SyslogIsCaptured) {
    openlog("probe", LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s:%d captured %s", "sandbox_test.cpp", 7, "line");
    syslog(LOG_DEBUG, "second");
    closelog();
    SyslogLine l = WaitForSyslog("captured line");
    EXPECT_EQ(l.message, "sandbox_test.cpp:7 captured line");
    EXPECT_EQ(l.priority, LOG_ERR);
    EXPECT_EQ(l.tag, "probe");
    EXPECT_EQ(WaitForSyslog("second").priority, LOG_DEBUG);
}

namespace {

// The run's log daemon: the child of process 1 that is still the runner's program.
pid_t LogDaemon() {
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos || name == "1") {
            continue;
        }
        std::string stat = ReadFile(e.path().string() + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(appliance-run)") == std::string::npos) {
            continue;
        }
        if (std::atoi(stat.c_str() + close + 4) == 1) {  // ") S PPID"
            return static_cast<pid_t>(std::atoi(name.c_str()));
        }
    }
    return -1;
}

// The sectors written to the block device `dev` so far, from the host's sysfs as the run sees it.
long long SectorsWritten(const char *dev) {
    struct stat st;
    if (stat(dev, &st) != 0) {
        return -1;
    }
    std::string stat = ReadFile("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                                std::to_string(minor(st.st_rdev)) + "/stat");
    long long field[7] = {};
    if (std::sscanf(stat.c_str(), "%lld %lld %lld %lld %lld %lld %lld", &field[0], &field[1],
                    &field[2], &field[3], &field[4], &field[5], &field[6]) != 7) {
        return -1;
    }
    return field[6];
}

}  // namespace

// A line written to the flush fifo lands in the log after every message sent before it, so
// that a script waiting for its line knows the log is complete so far: also when the daemon
// finds both waiting at once (it is stopped while they are sent; fewer messages than the
// socket's queue holds, or sending them would wait for it).
TEST(Sandbox, SyslogFlushLineFollowsTheMessagesSentBeforeIt) {
    struct stat st;
    ASSERT_EQ(stat("/sandbox/syslog.flush", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    pid_t daemon = LogDaemon();
    ASSERT_GT(daemon, 1);
    ASSERT_EQ(kill(daemon, SIGSTOP), 0);
    // the daemon goes on however the test ends: the run waits for it at its end
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume{daemon};
    openlog("flush-probe", 0, LOG_USER);
    constexpr int kMessages = 5;
    for (int i = 0; i < kMessages; ++i) {
        syslog(LOG_INFO, "queued %d", i);
    }
    closelog();
    std::string mark = "<15>flush-probe mark " + std::to_string(getpid()) + "\n";
    int fd = open("/sandbox/syslog.flush", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(write(fd, mark.data(), mark.size()), static_cast<ssize_t>(mark.size()));
    close(fd);
    ASSERT_EQ(kill(daemon, SIGCONT), 0);
    mark.pop_back();
    std::vector<std::string> seen;
    bool marked = Eventually([&] {
        seen.clear();
        std::ifstream in("/sandbox/syslog");
        for (std::string line; std::getline(in, line);) {
            if (line == mark) {
                return true;
            }
            if (line.find("flush-probe: queued ") != std::string::npos) {
                seen.push_back(line);
            }
        }
        return false;
    });
    ASSERT_TRUE(marked);
    EXPECT_EQ(seen.size(), static_cast<size_t>(kMessages));
}

TEST(Sandbox, SystemDiskWithPartitionsAndInstalledSystem) {
    RunResult r = RunProgram({"/sbin/sfdisk", "-l", "-uS", "-N1", "/dev/sda"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "/dev/sda1 2048 4982527 4980480 fd Linux raid autodetect\n");
    r = RunProgram({"/sbin/sfdisk", "-l", "-uS", "-N3", "/dev/sda"});
    EXPECT_EQ(r.out, "/dev/sda3 9177088 11274239 2097152 fd Linux raid autodetect\n");
    MakeDirs("/tmpRoot");
    r = RunProgram({"/bin/mount", "/dev/md0", "/tmpRoot"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile("/tmpRoot/etc.defaults/VERSION"), ReadFile("/etc.defaults/VERSION"));
    r = RunProgram({"/sbin/blockdev", "--getsize64", "/dev/md0"});
    EXPECT_EQ(r.out, std::to_string(4980480ull * 512) + "\n");
    EXPECT_EQ(RunProgram({"/bin/umount", "/tmpRoot"}).status, 0);
}

TEST(Sandbox, RunTimeStateFromProfile) {
    EXPECT_NE(ReadFile("/run/vexostorage/volumetab").find(" /volume1 "), std::string::npos);
    EXPECT_EQ(RunProgram({"/bin/mountpoint", "-q", "/volume1"}).status, 0);
}

// The stand-in tools are the project's files, shared by every run at once: a run cannot change
// them for the others.
TEST(Sandbox, StandInToolsAreSharedReadOnly) {
    for (const char *path :
         {"/sbin/sfdisk", "/usr/bin/cksum", "/sbin/insmod", "/sbin/rmmod", "/bin/sync"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(access(path, X_OK), 0);
        struct statvfs vfs;
        ASSERT_EQ(statvfs(path, &vfs), 0);
        EXPECT_NE(vfs.f_flag & ST_RDONLY, 0u);
        errno = 0;
        int fd = open(path, O_WRONLY | O_CLOEXEC);
        EXPECT_EQ(fd, -1);
        // A program that another run executes at this moment is refused as busy before the
        // kernel looks at the mount.
        EXPECT_TRUE(errno == EROFS || errno == ETXTBSY) << std::strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
    }
}

// The run's sync flushes the run's own file systems (not every one of the machine, which would
// wait for the host's disks and every other run's): what was written to the boot partition
// reaches its device.
TEST(Sandbox, SyncFlushesTheRunsFileSystems) {
    const char *dir = "/tmp/sync-probe";
    ASSERT_EQ(mkdir(dir, 0755), 0);
    ASSERT_EQ(mount("/dev/vexoboot2", dir, "ext2", 0, nullptr), 0) << std::strerror(errno);
    WriteFile(std::string(dir) + "/data", std::string(256 * 1024, 'x'));
    long long before = SectorsWritten("/dev/vexoboot2");
    RunResult r = RunProgram({"/bin/sync"});
    long long after = SectorsWritten("/dev/vexoboot2");
    EXPECT_EQ(umount(dir), 0);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_GE(before, 0);
    EXPECT_GE(after - before, 256 * 1024 / 512);
}

// The run's sysfs: disks laid at run time and the host's devices side by side; the host's classes
// still lead to its devices; the host's device folders cannot be written from inside.
TEST(Sandbox, SysfsHoldsTheRunsDevicesBesideTheHostsReadOnly) {
    RunResult r = RunProgram({VEXO_SOURCE_DIR "/sim/lay_disk.sh", "/sys", "sata9", "--vendor",
                              "ATA", "--model", "PROBE-1", "--rev", "1.0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile("/sys/block/sata9/device/model"), "PROBE-1         \n");
    // a host class entry is a link that resolves into the run's /sys/devices
    char resolved[PATH_MAX];
    ASSERT_NE(realpath("/sys/class/net/lo", resolved), nullptr);
    EXPECT_EQ(std::string(resolved).rfind("/sys/devices/", 0), 0u) << resolved;
    EXPECT_FALSE(ReadFile("/sys/class/net/lo/ifindex").empty());
    EXPECT_EQ(ReadFile("/sys/devices/system/cpu/online").empty(), false);
    // a write into a host device folder fails, whatever it writes (here the value it holds)
    std::string queue = ReadFile("/sys/class/net/lo/tx_queue_len");
    int fd = open("/sys/class/net/lo/tx_queue_len", O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EROFS);
    if (fd >= 0) {
        EXPECT_LT(write(fd, queue.data(), queue.size()), 0);
        close(fd);
    }
    errno = 0;
    EXPECT_EQ(mkdir("/sys/devices/system/probe", 0755), -1);
    EXPECT_EQ(errno, EROFS);
    // the rest of the host's sysfs is read-only too
    struct statvfs vfs {};
    ASSERT_EQ(statvfs("/sys", &vfs), 0);
    EXPECT_NE(vfs.f_flag & ST_RDONLY, 0u);
}
