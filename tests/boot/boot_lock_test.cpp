// The boot device lock against the sandbox's real boot partitions, System V semaphores (private
// to the test's IPC namespace), kernel counter and mounts, with real competing processes.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot/boot_lock.h"
#include "lib/cksum/cksum.h"
#include "tests/support/child.h"
#include "tests/support/eventually.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

constexpr const char *kMnt = VEXO_BOOT_MOUNT_POINT;
constexpr const char *kCounter = VEXO_BOOT_INSTALL_FLAG;

int SemId() {
    return semget(VEXO_BOOT_SEM_KEY, 0, 0);
}

int SemValue() {
    return semctl(SemId(), 0, GETVAL);
}

// The device mounted at `dir` according to the kernel, "" when nothing is.
std::string MountedAt(const std::string &dir) {
    std::ifstream in("/proc/mounts");
    std::string line, found;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string dev, target, type;
        f >> dev >> target >> type;
        if (target == dir) {
            found = dev + " " + type;  // the last one is on top
        }
    }
    return found;
}

void RunOk(const std::vector<std::string> &argv) {
    RunResult r = RunProgram(argv);
    ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.err;
}

std::string ProfileFile(const std::string &rel) {
    return ReadFile(SourcePath("sim/profiles/default/" + rel));
}

TEST(BootLock, FirstUserCreatesTheFreeSemaphoreLaterUsersOpenIt) {
    ASSERT_EQ(SemId(), -1) << "the test's IPC namespace starts without the set";
    int id = -2;
    ASSERT_EQ(VEXOBootSemGet(&id), 1);
    ASSERT_GE(id, 0);
    EXPECT_EQ(SemId(), id);
    EXPECT_EQ(SemValue(), 1);
    semid_ds ds{};
    ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0666u);
    EXPECT_EQ(ds.sem_nsems, 1u);

    // A later user opens the same set and leaves its value alone (here: held by someone).
    ASSERT_EQ(semctl(id, 0, SETVAL, 0), 0);
    int again = -2;
    EXPECT_EQ(VEXOBootSemGet(&again), 1);
    EXPECT_EQ(again, id);
    EXPECT_EQ(SemValue(), 0);
}

