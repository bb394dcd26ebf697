// Named locks and timed file locks, contended by real processes and threads.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/file_lock.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

// Tests two kinds of advisory lock: a fixed table of named locks with nested holds, and a timed
// lock on any path. Contention is real: Holder keeps a lock in a forked process, while
// OtherProcessCanLock probes from a short-lived one. Entry exposes the calling thread's table, so
// tests can compare the library's own count and mode with what other processes see. The fixture
// creates the lock directory before each test and releases the table afterwards, so holds do not
// carry over. Named locks report 0 or -1, the timed ones 1 or 0.
const std::string kDir = "/run/vexosdk/lock";
const std::string kHost = kDir + "/lock_host";
const std::string kExports = kDir + "/lock_exports";
const std::string kPw = kDir + "/lock_pw";

// Uses the steady clock, so a change of the system time during a wait cannot upset the limits.
double SecondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Whether a separate process could take `path` right now (non-blocking flock).
bool OtherProcessCanLock(const std::string &path, bool exclusive) {
    return InChild([&] {
               int fd = open(path.c_str(), O_RDONLY);
               return fd >= 0 && flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0 ? 0 : 1;
           }) == 0;
}

// A second process that takes a lock with `take`, reports the result, and holds the lock until
// told to end (or until `holdMs` have passed, when positive). It never unlocks: it just exits,
// so the lock goes with the process.
class Holder {
  public:
    explicit Holder(std::function<int()> take, int holdMs = 0) {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        child_.emplace([&] {
            close(up[0]);
            close(down[1]);
            int rc = take();
            (void)!write(up[1], &rc, sizeof rc);
            if (holdMs > 0) {
                usleep(holdMs * 1000);
            } else {
                char c;
                (void)!read(down[0], &c, 1);
            }
            return 0;
        });
        close(up[1]);
        close(down[0]);
        toChild_ = down[1];
        if (read(up[0], &taken_, sizeof taken_) != sizeof taken_) {
            ADD_FAILURE() << "holder did not report";
        }
        close(up[0]);
    }
    ~Holder() { End(); }
    int taken() const { return taken_; }
    void End() {
        if (child_) {
            close(toChild_);
            child_->Wait();
            child_.reset();
        }
    }

  private:
    std::optional<Child> child_;
    int toChild_ = -1;
    // What the child's take function returned, in that function's own convention; stays -1 if the
    // pipes could not be made.
    int taken_ = -1;
};

// The table belongs to the calling thread, so this shows only that thread's holds. A bit of 0 ends
// the table, and an unknown bit gives null.
const VXLIBFileLockEntry *Entry(int bit) {
    for (const VXLIBFileLockEntry *e = VXLIBFileLockTableGet(); e->bit != 0; ++e) {
        if (e->bit == bit) {
            return e;
        }
    }
    return nullptr;
}

class FileLock : public ::testing::Test {
  protected:
    void SetUp() override {
        // The library does not create this directory itself, as CheckDirFailures shows, so it has
        // to exist before any lock is requested.
        MakeDirs(kDir);
        VXLIBErrSet(0, nullptr, 0);
    }
    void TearDown() override { VXLIBFileLockTableRelease(); }
};

}  // namespace

