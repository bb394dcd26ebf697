// The recovery copy on the installed system: the package's extra files and their manifest lines
// in "/.vexo/patch", verified by the "-a" job; and its failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "tests/updater/stage_test_util.h"
#include "updater/updater_settings.h"
#include "updater/stage/stage.h"

using namespace stagetest;
using vexotest::MakeDirs;

namespace {

constexpr const char *kPackage = "/volume1/upd@te";
constexpr const char *kDisk = "/mnt/disk";  // where the test looks at the installed system
constexpr const char *kCollecting = "/tmp/checksum.vexo.recover";

class RecoveryCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        MakeDirs(kPackage);
        std::snprintf(gUpdater.updateDir, sizeof gUpdater.updateDir, "%s", kPackage);
        ASSERT_EQ(chdir(kPackage), 0);
        // The package's image files are not part of the copy; its extra files are.
        WriteFile(P("hda1.tgz"), "root archive");
        WriteFile(P("updater"), "the program", 0755);
        WriteFile(P("bios.ROM"), Data(4096, 2));
        MakeDirs(P("sas_fw_upgrade_tool"));
        WriteFile(P("sas_fw_upgrade_tool/fw.bin"), Data(1000, 3));
        MakeDirs(P("texts/enu"));
        WriteFile(P("texts/enu/strings"), "not listed: a folder");
    }

    void TearDown() override {
        EXPECT_EQ(chdir("/"), 0);
        RunProgram({"/bin/umount", kDisk});
    }

    static std::string P(const std::string &name) { return std::string(kPackage) + "/" + name; }

    // Mounts the installed system for a look at what the copy left.
    static void LookAtDisk() {
        MakeDirs(kDisk);
        if (!Mounted(kDisk)) {
            ASSERT_EQ(RunProgram({"/bin/mount", "/dev/md0", kDisk}).status, 0);
        }
    }
};

}  // namespace