TEST(BootLock, TakeMountsThePartitionHoldsTheLockAndCountsTheUser) {
    struct Case {
        int n;
        const char *device;
        const char *file;
    } cases[] = {{2, "/dev/vexoboot2", "zImage"}, {1, "/dev/vexoboot1", "boot/grub/grub.conf"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        ASSERT_EQ(VEXOBootPartitionTake(c.n), 0);
        EXPECT_EQ(MountedAt(kMnt), std::string(c.device) + " ext2");
        EXPECT_EQ(SemValue(), 0);
        EXPECT_EQ(ReadFile(kCounter), "1");
        // The profile fills the partition with an installed release's files and its manifest.
        EXPECT_EQ(ReadFile(std::string(kMnt) + "/" + c.file),
                  ProfileFile("boot" + std::to_string(c.n) + "/" + c.file));
        EXPECT_EQ(VEXOBootVerifyPatch(kMnt), 0);

        ASSERT_EQ(VEXOBootPartitionRelease(c.n), 0);
        EXPECT_EQ(MountedAt(kMnt), "");
        EXPECT_EQ(SemValue(), 1);
        EXPECT_EQ(ReadFile(kCounter), "0");
    }
    EXPECT_EQ(VEXOBootPartitionTake(3), -1);
    EXPECT_EQ(VEXOBootPartitionRelease(0), -1);
    EXPECT_EQ(SemValue(), 1);
}

// Two processes that take boot partition 2 while a third holds it wait, then get it one after
// the other: without the lock the second mount would fail as busy or the two would overlap.
TEST(BootLock, ConcurrentTakesAreSerialized) {
    const std::string order = "/tmp/order";
    ASSERT_EQ(VEXOBootPartitionTake(2), 0);
    std::vector<Child> kids;
    kids.reserve(2);
    for (int i = 0; i < 2; ++i) {
        kids.emplace_back([&order, i] {
            int rc = VEXOBootPartitionTake(2) == 0 ? 0 : 1;
            int fd = open(order.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            std::string enter = "enter " + std::to_string(i) + "\n";
            std::string leave = "leave " + std::to_string(i) + "\n";
            bool sees = access("/tmp/bootmnt/zImage", F_OK) == 0;
            if (write(fd, enter.data(), enter.size()) < 0) {
                rc = 2;
            }
            usleep(100 * 1000);  // room for the other one to barge in
            if (write(fd, leave.data(), leave.size()) < 0) {
                rc = 2;
            }
            close(fd);
            if (VEXOBootPartitionRelease(2) != 0 || !sees) {
                rc = 3;
            }
            return rc;
        });
        ASSERT_GE(kids.back().pid(), 0);
    }
    // Both wait on the semaphore and neither got in.
    EXPECT_TRUE(Eventually([] { return semctl(SemId(), 0, GETNCNT) == 2; }));
    EXPECT_FALSE(FileExists(order));
    ASSERT_EQ(VEXOBootPartitionRelease(2), 0);
    for (Child &kid : kids) {
        EXPECT_EQ(kid.Wait(), 0);
    }
    std::string text = ReadFile(order);
    EXPECT_TRUE(text == "enter 0\nleave 0\nenter 1\nleave 1\n" ||
                text == "enter 1\nleave 1\nenter 0\nleave 0\n")
        << text;
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(ReadFile(kCounter), "0");
    EXPECT_EQ(MountedAt(kMnt), "");
}

TEST(BootLock, HolderKilledWithSigkillGivesTheLockBack) {
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    Child holder([&] {
        close(pipefd[0]);
        char ok = VEXOBootPartitionTake(2) == 0 ? 'y' : 'n';
        if (write(pipefd[1], &ok, 1) != 1) {
            return 1;
        }
        for (;;) {
            pause();
        }
    });
    ASSERT_GE(holder.pid(), 0);
    close(pipefd[1]);
    char ok = 0;
    ASSERT_EQ(read(pipefd[0], &ok, 1), 1);
    close(pipefd[0]);
    EXPECT_EQ(ok, 'y');
    EXPECT_EQ(SemValue(), 0);
    ASSERT_EQ(holder.Kill(SIGKILL), 128 + SIGKILL);

    // The kernel undid the holder's decrement; what it mounted and counted stays behind.
    ASSERT_EQ(SemValue(), 1);
    EXPECT_EQ(ReadFile(kCounter), "1");
    EXPECT_EQ(MountedAt(kMnt), "/dev/vexoboot2 ext2");
    ASSERT_EQ(umount2(kMnt, 0), 0);
    ASSERT_EQ(VEXOBootPartitionTake(2), 0);
    EXPECT_EQ(VEXOBootPartitionRelease(2), 0);
    EXPECT_EQ(SemValue(), 1);
}

TEST(BootLock, MountOnABusyTargetFailsQuietly) {
    MakeDirs(kMnt);
    ASSERT_EQ(mount("/dev/vexoboot2", kMnt, "ext2", 0, nullptr), 0);
    EXPECT_EQ(VEXOBootMount("/dev/vexoboot2", kMnt), -1);
    EXPECT_FALSE(Logged("failed to mount boot device")) << SyslogDump();
    EXPECT_EQ(umount2(kMnt, 0), 0);
}

// A holder killed while it had a partition taken gives the semaphore back (SEM_UNDO) but leaves
// its count in the kernel's counter and its mount behind; the next take (instead of failing as
// busy for ever), or a repair without a take, takes both back.
TEST(BootLock, CountAndMountLeftByAnEndedHolderAreTakenBack) {
    const char *counter = "/proc/sys/kernel/vexo_install_flag";
    for (bool viaRepair : {false, true}) {
        SCOPED_TRACE(viaRepair ? "repair" : "next take");
        // ends without releasing
        ASSERT_EQ(InChild([] { return VEXOBootPartitionTake(2) == 0 ? 0 : 1; }), 0);
        EXPECT_EQ(ReadFile(counter), "1");
        EXPECT_EQ(SemValue(), 1);
        if (viaRepair) {
            ASSERT_EQ(VEXOBootLockRepair(), 0);
        } else {
            ASSERT_EQ(VEXOBootPartitionTake(2), 0);
            ASSERT_EQ(VEXOBootPartitionRelease(2), 0);
        }
        EXPECT_EQ(ReadFile(counter), "0");
        EXPECT_NE(RunProgram({"/bin/mountpoint", "-q", kMnt}).status, 0) << "nothing stays mounted";
        EXPECT_NE(WaitForSyslog("take back the count left on /proc/sys/kernel/vexo_install_flag")
                      .priority,
                  -1);
        EXPECT_NE(WaitForSyslog("left mounted by an ended holder").priority, -1);
        EXPECT_EQ(SemValue(), 1);
        ClearSyslog();
        // with nothing left over, nothing is taken back
        ASSERT_EQ(VEXOBootLockRepair(), 0);
        EXPECT_EQ(ReadFile(counter), "0");
        EXPECT_FALSE(Logged("take back the count"));
        EXPECT_FALSE(Logged("left mounted by an ended holder"));
    }
}

bool KernelHas(const std::string &fsType) {
    return ReadFile("/proc/filesystems").find("\t" + fsType + "\n") != std::string::npos;
}

// ext2 first, then vfat; anything else fails with the mount message and gives the lock back.
TEST(BootLock, MountTriesExt2ThenVfat) {
    RunOk({"/sbin/mke2fs", "-q", "-F", "-t", "ext2", "/dev/sda2"});
    ASSERT_EQ(VEXOBootMount("/dev/sda2", "/tmp/new/mnt"), 0);
    EXPECT_EQ(MountedAt("/tmp/new/mnt"), "/dev/sda2 ext2");
    ASSERT_EQ(umount2("/tmp/new/mnt", 0), 0);
    if (KernelHas("vfat")) {
        RunOk({"/sbin/mkfs.vfat", "/dev/sda3"});
        ASSERT_EQ(VEXOBootMount("/dev/sda3", "/tmp/new/mnt"), 0);
        EXPECT_EQ(MountedAt("/tmp/new/mnt"), "/dev/sda3 vfat");
        ASSERT_EQ(umount2("/tmp/new/mnt", 0), 0);
    } else {
        std::printf("this kernel has no vfat: the vfat mount is not tried\n");
    }

    // Zeros: neither file system.
    RunOk({"/bin/dd", "if=/dev/zero", "of=/dev/sda3", "bs=64k", "count=16", "status=none"});
    EXPECT_EQ(VEXOBootPartitionAccess("/dev/sda3", 1), -1);
    SyslogLine l = WaitForSyslog("failed to mount boot device");
    EXPECT_NE(l.message.find("boot/boot_lock.cpp("), std::string::npos) << l.message;
    EXPECT_NE(l.message.find("): failed to mount boot device /dev/sda3 /tmp/bootmnt (errno:"),
              std::string::npos)
        << l.message;
    EXPECT_EQ(l.priority, LOG_ERR);
    EXPECT_EQ(MountedAt(kMnt), "");
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(ReadFile(kCounter), "0");
}

TEST(BootLock, AliQorUnitsUseTheSystemDisk) {
    std::string conf = ReadFile("/etc.defaults/vexoinfo.conf");
    size_t at = conf.find("ali_qor=\"no\"");
    ASSERT_NE(at, std::string::npos);
    conf.replace(at, std::strlen("ali_qor=\"no\""), "ali_qor=\"yes\"");
    WriteFile("/etc.defaults/vexoinfo.conf", conf);
    RunOk({"/sbin/mke2fs", "-q", "-F", "-t", "ext2", "/dev/sda2"});
    MakeDirs("/tmp/fill");
    ASSERT_EQ(mount("/dev/sda2", "/tmp/fill", "ext2", 0, nullptr), 0);
    WriteFile("/tmp/fill/marker", "system disk partition 2\n");
    ASSERT_EQ(umount2("/tmp/fill", 0), 0);

    ASSERT_EQ(VEXOBootPartitionTake(2), 0);
    EXPECT_EQ(MountedAt(kMnt), "/dev/sda2 ext2");
    EXPECT_EQ(ReadFile("/tmp/bootmnt/marker"), "system disk partition 2\n");
    EXPECT_EQ(VEXOBootPartitionRelease(2), 0);
    EXPECT_EQ(MountedAt(kMnt), "");
    // Partition 1 is the system partition (ext4 here, so no boot partition).
    EXPECT_EQ(VEXOBootPartitionTake(1), -1);
    EXPECT_FALSE(WaitForSyslog("failed to mount boot device /dev/sda1 /tmp/bootmnt").raw.empty());
    EXPECT_EQ(SemValue(), 1);
}

// A take that could not count itself in the kernel goes on without the lock; its release must
// not give back a lock it never held (that would let two processes in at once).
TEST(BootLock, ReleaseGivesBackOnlyALockTheTakeHeld) {
    ASSERT_EQ(mount(kCounter, kCounter, nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, kCounter, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);

    ASSERT_EQ(VEXOBootPartitionTake(2), 0);
    EXPECT_FALSE(WaitForSyslog("failed to open /proc/sys/kernel/vexo_install_flag").raw.empty());
    EXPECT_EQ(MountedAt(kMnt), "/dev/vexoboot2 ext2");
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(VEXOBootPartitionRelease(2), 0);
    EXPECT_EQ(MountedAt(kMnt), "");
    EXPECT_EQ(SemValue(), 1);

    // With the counter back, take and release pair up as usual.
    ASSERT_EQ(umount2(kCounter, 0), 0);
    ASSERT_EQ(VEXOBootPartitionTake(2), 0);
    EXPECT_EQ(SemValue(), 0);
    EXPECT_EQ(VEXOBootPartitionRelease(2), 0);
    EXPECT_EQ(SemValue(), 1);
}

}  // namespace