TEST(FileLockTable, TwentyEightNamedLocksInOrder) {
    const struct {
        const char *name;
        // Unsigned because the last bit, 0x80000000, does not fit a signed int; the table's own
        // field is cast for the comparison.
        unsigned bit;
    } expected[] = {
        {"lock_vexoinfo", 0x800},
        {"lock_pw", 0x10},
        {"lock_gr", 0x20},
        {"lock_rc", 0x80},
        {"lock_host", 0x100},
        {"lock_smb", 0x40},
        {"lock_exports", 0x200},
        {"lock_nw", 0x400},
        {"lock_apple", 0x1000},
        {"lock_snmp", 0x2000},
        {"lock_win", 0x4000},
        {"lock_tapebkp", 0x8000},
        {"lock_connect", 0x10000},
        {"lock_usbidmap", 0x20000},
        {"lock_duseruid", 0x40000},
        {"lock_dusergid", 0x80000},
        {"lock_fstab", 0x100000},
        {"lock_hotswap", 0x200000},
        {"lock_space", 0x400000},
        {"lock_ttys1", 0x800000},
        {"lock_srvmgr", 0x1000000},
        {"lock_vexomount", 0x2000000},
        {"lock_lunbkptask", 0x4000000},
        {"lock_lunbkp_env", 0x8000000},
        {"lock_pkg", 0x10000000},
        {"lock_ftp_currlog", 0x20000000},
        {"lock_sshd_refernce", 0x40000000},
        {"lock_sftp_currlog", 0x80000000},
    };
    static_assert(sizeof expected / sizeof expected[0] == VXLIB_LOCK_TABLE_SIZE);
    const VXLIBFileLockEntry *t = VXLIBFileLockTableGet();
    for (int i = 0; i < VXLIB_LOCK_TABLE_SIZE; ++i) {
        EXPECT_EQ(std::string(t[i].path), "/run/vexosdk/lock/" + std::string(expected[i].name));
        EXPECT_EQ(static_cast<unsigned>(t[i].bit), expected[i].bit) << expected[i].name;
        EXPECT_EQ(t[i].stream, nullptr);
        EXPECT_EQ(t[i].count, 0);
    }
    // One more entry follows the named ones and has bit 0, the mark at which the loops over the
    // table stop.
    EXPECT_EQ(t[VXLIB_LOCK_TABLE_SIZE].bit, 0);
    // Each thread has a table of its own.
    const VXLIBFileLockEntry *other = nullptr;
    std::thread([&] { other = VXLIBFileLockTableGet(); }).join();
    EXPECT_NE(other, t);
}

TEST_F(FileLock, CheckDirCreatesMissingFilesReadOnlyAndKeepsExistingOnes) {
    WriteFile(kPw, "keep", 0600);
    ASSERT_EQ(VXLIBFileLockCheckDir(), 0);
    int files = 0;
    for (const VXLIBFileLockEntry *e = VXLIBFileLockTableGet(); e->bit != 0; ++e, ++files) {
        struct stat st;
        ASSERT_EQ(stat(e->path, &st), 0) << e->path;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // New lock files are readable by all and writable by none, while the one written
        // beforehand keeps its 0600 and its content.
        EXPECT_EQ(st.st_mode & 07777, e->path == kPw ? 0600u : 0444u) << e->path;
    }
    EXPECT_EQ(files, 28);
    EXPECT_EQ(ReadFile(kPw), "keep");
}

