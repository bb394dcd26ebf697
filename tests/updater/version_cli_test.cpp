// The small update's unique check ("-r") through the real updater program: the package must be
// built for this model and platform.
#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/updater.h"

using namespace vexotest;

namespace {

constexpr const char *kPackage = "/volume1/upd@te";
constexpr const char *kProgress = "/tmp/update.progress";

// the small update's job, run as the installer starts it from the package directory
const UpdaterProgram kFromPackage{.argv0 = std::string(kPackage) + "/updater"};

}  // namespace

TEST(SmallUpdateUnique, Refused) {
    struct Case {
        const char *what;
        std::string version;  // the package's VERSION; empty: no file
        const char *message;
    } cases[] = {
        {"another model", "unique=\"vexo_x86_64_vs9000\"\nbuildnumber=\"42962\"\n",
         "Org Unique = [vexo_x86_64_vs3600], New Unique=[vexo_x86_64_vs9000]"},
        {"a longer identifier", "unique=\"vexo_x86_64_vs3600x\"\n",
         "Org Unique = [vexo_x86_64_vs3600], New Unique=[vexo_x86_64_vs3600x]"},
        {"no unique", "buildnumber=\"42962\"\n", "Fail to Read Patch Unique"},
        {"empty unique", "unique=\"\"\n", "Fail to Read Patch Unique"},
        {"unique over 128 characters", "unique=\"" + std::string(129, 'u') + "\"\n",
         "Fail to Read Patch Unique"},
        {"no VERSION", "", "the file [/volume1/upd@te/VERSION] is not exist"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RemoveTree(kPackage);
        MakeDirs(kPackage);
        if (!c.version.empty()) {
            WriteFile(std::string(kPackage) + "/VERSION", c.version);
        }
        ClearSyslog();
        RunResult r = Updater({"-r", "/volume1"}, kFromPackage);
        EXPECT_EQ(r.status, 12);
        EXPECT_TRUE(Logged(c.message)) << SyslogDump();
        EXPECT_TRUE(Logged("fail to analyze smallupdate Unique"));
        EXPECT_EQ(ReadFile(kProgress), "A:-12:      ");
    }
}

TEST(SmallUpdateUnique, UnreadableSystemRecord) {
    // The installed system's record must be valid before anything is compared with it.
    MakeDirs(kPackage);
    WriteFile(std::string(kPackage) + "/VERSION", "unique=\"vexo_x86_64_vs3600\"\n");
    WriteFile("/etc.defaults/VERSION",
              "majorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"GM\"\n");
    RunResult r = Updater({"-r", "/volume1"}, kFromPackage);
    EXPECT_EQ(r.status, 12);
    EXPECT_TRUE(Logged("fail to read buildnumber in //etc.defaults/VERSION")) << SyslogDump();
    EXPECT_TRUE(Logged("fail to analyze smallupdate Unique"));
    EXPECT_EQ(ReadFile(kProgress), "A:-12:      ");
}

TEST(SmallUpdateUnique, SameUniqueGoesOn) {
    // The same identifier, in any letter case, passes; what comes after the check is not
    // this test's concern, only that the check let the update through.
    for (const char *unique : {"vexo_x86_64_vs3600", "VEXO_X86_64_VS3600"}) {
        SCOPED_TRACE(unique);
        RemoveTree(kPackage);
        MakeDirs(kPackage);
        WriteFile(std::string(kPackage) + "/VERSION",
                  std::string("unique=\"") + unique + "\"\nbuildnumber=\"42962\"\n");
        ClearSyslog();
        RunResult r = Updater({"-r", "/volume1"}, kFromPackage);
        EXPECT_NE(r.status, 12);
        EXPECT_FALSE(Logged("smallupdate Unique")) << SyslogDump();
        EXPECT_FALSE(Logged("Org Unique")) << SyslogDump();
        // the ending flushes the root file system for real now
        EXPECT_FALSE(Logged("Failed to flush root fs")) << SyslogDump();
    }
}
