// The shared owner types and file helpers: the replacement of a file, whole reads and writes,
// first lines, held locks, heap owners and the decoding of child statuses.
#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_io.h"
#include "core/owner.h"
#include "core/proc.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

using namespace vexotest;
using vxlib::FileReplace;

namespace {

constexpr const char *kDir = "/tmp/replace";
constexpr const char *kTarget = "/tmp/replace/file";

// The names in kDir other than the target: temporary files left behind.
std::vector<std::string> Leftovers() {
    std::vector<std::string> names;
    DIR *d = opendir(kDir);
    while (dirent *e = d != nullptr ? readdir(d) : nullptr) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n != "file") {
            names.push_back(n);
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    return names;
}

void Fresh() {
    RemoveTree(kDir);
    MakeDirs(kDir);
    WriteFile(kTarget, "old\n", 0640);
}

}  // namespace

TEST(FileReplace, NewVersionTakesModeOwnerAndPlace) {
    struct Case {
        const char *name;
        const char *temp;  // fixed temporary name, or null
    };
    for (const Case &c : {Case{"unique temporary name", nullptr},
                          Case{"fixed temporary name", "/tmp/replace/file.tmp"}}) {
        SCOPED_TRACE(c.name);
        Fresh();
        if (c.temp != nullptr) {
            // a link planted at the fixed name is replaced, never written through
            WriteFile("/tmp/victim", "victim", 0600);
            ASSERT_EQ(symlink("/tmp/victim", c.temp), 0);
        }
        FileReplace r;
        ASSERT_TRUE(r.Create(kTarget, 04750, c.temp));
        r.SetOwner(1234, 2345);
        EXPECT_TRUE(r.Write("new\n"));
        // nothing reaches the target before the commit
        EXPECT_EQ(ReadFile(kTarget), "old\n");
        ASSERT_TRUE(r.Commit()) << r.Failed();
        EXPECT_TRUE(r.FolderSynced());
        EXPECT_EQ(ReadFile(kTarget), "new\n");
        struct stat st;
        ASSERT_EQ(lstat(kTarget, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 04750u) << "set-id bit kept after the owner changed";
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 2345u);
        EXPECT_TRUE(Leftovers().empty());
        if (c.temp != nullptr) {
            EXPECT_EQ(ReadFile("/tmp/victim"), "victim");
        }
    }
}

TEST(FileReplace, EveryFailureLeavesTheOldFileAndNoTemporary) {
    // a write that finds the file system full
    Fresh();
    MakeDirs("/tmp/replace/small");
    ASSERT_EQ(mount("tmpfs", "/tmp/replace/small", "tmpfs", 0, "size=4k"), 0);
    WriteFile("/tmp/replace/small/file", "old\n");
    {
        FileReplace r;
        ASSERT_TRUE(r.Create("/tmp/replace/small/file", 0644));
        r.Write(std::string(64 * 1024, 'x'));
        EXPECT_FALSE(r.Commit());
        EXPECT_EQ(r.Failed(), FileReplace::kWrite);
        EXPECT_EQ(r.Errno(), ENOSPC);
    }
    EXPECT_EQ(ReadFile("/tmp/replace/small/file"), "old\n");
    EXPECT_EQ(umount("/tmp/replace/small"), 0);
    RemoveTree("/tmp/replace/small");
    // a rename over a folder
    RemoveTree(kTarget);
    MakeDirs(std::string(kTarget) + "/inside");
    {
        FileReplace r;
        ASSERT_TRUE(r.Create(kTarget, 0644));
        r.Write("new\n");
        EXPECT_FALSE(r.Commit());
        EXPECT_EQ(r.Failed(), FileReplace::kRename);
    }
    EXPECT_TRUE(FileExists(std::string(kTarget) + "/inside"));
    EXPECT_TRUE(Leftovers().empty());
    // given up before the commit
    Fresh();
    {
        FileReplace r;
        ASSERT_TRUE(r.Create(kTarget, 0644, "/tmp/replace/file.tmp"));
        r.Write("half");
    }
    EXPECT_EQ(ReadFile(kTarget), "old\n");
    EXPECT_TRUE(Leftovers().empty());
    // a folder that does not exist
    FileReplace r;
    EXPECT_FALSE(r.Create("/tmp/replace/missing/file", 0644));
    EXPECT_EQ(r.Failed(), FileReplace::kCreate);
}

