// The precheck's texts: the placeholders of the package's dictionary filled without handing the
// text to printf, and the reason file at its fixed name in /tmp never written through a planted
// link or into another user's file.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/updater/precheck_test_util.h"
#include "updater/precheck/precheck.h"

using namespace vexotest;
using namespace prechecktest;

TEST(PrecheckText, FillsPlaceholdersAsData) {
    struct Case {
        const char *text;
        std::vector<const char *> values;
        size_t size;
        const char *result;
    } cases[] = {
        {"Upgrade to %s first.", {"QOR 6.0-7321"}, 512, "Upgrade to QOR 6.0-7321 first."},
        {"%s and %s", {"a", "b"}, 512, "a and b"},
        {"%s, %s, %s", {"a"}, 512, "a, , "},     // more places than values
        {"only %s", {"a", "b"}, 512, "only a"},  // more values than places
        {"100%% sure: %s", {"x"}, 512, "100% sure: x"},
        {"%n%d%x %1$s %p %", {"v"}, 512, "%n%d%x %1$s %p %"},  // copied as they stand
        {"%s", {"%s%n%%"}, 512, "%s%n%%"},                     // values are not read again
        {"%s", {nullptr}, 512, ""},
        {"abcdef", {}, 4, "abc"},
        {"a\xc3\xa4", {}, 3, "a"},  // "ä" does not fit whole
        {"a\xc3\xa4", {}, 4, "a\xc3\xa4"},
        {"%s", {"\xe2\x82\xac\xe2\x82\xac"}, 6, "\xe2\x82\xac"},
    };
    for (const auto &c : cases) {
        std::vector<char> out(c.size, 'x');
        int len = UPDTTextFill(c.text, c.values.data(), static_cast<int>(c.values.size()),
                               out.data(), c.size);
        EXPECT_STREQ(out.data(), c.result) << c.text;
        EXPECT_EQ(len, static_cast<int>(std::string(c.result).size())) << c.text;
    }
    char out[8];
    EXPECT_EQ(UPDTTextFill(nullptr, nullptr, 0, out, sizeof out), -1);
    EXPECT_EQ(UPDTTextFill("x", nullptr, 1, out, sizeof out), -1);
    EXPECT_EQ(UPDTTextFill("x", nullptr, 0, out, 0), -1);
}

// Whatever stands at "/tmp/customized_reason" before a run, the verdict goes to a new file of
// root's own and nothing else is touched.
TEST(PrecheckText, ReasonFileIsNeverWrittenThroughWhatStandsThere) {
    struct Case {
        const char *name;
        void (*plant)();
    } cases[] = {
        {"link to a file", [] { ASSERT_EQ(symlink("/etc/victim", kReason), 0); }},
        {"dangling link", [] { ASSERT_EQ(symlink("/etc/created-by-link", kReason), 0); }},
        {"another user's file",
         [] {
             WriteFile(kReason, "can_continue=yes\n", 0666);
             ASSERT_EQ(chown(kReason, 1000, 1000), 0);
         }},
        {"an empty folder", [] { MakeDirs(kReason); }},
    };
    for (const auto &c : cases) {
        Reset();
        RemoveTree("/etc/created-by-link");
        WriteFile("/etc/victim", "root:x:0:0\n");
        WriteFile(kSettings, "runsystemdr=\"yes\"\n");
        c.plant();
        RunResult r = Updater({"-p"}, kFromPackage);
        EXPECT_EQ(r.status, 62) << c.name;
        struct stat st;
        ASSERT_EQ(lstat(kReason, &st), 0) << c.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
        EXPECT_EQ(st.st_uid, 0u) << c.name;
        EXPECT_EQ(st.st_mode & 0777, 0644u) << c.name;
        EXPECT_EQ(ReasonEntries(), Blocked("T:block_new_qor_dr_desc<br>")) << c.name;
        EXPECT_EQ(ReadFile("/etc/victim"), "root:x:0:0\n") << c.name;
        EXPECT_FALSE(FileExists("/etc/created-by-link")) << c.name;
    }
}
