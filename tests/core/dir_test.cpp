// Directory enumeration with type and name filters, and the directory test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/dir.h"
#include "core/error.h"
#include "core/sz_list.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

const std::string kShare = "/volume1/share";

// Files, directories, links to each, a dangling link and a FIFO (neither a file nor a directory).
void MakeShare() {
    MakeDirs(kShare);
    // The names mix upper and lower case, ASCII and non-ASCII letters, and a leading #, so that
    // the filter cases can tell exact matching from matching that ignores case.
    for (const char *f :
         {"alpha.txt", "Beta.TXT", "#notes.txt", "ärger.log", "ÄRGER2.LOG", "straße.cfg"}) {
        WriteFile(kShare + "/" + f, "x");
    }
    MakeDirs(kShare + "/alphadir");
    MakeDirs(kShare + "/Backup");
    // Relative link targets are resolved from the folder that holds the link, so these two reach
    // entries of the share itself.
    ASSERT_EQ(symlink("alpha.txt", (kShare + "/link-to-file").c_str()), 0);
    ASSERT_EQ(symlink("alphadir", (kShare + "/link-to-dir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (kShare + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((kShare + "/pipe.fifo").c_str(), 0644), 0);
}

// Copies the items from index from onward and sorts them, since a directory is read in no fixed
// order. The sort is by bytes: capitals come before small letters, and names starting with ä or Ä
// come after the ASCII ones.
std::vector<std::string> Items(const VXLIBSzList *list, int from = 0) {
    std::vector<std::string> v;
    for (int i = from; i < list->count; ++i) {
        v.emplace_back(VXLIBSzListGet(list, i));
    }
    std::sort(v.begin(), v.end());
    return v;
}

// One call and its outcome. The names must be listed in the byte order that Items produces, and
// their number doubles as the expected return value.
struct EnumCase {
    const char *pattern;
    int flags;
    std::vector<std::string> names;  // sorted
};

}  // namespace

TEST(FileEnumDir, TypeAndNameFilters) {
    MakeShare();
    // Links are classed by what they lead to, so link-to-dir belongs here and link-to-file below.
    // The dangling link and the FIFO are in neither list and must therefore be absent even when no
    // type flag is given.
    const std::vector<std::string> dirs = {"Backup", "alphadir", "link-to-dir"};
    const std::vector<std::string> files = {"#notes.txt", "Beta.TXT",   "alpha.txt", "link-to-file",
                                            "straße.cfg", "ÄRGER2.LOG", "ärger.log"};
    std::vector<std::string> both = dirs;
    both.insert(both.end(), files.begin(), files.end());
    // Joining two sorted lists does not give a sorted one, so the result is sorted again to be
    // comparable with Items.
    std::sort(both.begin(), both.end());

    // As the cases show, 0x40 selects directories and 0x80 files, and neither or both selects the
    // two kinds together. 0x2 matches the pattern at the start of the name, 0x4 at the end, and
    // without them it may be anywhere: "ER" finds ÄRGER2.LOG. 0x400 ignores case beyond ASCII too,
    // so "STRASSE" finds straße.cfg. A null pattern turns name filtering off and keeps #notes.txt.
    const EnumCase cases[] = {
        {nullptr, 0, both},
        {nullptr, 0x40, dirs},
        {nullptr, 0x80, files},
        {nullptr, 0xC0, both},
        {"a", 0x2, {"alpha.txt", "alphadir"}},
        {"alpha", 0x40 | 0x2, {"alphadir"}},
        {"a", 0x2 | 0x400, {"alpha.txt", "alphadir"}},
        {"ä", 0x2 | 0x400, {"ÄRGER2.LOG", "ärger.log"}},
        {".txt", 0x4, {"alpha.txt"}},
        {".txt", 0x4 | 0x400, {"Beta.TXT", "alpha.txt"}},
        {"ER", 0, {"ÄRGER2.LOG"}},
        {"er", 0x400, {"ÄRGER2.LOG", "ärger.log"}},
        {"STRASSE", 0x400, {"straße.cfg"}},
        {"#", 0, {}},  // names that look like comments never match a pattern
        {"",
         0x80,
         {"Beta.TXT", "alpha.txt", "link-to-file", "straße.cfg", "ÄRGER2.LOG", "ärger.log"}},
        {"zzz", 0, {}},
    };
    for (const EnumCase &c : cases) {
        SCOPED_TRACE(std::string(c.pattern ? c.pattern : "(null)") + " flags " +
                     std::to_string(c.flags));
        // Enumeration appends to what it is given, so each case needs a list of its own or the
        // counts would add up.
        VXLIBSzList *list = VXLIBSzListAlloc(0);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(VXLIBFileEnumDir(kShare.c_str(), c.pattern, &list, c.flags),
                  static_cast<int>(c.names.size()));
        EXPECT_EQ(Items(list), c.names);
        VXLIBSzListFree(list);
    }
}

TEST(FileEnumDir, AppendsToTheListAndCountsAllItems) {
    MakeDirs("/tmp/e/sub");
    WriteFile("/tmp/e/f", "");
    VXLIBSzList *list = VXLIBSzListAlloc(0);
    ASSERT_EQ(VXLIBSzListPush(&list, "before"), 0);
    // The return value is the length of the whole list, here 3 for "before", "f" and "sub", and
    // not the two entries just added.
    EXPECT_EQ(VXLIBFileEnumDir("/tmp/e/", nullptr, &list, 0), 3);  // trailing slash is fine
    EXPECT_STREQ(VXLIBSzListGet(list, 0), "before");
    // Starting at index 1 skips the item pushed earlier, whose place at the front was checked
    // separately.
    EXPECT_EQ(Items(list, 1), (std::vector<std::string>{"f", "sub"}));
    VXLIBSzListFree(list);

    // Many entries: the list grows (and moves) under the caller's pointer.
    MakeDirs("/tmp/many");
    for (int i = 0; i < 300; ++i) {
        WriteFile("/tmp/many/entry-number-" + std::to_string(i), "");
    }
    list = VXLIBSzListAlloc(0);
    // The list is passed by address because growing may move it; the caller must go on with the
    // updated pointer, as the next two lines do.
    EXPECT_EQ(VXLIBFileEnumDir("/tmp/many", "entry-", &list, 0x80 | 0x2), 300);
    EXPECT_EQ(Items(list).size(), 300u);
    VXLIBSzListFree(list);
}

TEST(FileEnumDir, EntriesWhosePathExceeds4095CharactersAreLeftOut) {
    std::string dir = "/tmp/deep";
    // Starting from 9 characters, each round adds a slash and 255 letters. After 15 rounds the
    // length is 3849, the first value not below 3840, which leaves 4095 - 3849 - 1 = 245
    // characters for the file name.
    while (dir.size() < 3840) {
        dir += "/" + std::string(255, 'd');
    }
    MakeDirs(dir);
    // The longest path that still fits, and one character more (created relative to the
    // directory, since the kernel refuses such a path too).
    const size_t fit = 4095 - dir.size() - 1;
    // Both names, 245 and 246 characters, must stay within the 255 allowed for one path component,
    // or the longer one could not be created at all.
    ASSERT_LE(fit + 1, 255u);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dfd, 0);
    for (size_t len : {fit, fit + 1}) {
        int fd = openat(dfd, std::string(len, 'f').c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0) << len;
        close(fd);
    }
    close(dfd);
    VXLIBSzList *list = VXLIBSzListAlloc(0);
    // Leaving out the entry that is too long is not an error: the call succeeds and counts just
    // the one that fits.
    EXPECT_EQ(VXLIBFileEnumDir(dir.c_str(), nullptr, &list, 0), 1);
    EXPECT_EQ(Items(list), std::vector<std::string>{std::string(fit, 'f')});
    VXLIBSzListFree(list);
}

TEST(FileEnumDir, BadInput) {
    WriteFile("/tmp/plain", "x");
    VXLIBSzList *list = VXLIBSzListAlloc(0);
    // Gives a valid address that holds a null list, a different case from passing no address at
    // all.
    VXLIBSzList *none = nullptr;
    const struct {
        const char *dir;
        VXLIBSzList **list;
        int flags;
        int code;
    } cases[] = {
        {nullptr, &list, 0, ERR_BAD_PARAMETER},
        {"/tmp", nullptr, 0, ERR_BAD_PARAMETER},
        {"/tmp", &none, 0, ERR_BAD_PARAMETER},
        {"/tmp", &list, -1, ERR_BAD_PARAMETER},
        {"/tmp/missing", &list, 0, ERR_OPEN_FAILED},
        {"/tmp/plain", &list, 0, ERR_OPEN_FAILED},
        {"", &list, 0, ERR_OPEN_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dir ? c.dir : "(null)");
        // Neighbouring cases expect the same code, so without this reset a call that set nothing
        // could pass on the code left by the one before.
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(VXLIBFileEnumDir(c.dir, nullptr, c.list, c.flags), -1);
        EXPECT_EQ(VXLIBErrGet(), c.code);
    }
    // The rejected calls shared this list and must have added nothing to it.
    EXPECT_EQ(list->count, 0);
    VXLIBSzListFree(list);
}

TEST(FileCheckDir, Cases) {
    MakeDirs("/tmp/d");
    ASSERT_EQ(symlink("/tmp/d", "/tmp/dlink"), 0);
    // A link to itself cannot be resolved, so stat fails for a reason other than a missing entry.
    ASSERT_EQ(symlink("/tmp/loop", "/tmp/loop"), 0);
    const std::string tooLong = "/" + std::string(5000, 'a');
    constexpr int kUnchanged = 0x7777;  // marks "no error code set"
    // A path that is missing, or runs through a regular file, is a plain "no" and leaves the error
    // code alone. A link loop or an overlong path does set one. Relative paths are bad parameters,
    // and so is "/" although it is a directory.
    const struct {
        const char *path;
        int result;
        int code;
    } cases[] = {
        {nullptr, 0, ERR_BAD_PARAMETER},
        {"", 0, ERR_BAD_PARAMETER},
        {"/", 0, ERR_BAD_PARAMETER},
        {"a", 0, ERR_BAD_PARAMETER},
        {"tmp/d", 0, ERR_BAD_PARAMETER},
        {"/tmp/d", 1, kUnchanged},
        {"/tmp/d/", 1, kUnchanged},
        {"/tmp/dlink", 1, kUnchanged},
        {"/etc.defaults/vexoinfo.conf", 0, kUnchanged},
        {"/tmp/missing", 0, kUnchanged},
        {"/etc.defaults/vexoinfo.conf/x", 0, kUnchanged},
        {"/tmp/loop", 0, ERR_STAT_FAILED},
        {tooLong.c_str(), 0, ERR_STAT_FAILED},
    };
    for (const auto &c : cases) {
        // Cutting at 40 characters keeps the 5001-character path from flooding the failure output.
        SCOPED_TRACE(c.path ? std::string(c.path).substr(0, 40) : "(null)");
        VXLIBErrSet(kUnchanged, nullptr, 0);
        EXPECT_EQ(VXLIBFileCheckDir(c.path), c.result);
        EXPECT_EQ(VXLIBErrGet(), c.code);
    }
}
