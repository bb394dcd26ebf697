// Fixed names in a folder everybody writes to: whatever another user put at the name (a link, a
// file, a folder, a FIFO) is never followed, written or taken for ours.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/file_tmp.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

// Plants something at one fixed name, asks the library for a file or folder there, and checks both
// what came back and what happened to the things planted. kPlanted holds the starting states for
// files and runs once per open mode; the folder test has its own table. Each round clears the name
// first, so a round does not depend on the one before.
constexpr const char *kName = "/tmp/fixed.name";
constexpr const char *kVictim = "/etc/victim";
// Serves as user and group ID and must differ from the ID the tests run under. Giving files away
// with chown also needs root rights.
constexpr uid_t kOther = 1000;

struct Planted {
    const char *what;
    std::function<void()> plant;
    bool reusedWhenOwn;  // VXLIB_TMP_REUSE_OWN keeps what is there
};

// The dangling link catches an open that creates the link's target. The second name is a regular
// file with our own user ID, so only its link count of 2 gives it away.
const Planted kPlanted[] = {
    {"nothing", [] {}, false},
    {"a link to a victim", [] { ASSERT_EQ(symlink(kVictim, kName), 0); }, false},
    {"a dangling link", [] { ASSERT_EQ(symlink("/etc/created-by-link", kName), 0); }, false},
    {"another user's file",
     [] {
         WriteFile(kName, "theirs", 0666);
         ASSERT_EQ(chown(kName, kOther, kOther), 0);
     },
     false},
    {"a second name of a file of ours",
     [] {
         WriteFile("/tmp/victim", "victim", 0600);
         ASSERT_EQ(link("/tmp/victim", kName), 0);
     },
     false},
    {"a FIFO", [] { ASSERT_EQ(mkfifo(kName, 0666), 0); }, false},
    {"an empty folder", [] { MakeDirs(kName); }, false},
    {"our own file", [] { WriteFile(kName, "ours", 0600); }, true},
};

}  // namespace

TEST(TmpFile, OpensOnlyAFileOfOurOwn) {
    for (int how : {VXLIB_TMP_FRESH, VXLIB_TMP_REUSE_OWN}) {
        for (const Planted &p : kPlanted) {
            SCOPED_TRACE(std::string(p.what) + (how == VXLIB_TMP_FRESH ? ", fresh" : ", reuse"));
            RemoveTree(kName);
            // Written afresh each round, so damage done in one round is not reported again in the
            // next.
            WriteFile(kVictim, "victim", 0600);
            p.plant();
            int fd = VXLIBTmpFileOpen(kName, how, 0640);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            struct stat st;
            // Looks at the descriptor, not the name, to judge the file that was really opened.
            ASSERT_EQ(fstat(fd, &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, geteuid());
            EXPECT_EQ(st.st_nlink, 1u);
            bool kept = how == VXLIB_TMP_REUSE_OWN && p.reusedWhenOwn;
            // Only "ours" in reuse mode survives, with its 4 bytes; the other 15 of the 16 rounds
            // must yield an empty file.
            EXPECT_EQ(st.st_size, kept ? 4 : 0);
            ASSERT_EQ(write(fd, "new", 3), 3);
            close(fd);
            EXPECT_EQ(ReadFile(kVictim), "victim");
            // This file exists only once the second-name case has planted it, so its absence is
            // fine, but changed content is not.
            EXPECT_TRUE(!FileExists("/tmp/victim") || ReadFile("/tmp/victim") == "victim");
            EXPECT_FALSE(FileExists("/etc/created-by-link"));
            struct stat name;
            // lstat does not follow links, so a link still sitting at the name would show a
            // different inode.
            ASSERT_EQ(lstat(kName, &name), 0);
            EXPECT_EQ(name.st_ino, st.st_ino) << "the file opened is the one at the name";
        }
    }
}

TEST(TmpFile, WhatCannotBeRemovedIsRefused) {
    // The entry inside keeps the folder from being removed, unlike the empty folder above, which
    // is replaced. The call must fail and not delete the content.
    MakeDirs(std::string(kName) + "/inside");
    EXPECT_EQ(VXLIBTmpFileOpen(kName, VXLIB_TMP_FRESH, 0600), -1);
    EXPECT_TRUE(FileExists(std::string(kName) + "/inside"));
    EXPECT_EQ(VXLIBTmpFileOpen(nullptr, VXLIB_TMP_FRESH, 0600), -1);
    // 7 is neither of the two modes.
    EXPECT_EQ(VXLIBTmpFileOpen(kName, 7, 0600), -1);
}

TEST(TmpDir, MakesOrKeepsOnlyAPrivateFolderOfOurOwn) {
    struct Case {
        const char *what;
        std::function<void()> plant;
        bool ok;
    } const cases[] = {
        {"nothing", [] {}, true},
        {"our folder", [] { ASSERT_EQ(mkdir(kName, 0755), 0); }, true},
        {"a link to a folder", [] { ASSERT_EQ(symlink("/srv", kName), 0); }, true},
        {"a file", [] { WriteFile(kName, "x"); }, true},
        {"another user's folder",
         [] {
             ASSERT_EQ(mkdir(kName, 0755), 0);
             ASSERT_EQ(chown(kName, kOther, kOther), 0);
         },
         false},
        {"our folder that others may write to",
         [] {
             ASSERT_EQ(mkdir(kName, 0755), 0);
             // A separate chmod, because mkdir would apply the process's mask to 0777 and could
             // drop the write bits this case needs.
             ASSERT_EQ(chmod(kName, 0777), 0);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(kName);
        c.plant();
        EXPECT_EQ(VXLIBTmpDirMake(kName, 0755), c.ok ? 0 : -1);
        // Must agree with the result above: a folder that was refused is not repaired, and the
        // check keeps answering 0 for it.
        EXPECT_EQ(VXLIBTmpDirIsOwn(kName), c.ok ? 1 : 0);
        struct stat st;
        ASSERT_EQ(lstat(kName, &st), 0);
        if (c.ok) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
    }
}