TEST_F(FileLock, CheckDirFailures) {
    // Something other than a file in the way.
    MakeDirs(kHost);
    EXPECT_EQ(VXLIBFileLockCheckDir(), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    // Only lock_host is blocked, yet a request for lock_pw fails as well, so one bad entry in the
    // directory stops unrelated locks.
    EXPECT_EQ(VXLIBFileLock(VXLIB_LOCK_PW | VXLIB_LOCK_OP_SHARED_NB, 0), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    // The lock directory itself is never created.
    RemoveTree("/run/vexosdk");
    EXPECT_EQ(VXLIBFileLockCheckDir(), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    EXPECT_FALSE(FileExists(kDir));
}

TEST_F(FileLock, NestedSharedHoldsNeedAsManyUnlocks) {
    ASSERT_EQ(VXLIBFileLock(VXLIB_LOCK_HOST | VXLIB_LOCK_OP_SHARED_NB, 0), 0);
    ASSERT_EQ(VXLIBFileLock(VXLIB_LOCK_HOST | VXLIB_LOCK_OP_SHARED_NB, 0), 0);
    // A repeated request raises the count on the same entry; the kernel lock is given up only when
    // the count is back at zero.
    EXPECT_EQ(Entry(VXLIB_LOCK_HOST)->count, 2);
    EXPECT_EQ(Entry(VXLIB_LOCK_HOST)->mode, LOCK_SH | LOCK_NB);
    EXPECT_FALSE(OtherProcessCanLock(kHost, true));
    EXPECT_TRUE(OtherProcessCanLock(kHost, false));

    EXPECT_EQ(VXLIBFileUnlock(VXLIB_LOCK_HOST), 0);
    EXPECT_EQ(Entry(VXLIB_LOCK_HOST)->count, 1);
    EXPECT_FALSE(OtherProcessCanLock(kHost, true));

    EXPECT_EQ(VXLIBFileUnlock(VXLIB_LOCK_HOST), 0);
    EXPECT_EQ(Entry(VXLIB_LOCK_HOST)->stream, nullptr);
    EXPECT_EQ(Entry(VXLIB_LOCK_HOST)->count, 0);
    EXPECT_TRUE(OtherProcessCanLock(kHost, true));
    // Unlocking what is not held is harmless.
    EXPECT_EQ(VXLIBFileUnlock(VXLIB_LOCK_HOST | VXLIB_LOCK_EXPORTS), 0);
}

TEST_F(FileLock, ExclusiveHoldNestsSharedRequests) {
    ASSERT_EQ(VXLIBFileLock(VXLIB_LOCK_HOST | VXLIB_LOCK_OP_EXCLUSIVE_NB, 0), 0);
    // The shared request succeeds without weakening the hold: other processes cannot get even a
    // shared lock until both unlocks are done.
    ASSERT_EQ(VXLIBFileLock(VXLIB_LOCK_HOST | VXLIB_LOCK_OP_SHARED_NB, 0), 0);
    EXPECT_EQ(Entry(VXLIB_LOCK_HOST)->count, 2);
    EXPECT_FALSE(OtherProcessCanLock(kHost, false));
    EXPECT_EQ(VXLIBFileUnlock(VXLIB_LOCK_HOST), 0);
    EXPECT_FALSE(OtherProcessCanLock(kHost, false));
    EXPECT_EQ(VXLIBFileUnlock(VXLIB_LOCK_HOST), 0);
    EXPECT_TRUE(OtherProcessCanLock(kHost, true));
}

TEST_F(FileLock, BusyLockWithTimeoutZeroFailsAtOnceAndTakesNothing) {
    Holder other([] { return VXLIBFileLock(VXLIB_LOCK_EXPORTS | VXLIB_LOCK_OP_EXCLUSIVE_NB, 0); });
    ASSERT_EQ(other.taken(), 0);

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(VXLIBFileLock(VXLIB_LOCK_HOST | VXLIB_LOCK_EXPORTS | VXLIB_LOCK_OP_SHARED_NB, 0), -1);
    // Well under a second, so a retry loop that ran in spite of timeout 0 would be noticed.
    EXPECT_LT(SecondsSince(t0), 0.5);
    EXPECT_EQ(VXLIBErrGet(), ERR_LOCK_FAILED);
    // lock_host comes first in the table and was taken before lock_exports failed: all or none.
    EXPECT_EQ(Entry(VXLIB_LOCK_HOST)->stream, nullptr);
    EXPECT_EQ(Entry(VXLIB_LOCK_HOST)->count, 0);
    EXPECT_EQ(Entry(VXLIB_LOCK_EXPORTS)->stream, nullptr);
    EXPECT_TRUE(OtherProcessCanLock(kHost, true));
}

TEST_F(FileLock, BusyLockRetriesForAboutTheTimeout) {
    Holder other([] { return VXLIBFileLock(VXLIB_LOCK_EXPORTS | VXLIB_LOCK_OP_EXCLUSIVE_NB, 0); });
    ASSERT_EQ(other.taken(), 0);

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(VXLIBFileLock(VXLIB_LOCK_HOST | VXLIB_LOCK_EXPORTS | VXLIB_LOCK_OP_SHARED_NB, 1), -1);
    double waited = SecondsSince(t0);
    // The lower limit allows for a little timer inaccuracy around one second, the upper one for a
    // busy machine.
    EXPECT_GE(waited, 0.95);
    EXPECT_LT(waited, 3.0);
    EXPECT_EQ(VXLIBErrGet(), ERR_LOCK_FAILED);
    EXPECT_EQ(Entry(VXLIB_LOCK_HOST)->stream, nullptr);
}

TEST_F(FileLock, WaitingRequestGetsTheLockWhenTheHolderExits) {
    // Covers a limited wait and -1, which waits without a limit. The non-blocking bit in the
    // request does not prevent waiting; the timeout argument decides.
    for (int timeout : {5, -1}) {
        SCOPED_TRACE(timeout);
        Holder other(
            [] { return VXLIBFileLock(VXLIB_LOCK_EXPORTS | VXLIB_LOCK_OP_EXCLUSIVE_NB, 0); }, 300);
        ASSERT_EQ(other.taken(), 0);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(VXLIBFileLock(VXLIB_LOCK_EXPORTS | VXLIB_LOCK_OP_EXCLUSIVE_NB, timeout), 0);
        // Timing starts after the holder has reported, so slightly less than its 300 ms may
        // remain; 0.2 leaves room for that.
        EXPECT_GE(SecondsSince(t0), 0.2);
        EXPECT_EQ(VXLIBFileUnlock(VXLIB_LOCK_EXPORTS), 0);
    }
}

TEST_F(FileLock, RefusesExclusiveRequestOverOwnSharedHold) {
    ASSERT_EQ(VXLIBFileLock(VXLIB_LOCK_HOST | VXLIB_LOCK_OP_SHARED_NB, 0), 0);
    // lock_pw precedes lock_host in the table, so it is taken before the refusal and must be
    // given back. The refusal is final: it does not wait out the timeout.
    for (int timeout : {0, -1}) {
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(
            VXLIBFileLock(VXLIB_LOCK_PW | VXLIB_LOCK_HOST | VXLIB_LOCK_OP_EXCLUSIVE_NB, timeout),
            -1);
        EXPECT_EQ(VXLIBErrGet(), ERR_LOCK_FAILED);
        EXPECT_EQ(Entry(VXLIB_LOCK_PW)->stream, nullptr);
        EXPECT_EQ(Entry(VXLIB_LOCK_HOST)->count, 1);
        EXPECT_EQ(Entry(VXLIB_LOCK_HOST)->mode, LOCK_SH | LOCK_NB);
    }
    EXPECT_TRUE(OtherProcessCanLock(kPw, true));
    EXPECT_TRUE(OtherProcessCanLock(kHost, false));
    EXPECT_FALSE(OtherProcessCanLock(kHost, true));
    // Blocking forms are refused the same way.
    EXPECT_EQ(VXLIBFileLock(VXLIB_LOCK_HOST | LOCK_EX, -1), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_LOCK_FAILED);
}

TEST_F(FileLock, RejectsRequestsWithoutAValidOperation) {
    // The operation sits in the low four bits, below 0x10, the lowest lock bit. Exactly one of
    // shared or exclusive must be set and unlock must not be; 0xF sets all four. The timeout of -1
    // shows that refusal comes before any waiting.
    for (int op : {0, LOCK_SH | LOCK_EX, LOCK_UN, LOCK_NB, LOCK_UN | LOCK_NB, 0xF}) {
        SCOPED_TRACE(op);
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(VXLIBFileLock(VXLIB_LOCK_HOST | op, -1), -1);
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
        EXPECT_EQ(Entry(VXLIB_LOCK_HOST)->stream, nullptr);
    }
}

TEST_F(FileLock, HighestBitAndMultipleLocksInOneRequest) {
    // The first lock's bit is the sign bit, so the combined mask is a negative int and must be
    // tested bit by bit, not by its sign.
    const int all = VXLIB_LOCK_SFTP_CURRLOG | VXLIB_LOCK_VEXOINFO | VXLIB_LOCK_PW;
    ASSERT_EQ(VXLIBFileLock(all | VXLIB_LOCK_OP_EXCLUSIVE_NB, 0), 0);
    EXPECT_FALSE(OtherProcessCanLock(kDir + "/lock_sftp_currlog", false));
    EXPECT_FALSE(OtherProcessCanLock(kDir + "/lock_vexoinfo", false));
    EXPECT_FALSE(OtherProcessCanLock(kPw, false));
    EXPECT_TRUE(OtherProcessCanLock(kHost, true));
    EXPECT_EQ(VXLIBFileUnlock(all), 0);
    EXPECT_TRUE(OtherProcessCanLock(kDir + "/lock_sftp_currlog", true));
    EXPECT_TRUE(OtherProcessCanLock(kPw, true));
}

TEST_F(FileLock, ThreadsExcludeEachOtherAndAnEndingThreadLetsGo) {
    ASSERT_EQ(VXLIBFileLock(VXLIB_LOCK_HOST | VXLIB_LOCK_OP_EXCLUSIVE_NB, 0), 0);
    int rc = 0, code = 0;
    std::thread([&] {
        rc = VXLIBFileLock(VXLIB_LOCK_HOST | VXLIB_LOCK_OP_SHARED_NB, 0);
        // Read inside the thread that made the failing call, before it ends.
        code = VXLIBErrGet();
    }).join();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(code, ERR_LOCK_FAILED);
    EXPECT_EQ(Entry(VXLIB_LOCK_HOST)->count, 1);
    ASSERT_EQ(VXLIBFileUnlock(VXLIB_LOCK_HOST), 0);

    // A thread that ends holding a nested lock does not keep it.
    std::thread([&] {
        rc = VXLIBFileLock(VXLIB_LOCK_HOST | VXLIB_LOCK_OP_EXCLUSIVE_NB, 0);
        // The second request nests to a count of two. Combining with |= keeps a -1 from either
        // call, so the 0 expected later covers both.
        rc |= VXLIBFileLock(VXLIB_LOCK_HOST | VXLIB_LOCK_OP_EXCLUSIVE_NB, 0);
    }).join();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(OtherProcessCanLock(kHost, true));
    EXPECT_EQ(VXLIBFileLock(VXLIB_LOCK_HOST | VXLIB_LOCK_OP_EXCLUSIVE_NB, 0), 0);
}

// The parent's lock files must not live on in a child: the parent closing its own descriptor
// (here through VXLIBFileLockTableRelease, which does not unlock) must free the lock while the
// child still runs.
TEST_F(FileLock, ForkedChildHoldsNoCopyOfTheParentsLocks) {
    ASSERT_EQ(VXLIBFileLock(VXLIB_LOCK_HOST | VXLIB_LOCK_OP_EXCLUSIVE_NB, 0), 0);
    ASSERT_EQ(VXLIBFileLock(VXLIB_LOCK_VEXOINFO | VXLIB_LOCK_OP_SHARED_NB, 0), 0);
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    Child child([&] {
        close(go[1]);
        close(ready[0]);
        // the fork handlers have run by now: the child's copies of the lock files are closed
        (void)!write(ready[1], "r", 1);
        int bad = 0;
        for (const VXLIBFileLockEntry *e = VXLIBFileLockTableGet(); e->bit != 0; ++e) {
            bad |= e->stream != nullptr || e->count != 0 || e->mode != 0;
        }
        DIR *d = opendir("/proc/self/fd");
        while (const dirent *ent = d != nullptr ? readdir(d) : nullptr) {
            char target[512] = {};
            std::string link = std::string("/proc/self/fd/") + ent->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                std::strstr(target, "/run/vexosdk/lock/") != nullptr) {
                bad |= 2;
            }
        }
        if (d != nullptr) {
            closedir(d);
        }
        char c;
        (void)!read(go[0], &c, 1);
        return bad;
    });
    close(go[0]);
    close(ready[1]);
    char started;
    ASSERT_EQ(read(ready[0], &started, 1), 1);
    close(ready[0]);
    EXPECT_FALSE(OtherProcessCanLock(kHost, false));

    EXPECT_EQ(VXLIBFileLockTableRelease(), 0);
    EXPECT_EQ(Entry(VXLIB_LOCK_HOST)->stream, nullptr);
    EXPECT_EQ(Entry(VXLIB_LOCK_HOST)->count, 0);
    EXPECT_EQ(Entry(VXLIB_LOCK_VEXOINFO)->mode, 0);
    EXPECT_TRUE(OtherProcessCanLock(kHost, true));
    EXPECT_TRUE(OtherProcessCanLock(kDir + "/lock_vexoinfo", true));

    close(go[1]);
    EXPECT_EQ(child.Wait(), 0) << "1: table not cleared, 2: lock file still open";
}

// ---- Timed lock on any file -------------------------------------------------------------------

TEST_F(FileLock, TimeByFileCreatesAMissingFileWithMode0644) {
    umask(022);
    const char *path = "/tmp/progress.lock";
    int fd = -2;
    // The arguments after the path are exclusive or shared, then the timeout in seconds, then
    // where to store the descriptor the caller must later unlock.
    ASSERT_EQ(VXLIBFileLockTimeByFile(path, 1, 0, &fd), 1);
    EXPECT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(OtherProcessCanLock(path, false));
    EXPECT_EQ(VXLIBFileUnlockByFile(fd), 1);
    EXPECT_TRUE(OtherProcessCanLock(path, true));
    // Reliable only because this process opens nothing after the unlock; the probe above opens the
    // file in its child, so the number is not reused.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor must be closed";
}

TEST_F(FileLock, TimeByFileContentionBetweenProcesses) {
    const char *path = "/tmp/update.progress";
    WriteFile(path, "a:1:      ");
    Holder writer([&] {
        int fd;
        // The child leaves the descriptor open and does not unlock, so the lock lasts until the
        // process exits.
        return VXLIBFileLockTimeByFile(path, 1, 0, &fd);
    });
    ASSERT_EQ(writer.taken(), 1);

    int fd = -2;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(VXLIBFileLockTimeByFile(path, 0, 0, &fd), 0);
    EXPECT_LT(SecondsSince(t0), 0.5);
    EXPECT_EQ(VXLIBErrGet(), ERR_LOCK_FAILED);
    ASSERT_GE(fd, 0) << "the descriptor is handed over even when locking fails";
    // After a failed lock the caller still owns the descriptor and has to close it, here with a
    // plain close as there is no lock to release.
    close(fd);

    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(VXLIBFileLockTimeByFile(path, 0, 1, &fd), 0);
    double waited = SecondsSince(t0);
    EXPECT_GE(waited, 0.95);
    EXPECT_LT(waited, 3.0);
    close(fd);

    writer.End();  // exits without unlocking
    EXPECT_EQ(VXLIBFileLockTimeByFile(path, 1, 0, &fd), 1);
    EXPECT_EQ(VXLIBFileUnlockByFile(fd), 1);
    // The file may carry data, such as progress text, so opening it for a lock has to keep its
    // content.
    EXPECT_EQ(ReadFile(path), "a:1:      ") << "locking must not truncate";
}

TEST_F(FileLock, TimeByFileSharedHoldsCoexist) {
    const char *path = "/tmp/shared.lock";
    Holder reader([&] {
        int fd;
        return VXLIBFileLockTimeByFile(path, 0, 0, &fd);
    });
    ASSERT_EQ(reader.taken(), 1);
    int fd = -1;
    // Zero as the second argument asks for a shared lock, so both processes can hold the file at
    // once.
    EXPECT_EQ(VXLIBFileLockTimeByFile(path, 0, 0, &fd), 1);
    EXPECT_EQ(VXLIBFileUnlockByFile(fd), 1);
}

TEST_F(FileLock, TimeByFileAndUnlockByFileBadInput) {
    MakeDirs("/tmp/adir");
    const struct {
        const char *path;
        bool withFd;
        int code;
    } cases[] = {
        {nullptr, true, ERR_BAD_PARAMETER},   {"/tmp/x.lock", false, ERR_BAD_PARAMETER},
        {"", true, ERR_OPEN_FAILED},          {"/tmp/missing/x.lock", true, ERR_OPEN_FAILED},
        {"/tmp/adir", true, ERR_OPEN_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
        VXLIBErrSet(0, nullptr, 0);
        // A marker value, so that the -1 expected after a failed open must have been stored by the
        // call.
        int fd = 1234;
        // With a timeout of -1, bad input has to fail before any waiting begins, or the test would
        // hang.
        EXPECT_EQ(VXLIBFileLockTimeByFile(c.path, 1, -1, c.withFd ? &fd : nullptr), 0);
        EXPECT_EQ(VXLIBErrGet(), c.code);
        if (c.code == ERR_OPEN_FAILED) {
            EXPECT_EQ(fd, -1);
        }
    }
    // The request without a place for the descriptor must be refused before the file is created.
    EXPECT_FALSE(FileExists("/tmp/x.lock"));

    EXPECT_EQ(VXLIBFileUnlockByFile(-1), 0);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    // A plausible number that is not open passes the range check and fails at the unlock itself,
    // hence a different code than for -1.
    EXPECT_EQ(VXLIBFileUnlockByFile(987), 0);  // not an open descriptor
    EXPECT_EQ(VXLIBErrGet(), ERR_UNLOCK_FAILED);
}
