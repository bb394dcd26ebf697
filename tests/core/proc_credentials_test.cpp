// Running a program with the credentials of its file's owner: the run-and-wait option, the
// pipe mode "p", and the credentials reset itself.
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "core/credentials.h"
#include "core/proc.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

constexpr uid_t kUid = 4321;
constexpr gid_t kGid = 4321;
constexpr gid_t kExtraGid = 4400;
constexpr uid_t kUnknownUid = 9999;

class Credentials : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string passwd = ReadFile("/etc/passwd");
        WriteFile("/etc/passwd", passwd + "vxowner:x:4321:4321::/nonexistent:/bin/false\n");
        std::string group = ReadFile("/etc/group");
        WriteFile("/etc/group", group + "vxowner:x:4321:\nvxextra:x:4400:vxowner\n");
        MakeDirs("/tmp/cred");
        chmod("/tmp/cred", 0777);
    }

    // A copy of `program` at `path` owned by uid:gid.
    static void Own(const std::string &program, const std::string &path, uid_t uid, gid_t gid) {
        RunProgram({"/bin/cp", program, path});
        ASSERT_EQ(chown(path.c_str(), uid, gid), 0);
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }

    static std::string ReadPipe(FILE *fp) {
        std::string s;
        char buf[256];
        while (VXLIBProcFgets(buf, sizeof buf, fp) != nullptr) {
            s += buf;
        }
        return s;
    }
};

}  // namespace

// The program runs with the owner's real, effective and saved ids and its supplementary groups.
TEST_F(Credentials, ExeclTakesTheOwnersIds) {
    Own("/bin/sh", "/tmp/cred/sh", kUid, kGid);
    ASSERT_EQ(VXLIBExecl("/tmp/cred/sh", PROC_FLAGS_DETACHED | PROC_OWNER_CREDENTIALS, "-c",
                         "id -ru > /tmp/cred/out; id -u >> /tmp/cred/out; id -rg >> /tmp/cred/out;"
                         " id -G >> /tmp/cred/out; grep -E '^(Uid|Gid)' /proc/$$/status"
                         " | tr -s '\\t' ' ' >> /tmp/cred/out",
                         nullptr),
              0);
    EXPECT_EQ(ReadFile("/tmp/cred/out"),
              "4321\n4321\n4321\n4321 4400\nUid: 4321 4321 4321 4321\nGid: 4321 4321 4321 4321\n");
    // The caller keeps its own.
    EXPECT_EQ(getuid(), 0u);
    EXPECT_EQ(geteuid(), 0u);
}

// Without the option the program runs as the caller, whoever owns the file.
TEST_F(Credentials, ExeclWithoutTheOptionKeepsTheCallersIds) {
    Own("/bin/sh", "/tmp/cred/sh", kUid, kGid);
    ASSERT_EQ(
        VXLIBExecl("/tmp/cred/sh", PROC_FLAGS_DETACHED, "-c", "id -u > /tmp/cred/out", nullptr), 0);
    EXPECT_EQ(ReadFile("/tmp/cred/out"), "0\n");
}

// An owner without a user entry: the exec is given up and the run reports 255.
TEST_F(Credentials, UnknownOwnerGivesUpTheExec) {
    Own("/bin/sh", "/tmp/cred/sh", kUnknownUid, kGid);
    EXPECT_EQ(
        VXLIBExecl("/tmp/cred/sh", PROC_OWNER_CREDENTIALS, "-c", "touch /tmp/cred/ran", nullptr),
        255);
    EXPECT_FALSE(FileExists("/tmp/cred/ran"));
    SyslogLine l = WaitForSyslog("ERROR: getpwuid(9999)");
    EXPECT_EQ(l.message, "ERROR: getpwuid(9999) [UID not found]");
    EXPECT_EQ(l.priority, LOG_ERR);

    // Through a pipe the same failure is seen as status 127.
    Own("/usr/bin/id", "/tmp/cred/id", kUnknownUid, kGid);
    FILE *fp = VXLIBPopenl("/tmp/cred/id", "rp", nullptr);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(ReadPipe(fp), "");
    int st = VXLIBPclose(fp);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 127);
}

// A program file of group 1 changes only the effective ids.
TEST_F(Credentials, PipeModeOwnerOfGroupOneChangesEffectiveIdsOnly) {
    struct Case {
        gid_t fileGid;
        const char *expected;
    } cases[] = {
        // exec copies the effective ids into the saved ones.
        {1, "Uid: 0 4321 4321 4321\nGid: 0 4321 4321 4321\n"},
        {kGid, "Uid: 4321 4321 4321 4321\nGid: 4321 4321 4321 4321\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fileGid);
        Own("/bin/grep", "/tmp/cred/grep", kUid, c.fileGid);
        FILE *fp =
            VXLIBPopenl("/tmp/cred/grep", "rp", "-E", "^(Uid|Gid)", "/proc/self/status", nullptr);
        ASSERT_NE(fp, nullptr);
        std::string text = ReadPipe(fp);
        EXPECT_EQ(VXLIBPclose(fp), 0);
        for (char &ch : text) {
            ch = ch == '\t' ? ' ' : ch;
        }
        EXPECT_EQ(text, c.expected);
    }
}

TEST_F(Credentials, ResetFailuresAreLogged) {
    EXPECT_FALSE(ResetCredentialsByExecutable(nullptr, true));
    EXPECT_EQ(WaitForSyslog("ERROR: path shall NOT be NULL").priority, LOG_ERR);
    EXPECT_FALSE(ResetCredentialsByExecutable("/tmp/cred/missing", true));
    EXPECT_EQ(WaitForSyslog("ERROR: stat(").message,
              "ERROR: stat(/tmp/cred/missing) [No such file or directory]");

    // Without following, a link is judged by its own owner (root here), not its target's.
    Own("/bin/true", "/tmp/cred/true", kUnknownUid, kGid);
    ASSERT_EQ(symlink("/tmp/cred/true", "/tmp/cred/link"), 0);
    EXPECT_FALSE(ResetCredentialsByExecutable("/tmp/cred/link", true));
    EXPECT_EQ(InChild([] {
                  return ResetCredentialsByExecutable("/tmp/cred/link", false) && getuid() == 0 ? 0
                                                                                                : 1;
              }),
              0);
}
