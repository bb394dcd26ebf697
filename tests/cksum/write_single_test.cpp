// The one-entry manifest writer used for the staged root archive.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "lib/cksum/cksum.h"
#include "tests/cksum/cksum_test_util.h"
#include "tests/support/sandbox.h"

using namespace vexotest;
using namespace cksumtest;

namespace {

// Falls back to an empty string when getcwd fails, so a comparison with a real path fails visibly
// and buf is not read uninitialised.
std::string Cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

class WriteSingleChecksumTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InstallTool();
        MakeDirs("/volume1");
        // The length is fixed at 123457 because the first test expects that number in the size
        // field and builds its bounds on it.
        WriteFile("/volume1/VexoUpgrade.tar.gz", Bytes(123457, 9));
    }
};

}  // namespace

TEST_F(WriteSingleChecksumTest, WritesOneVerifiableLine) {
    // Seeding a manifest of two lines lets the newline count below tell a replaced file from an
    // appended one: appending would leave three.
    WriteFile("/volume1/checksum.vexo", "an earlier manifest\nof two lines\n");
    ClearSyslog();
    ASSERT_EQ(WriteSingleChecksum("/volume1/VexoUpgrade.tar.gz"), 0);
    std::string manifest = ReadFile("/volume1/checksum.vexo");
    std::istringstream in(manifest);
    std::string crc, size, name;
    // If parsing stops early, field4 holds -1 or the 0 that a failed extraction stores, and both
    // fall below the lower bound checked later.
    long field4 = -1, sample = -1;
    in >> crc >> size >> name >> field4 >> sample;
    EXPECT_EQ(crc, std::to_string(ReferenceCrc(ReadFile("/volume1/VexoUpgrade.tar.gz"))));
    EXPECT_EQ(size, "123457");
    EXPECT_EQ(name, "VexoUpgrade.tar.gz");
    EXPECT_GE(field4, 123457);
    // With the lower bound above, the accepted range is 123457 to 246910, that is the size plus 0
    // to 123453.
    EXPECT_LE(field4, 123457 + 123457 - 4);
    EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 1) << manifest;
    EXPECT_NE(WaitForSyslog("checksum of /volume1/VexoUpgrade.tar.gz is written").priority, -1);
    EXPECT_EQ(CksumCheckDir("/volume1", 0), 0);
    struct stat st {};
    ASSERT_EQ(stat("/volume1/checksum.vexo", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(WriteSingleChecksumTest, RelativePathsAndTheWorkingDirectory) {
    ASSERT_EQ(chdir("/volume1"), 0);
    MakeDirs("/volume1/sub");
    WriteFile("/volume1/sub/a.tar", Bytes(10, 1));
    EXPECT_EQ(WriteSingleChecksum("sub/a.tar"), 0);
    EXPECT_EQ(Cwd(), "/volume1");
    // The manifest has to land beside the archive, in sub, and not in the directory the caller was
    // in.
    EXPECT_EQ(CksumCheckDir("/volume1/sub", 0), 0);
    // a name without a folder is in the working directory
    EXPECT_EQ(WriteSingleChecksum("VexoUpgrade.tar.gz"), 0);
    EXPECT_EQ(CksumCheckDir("/volume1", 0), 0);
    // The working directory belongs to the whole process, so it is put back before the test ends.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(WriteSingleChecksumTest, RefusesWhatIsNotARegularFileAndStaysPut) {
    MakeDirs("/volume1/dir");
    // The link leads to an existing regular file, so its refusal shows that the path itself is
    // judged and not what it points to.
    ASSERT_EQ(symlink("VexoUpgrade.tar.gz", "/volume1/link"), 0);
    ASSERT_EQ(chdir("/tmp"), 0);
    for (const char *path : {"/volume1/missing", "/volume1/dir", "/volume1/link"}) {
        // Clearing per path ties the message found below to this iteration.
        ClearSyslog();
        EXPECT_EQ(WriteSingleChecksum(path), -1) << path;
        EXPECT_NE(WaitForSyslog(std::string(path) + " not exists!").priority, -1) << path;
        EXPECT_EQ(Cwd(), "/tmp") << path;
    }
    // A missing parent folder fails at an earlier step than a missing file, hence the different
    // log text.
    EXPECT_EQ(WriteSingleChecksum("/nowhere/VexoUpgrade.tar"), -1);
    EXPECT_NE(WaitForSyslog("Failed to chdir [").priority, -1);
    EXPECT_FALSE(FileExists("/volume1/checksum.vexo"));
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(WriteSingleChecksumTest, AFailingToolWritesNothing) {
    ReplaceTool(nullptr);
    EXPECT_EQ(WriteSingleChecksum("/volume1/VexoUpgrade.tar.gz"), -1);
    ReplaceTool("#!/bin/sh\necho \"1 2 $3\"\nexit 1\n");
    EXPECT_EQ(WriteSingleChecksum("/volume1/VexoUpgrade.tar.gz"), -1);
    EXPECT_FALSE(FileExists("/volume1/checksum.vexo"));
}

TEST_F(WriteSingleChecksumTest, ReplacesALinkInsteadOfWritingThroughIt) {
    WriteFile("/tmp/victim", "keep me\n");
    ASSERT_EQ(symlink("/tmp/victim", "/volume1/checksum.vexo"), 0);
    ASSERT_EQ(WriteSingleChecksum("/volume1/VexoUpgrade.tar.gz"), 0);
    EXPECT_EQ(ReadFile("/tmp/victim"), "keep me\n");
    struct stat st {};
    // lstat looks at the name itself; stat would follow a surviving link to the victim, also a
    // regular file, and the check would pass wrongly.
    ASSERT_EQ(lstat("/volume1/checksum.vexo", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(CksumCheckDir("/volume1", 0), 0);
}

// A checksum the caller took from its own read: the same line as the tool's, the tool never
// started (here there is none); a file whose size no longer matches is refused and the
// manifest left alone.
TEST_F(WriteSingleChecksumTest, KnownChecksumNeedsNoTool) {
    const std::string data = ReadFile("/volume1/VexoUpgrade.tar.gz");
    ReplaceTool(nullptr);
    ASSERT_EQ(
        WriteSingleChecksumKnown("/volume1/VexoUpgrade.tar.gz", ReferenceCrc(data), data.size()),
        0);
    std::string manifest = ReadFile("/volume1/checksum.vexo");
    std::string want = std::to_string(ReferenceCrc(data)) + " 123457 VexoUpgrade.tar.gz ";
    EXPECT_EQ(manifest.rfind(want, 0), 0u) << manifest;
    EXPECT_EQ(std::count(manifest.begin(), manifest.end(), '\n'), 1) << manifest;
    EXPECT_NE(WaitForSyslog("checksum of /volume1/VexoUpgrade.tar.gz is written").priority, -1);
    InstallTool();
    EXPECT_EQ(CksumCheckDir("/volume1", 0), 0);

    EXPECT_EQ(WriteSingleChecksumKnown("/volume1/VexoUpgrade.tar.gz", ReferenceCrc(data),
                                       data.size() + 1),
              -1);
    EXPECT_TRUE(Logged("/volume1/VexoUpgrade.tar.gz changed since its checksum was taken"));
    EXPECT_EQ(ReadFile("/volume1/checksum.vexo"), manifest);
}