TEST(FileReplace, AdoptedTemporaryIsEmptiedFirst) {
    Fresh();
    WriteFile("/tmp/replace/shared", "a longer earlier content\n");
    vxlib::Fd fd(open("/tmp/replace/shared", O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(fd);
    FileReplace r;
    ASSERT_TRUE(r.Adopt(fd.Get(), kTarget, "/tmp/replace/shared", 0644));
    r.Write("new\n");
    ASSERT_TRUE(r.Commit());
    EXPECT_EQ(ReadFile(kTarget), "new\n");
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_EQ(fcntl(fd.Get(), F_GETFD), FD_CLOEXEC) << "the caller's descriptor stays open";
}

TEST(FileIo, WholeReadsAndWrites) {
    // a pipe delivers in pieces: the reads go on to the end
    vxlib::Pipe p;
    ASSERT_TRUE(p.Open());
    const std::string big(200 * 1024, 'b');
    Child writer([&] {
        p.readEnd.Reset();
        return vxlib::WriteAll(p.writeEnd.Get(), big.data(), big.size()) ? 0 : 1;
    });
    ASSERT_GE(writer.pid(), 0);
    p.writeEnd.Reset();
    std::string got;
    // more than the limit: the first bytes are kept and the writer is not left blocked
    EXPECT_FALSE(vxlib::ReadAll(p.readEnd.Get(), &got, 1000, /*drain=*/true));
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(got, big.substr(0, 1000));
    EXPECT_EQ(writer.Wait(), 0);

    WriteFile("/tmp/whole", big);
    vxlib::Fd fd(open("/tmp/whole", O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(vxlib::ReadAll(fd.Get(), &got, big.size()));
    EXPECT_EQ(got, big);
    ASSERT_EQ(lseek(fd.Get(), 0, SEEK_SET), 0);
    EXPECT_FALSE(vxlib::ReadAll(fd.Get(), &got, big.size() - 1));
    EXPECT_EQ(errno, EFBIG);
    char buf[16];
    ASSERT_EQ(lseek(fd.Get(), static_cast<off_t>(big.size()) - 4, SEEK_SET),
              static_cast<off_t>(big.size()) - 4);
    EXPECT_EQ(vxlib::ReadFull(fd.Get(), buf, sizeof buf), 4);
    EXPECT_EQ(vxlib::ReadFull(-1, buf, sizeof buf), -1);
    size_t written = 99;
    EXPECT_FALSE(vxlib::WriteAll(fd.Get(), "x", 1, &written)) << "read-only descriptor";
    EXPECT_EQ(written, 0u);
}

TEST(FileIo, FirstLine) {
    struct Case {
        std::string_view content;
        size_t max;
        ssize_t read;
        const char *line;
    };
    const Case cases[] = {
        {"", 64, 0, ""},
        {"one", 64, 3, "one"},
        {"one\ntwo\n", 64, 8, "one"},
        {"\nsecond", 64, 7, ""},
        {"a long first line\n", 6, 6, "a long"},
        {std::string_view("text\0after", 10), 64, 10, "text"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        WriteFile("/tmp/line", c.content);
        std::string line = "stale";
        EXPECT_EQ(vxlib::FirstLine("/tmp/line", &line, c.max), c.read);
        EXPECT_EQ(line, c.line);
    }
    WriteFile("/tmp/line", "a long first line\n");
    vxlib::Fd dir(open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string line;
    EXPECT_EQ(vxlib::FirstLine("line", &line, 64, dir.Get()), 18);
    EXPECT_EQ(line, "a long first line");
    EXPECT_EQ(vxlib::FirstLine("/tmp/missing", &line, 64), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(HeldLock, HeldForTheOwnersScope) {
    WriteFile("/tmp/lockfile", "");
    vxlib::Fd mine(open("/tmp/lockfile", O_RDONLY | O_CLOEXEC));
    vxlib::Fd other(open("/tmp/lockfile", O_RDONLY | O_CLOEXEC));
    {
        vxlib::HeldLock held;
        ASSERT_TRUE(held.Take(mine.Get(), LOCK_EX));
        EXPECT_TRUE(held.Held());
        vxlib::HeldLock second;
        EXPECT_FALSE(second.TryFor(other.Get(), LOCK_SH, 3, 1000));
        EXPECT_EQ(errno, EWOULDBLOCK);
        EXPECT_FALSE(second.Held());
    }
    vxlib::HeldLock after;
    EXPECT_TRUE(after.Take(other.Get(), LOCK_EX | LOCK_NB)) << "let go with its owner";
    after.Keep();
    vxlib::HeldLock blocked;
    EXPECT_FALSE(blocked.Take(mine.Get(), LOCK_EX | LOCK_NB)) << "kept beyond its owner";
}

namespace {

int gFreed = 0;
void CountingFree(int *p) {
    ++gFreed;
    delete p;
}

}  // namespace

TEST(Owned, FreesWhatItHoldsOnEveryHandOver) {
    gFreed = 0;
    {
        vxlib::Owned<int, CountingFree> o(new int(1));
        int **out = o.Out();  // a C call that hands out a new object frees the old one first
        EXPECT_EQ(gFreed, 1);
        EXPECT_EQ(*out, nullptr);
        *out = new int(2);
        int **inOut = o.InOut();  // a call that may replace it keeps it
        EXPECT_EQ(**inOut, 2);
        EXPECT_EQ(gFreed, 1);
        vxlib::Owned<int, CountingFree> moved(std::move(o));
        EXPECT_FALSE(o);
        delete moved.Release();
    }
    EXPECT_EQ(gFreed, 1);
    {
        vxlib::Owned<int, CountingFree> o(new int(3));
        o.Reset(new int(4));
        EXPECT_EQ(gFreed, 2);
    }
    EXPECT_EQ(gFreed, 3);
}

TEST(ProcExitCode, EachCallersReading) {
    auto statusOf = [](int how) {
        pid_t pid = fork();
        if (pid == 0) {
            if (how < 0) {
                raise(-how);
            }
            _exit(how);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    };
    EXPECT_EQ(VXLIBProcExitCode(statusOf(0), -1), 0);
    EXPECT_EQ(VXLIBProcExitCode(statusOf(3), -1), 3);
    EXPECT_EQ(VXLIBProcExitCode(statusOf(255), -1), 255);
    EXPECT_EQ(VXLIBProcExitCode(statusOf(-SIGKILL), -1), -1);
    EXPECT_EQ(VXLIBProcExitCode(statusOf(-SIGKILL), 255), 255);
    EXPECT_EQ(VXLIBProcExitCode(statusOf(-SIGTERM), VXLIB_EXIT_AS_SHELL), 128 + SIGTERM);
    EXPECT_EQ(VXLIBProcExitCode(statusOf(7), VXLIB_EXIT_AS_SHELL), 7);
}