TEST_F(RecoveryCopy, CopiesExtraFilesWithTheirManifestLines) {
    MakePackage(kPackage, {});
    ASSERT_EQ(MakeRecoveryCopy(), 0);
    EXPECT_TRUE(
        Logged("successfully backup image for System Migration in path "
               "(/tmpRoot/.vexo/patch)."));
    EXPECT_FALSE(Mounted("/tmpRoot"));

    LookAtDisk();
    std::string patch = std::string(kDisk) + "/.vexo/patch";
    EXPECT_EQ(ReadFile(patch + "/bios.ROM"), ReadFile(P("bios.ROM")));
    EXPECT_EQ(ReadFile(patch + "/updater"), "the program");
    EXPECT_EQ(ReadFile(patch + "/sas_fw_upgrade_tool/fw.bin"),
              ReadFile(P("sas_fw_upgrade_tool/fw.bin")));
    EXPECT_EQ(ReadFile(patch + "/VERSION"), ReadFile(P("VERSION")));
    EXPECT_FALSE(FileExists(patch + "/hda1.tgz"));
    EXPECT_FALSE(FileExists(patch + "/texts"));
    // Exactly the package manifest's lines of the copied names (grep -i, any letter case).
    std::string manifest = ReadFile(patch + "/checksum.vexo");
    std::string package = ReadFile(P("checksum.vexo"));
    for (const char *name : {"bios.ROM", "updater", "sas_fw_upgrade_tool/fw.bin", "VERSION"}) {
        size_t at = package.find(std::string(" ") + name + " ");
        ASSERT_NE(at, std::string::npos) << name;
        size_t begin = package.rfind('\n', at) + 1;
        std::string line = package.substr(begin, package.find('\n', at) + 1 - begin);
        EXPECT_NE(manifest.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(manifest.find("hda1.tgz"), std::string::npos);

    // The "-a" job verifies what was left.
    RunResult r = Updater({"-a", kDisk});
    EXPECT_EQ(r.status, 0) << vexotest::SyslogDump();
}

// Names of the package reach the shell only quoted, and never as options of cp or grep; grep
// still takes them as its pattern.
TEST_F(RecoveryCopy, FileNamesAreNotShellText) {
    const char *names[] = {"a;touch${IFS}pwned",
                           "$(touch${IFS}pwned)",
                           "`touch${IFS}pwned`",
                           "it's;touch${IFS}pwned;'",
                           "--help",
                           "-r"};
    for (const char *n : names) {
        WriteFile(P(n), std::string("content of ") + n);
    }
    MakePackage(kPackage, {});
    ASSERT_EQ(MakeRecoveryCopy(), 0) << vexotest::SyslogDump();
    EXPECT_FALSE(FileExists(P("pwned")));
    EXPECT_FALSE(FileExists("/pwned"));
    LookAtDisk();
    std::string patch = std::string(kDisk) + "/.vexo/patch";
    for (const char *n : names) {
        EXPECT_EQ(ReadFile(patch + "/" + n), std::string("content of ") + n) << n;
    }
    RunResult r = Updater({"-a", kDisk});
    EXPECT_EQ(r.status, 0) << vexotest::SyslogDump();
}

// A link planted at the collecting file's name in "/tmp" is replaced, not written through.
TEST_F(RecoveryCopy, CollectingFileIsNotFollowed) {
    MakePackage(kPackage, {});
    WriteFile("/etc/victim", "untouched");
    ASSERT_EQ(symlink("/etc/victim", kCollecting), 0);
    ASSERT_EQ(MakeRecoveryCopy(), 0);
    EXPECT_EQ(ReadFile("/etc/victim"), "untouched");
    struct stat st;
    ASSERT_EQ(lstat(kCollecting, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(RecoveryCopy, Failures) {
    struct Case {
        const char *what;
        std::function<void()> arrange;
        std::vector<const char *> logs;
    } cases[] = {
        {"no extra files",
         [] {
             for (const char *f : {"updater", "bios.ROM", "VERSION"}) {
                 unlink(P(f).c_str());
             }
             vexotest::RemoveTree(P("sas_fw_upgrade_tool"));
         },
         {"failed to update recover patch checksum",
          "fail to back up image to /tmpRoot/.vexo/patch"}},
        {"a file without manifest line",
         [] { WriteFile(P("unlisted.bin"), "x"); },
         {"failed to get checksum, file(unlisted.bin), Error[1]",
          "fail to back up image to /tmpRoot/.vexo/patch"}},
        {"a file that cannot be copied",
         [] {
             // An immutable file where the copy is made can be neither removed nor overwritten.
             LookAtDisk();
             std::string old = std::string(kDisk) + "/.vexo/patch.new/bios.ROM";
             MakeDirs(std::string(kDisk) + "/.vexo/patch.new");
             WriteFile(old, "earlier");
             ASSERT_EQ(RunProgram({"/usr/bin/chattr", "+i", old}).status, 0);
             ASSERT_EQ(RunProgram({"/bin/umount", kDisk}).status, 0);
         },
         {"fail to clear vexo boot folder (/tmpRoot/.vexo/patch.new). WEXITSTATUS()=1",
          "fail to backup image files. file(bios.ROM), to path(/tmpRoot/.vexo/patch.new)",
          "fail to back up image to /tmpRoot/.vexo/patch"}},
        {"too many extra files",
         [] {
             for (int i = 0; i < 32; ++i) {
                 WriteFile(P("extra" + std::to_string(i)), "x");
             }
         },
         {"fail to get system patch file names"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        vexotest::RemoveTree(kPackage);
        SetUp();
        MakePackage(kPackage, {});
        c.arrange();
        vexotest::ClearSyslog();
        EXPECT_EQ(MakeRecoveryCopy(), -1);
        for (const char *log : c.logs) {
            EXPECT_TRUE(Logged(log)) << log << "\n" << vexotest::SyslogDump();
        }
        EXPECT_FALSE(Logged("successfully backup image"));
        EXPECT_FALSE(Mounted("/tmpRoot"));
    }
    LookAtDisk();
    RunProgram({"/usr/bin/chattr", "-i", std::string(kDisk) + "/.vexo/patch.new/bios.ROM"});
}

// The copy of the release the unit keeps stays whole: a failed copy never replaces it, and an
// update that is rolled back gets it back in place of the new one.
TEST_F(RecoveryCopy, PreviousCopyStaysUntilTheUpdateSucceeds) {
    const std::string patch = std::string(kDisk) + "/.vexo/patch";
    auto copyOnDisk = [&] {
        LookAtDisk();
        std::string bios = ReadFile(patch + "/bios.ROM");
        EXPECT_EQ(Updater({"-a", kDisk}).status, 0);
        EXPECT_FALSE(FileExists(patch + ".new"));
        EXPECT_EQ(RunProgram({"/bin/umount", kDisk}).status, 0);
        return bios;
    };
    MakePackage(kPackage, {});
    ASSERT_EQ(MakeRecoveryCopy(), 0);
    ASSERT_EQ(UPDTRecoveryCopyEnd(1), 0);
    const std::string first = ReadFile(P("bios.ROM"));
    EXPECT_EQ(copyOnDisk(), first);

    // a failed copy: the previous one is untouched
    WriteFile(P("unlisted.bin"), "not in the manifest");
    EXPECT_EQ(MakeRecoveryCopy(), -1);
    EXPECT_EQ(copyOnDisk(), first);
    EXPECT_EQ(UPDTRecoveryCopyEnd(0), 0);  // nothing was replaced: nothing to put back
    EXPECT_EQ(copyOnDisk(), first);
    unlink(P("unlisted.bin").c_str());

    // a new release's copy, then the update is rolled back
    WriteFile(P("bios.ROM"), Data(4096, 7));
    MakePackage(kPackage, {});
    ASSERT_EQ(MakeRecoveryCopy(), 0);
    EXPECT_EQ(copyOnDisk(), ReadFile(P("bios.ROM")));
    ASSERT_EQ(UPDTRecoveryCopyEnd(0), 0);
    EXPECT_EQ(copyOnDisk(), first);
    LookAtDisk();
    EXPECT_FALSE(FileExists(patch + ".prev"));
    ASSERT_EQ(RunProgram({"/bin/umount", kDisk}).status, 0);

    // and one that succeeds keeps the new copy alone
    ASSERT_EQ(MakeRecoveryCopy(), 0);
    ASSERT_EQ(UPDTRecoveryCopyEnd(1), 0);
    EXPECT_EQ(copyOnDisk(), ReadFile(P("bios.ROM")));
    LookAtDisk();
    EXPECT_FALSE(FileExists(patch + ".prev"));
}

TEST_F(RecoveryCopy, NoSystemDevice) {
    SetCapability("supportraid", "no");
    SetCapability("supportsas", "yes");
    MakePackage(kPackage, {});
    EXPECT_EQ(MakeRecoveryCopy(), -1);
    EXPECT_TRUE(Logged("fail to mount root partition at /tmpRoot"));
    EXPECT_FALSE(Mounted("/tmpRoot"));
}
