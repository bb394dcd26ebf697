// Signed update packages on a unit that holds release keys: packages signed by Debian's minisign
// and by the package builder install; tampered ones are refused through the real updater in the
// analysis stage, each with its reason, before boot partition 2 or the volume change.
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "tests/support/updater.h"

using namespace vexotest;

namespace {

constexpr const char *kPackage = "/volume1/upd@te";
constexpr const char *kStore = "/etc.defaults/update-keys";
constexpr const char *kKeys = "/root/keys";
// The trusted comment of the sample package, with tabs between its three fields. They must agree
// with the package's VERSION: the same text with build 42963 is refused.
constexpr const char *kComment = "unique:vexo_x86_64_vs3600\tversion:7.2\tbuild:42962";

std::string Pkg(const std::string &name) {
    return std::string(kPackage) + "/" + name;
}

// the installer runs the package's own program
const UpdaterProgram kPackaged{.file = Pkg("updater")};

RunResult Shell(const std::string &cmd) {
    return RunProgram({"/bin/sh", "-c", cmd});
}

// A password-less minisign key pair under kKeys: NAME.pub and NAME.key.
void MakeKey(const std::string &name) {
    MakeDirs(kKeys);
    // -W makes a key without a password, so signing never waits for input, and -f overwrites a
    // pair of the same name.
    RunResult r = RunProgram({"/usr/bin/minisign", "-G", "-W", "-f", "-p",
                              std::string(kKeys) + "/" + name + ".pub", "-s",
                              std::string(kKeys) + "/" + name + ".key"});
    ASSERT_EQ(r.status, 0) << r.err;
}

// The first line of a .pub file ends in "public key " and the ID. Those words and their blank are
// 11 characters, so `at` points to the first digit of the ID, which runs to the end of the line.
std::string KeyId(const std::string &name) {
    std::string pub = ReadFile(std::string(kKeys) + "/" + name + ".pub");
    size_t at = pub.find("public key ") + 11;
    return pub.substr(at, pub.find('\n') - at);
}

// Copies only the public half into the store. A key made by MakeKey but not passed here is unknown
// to the updater.
void Trust(const std::string &name) {
    MakeDirs(kStore);
    WriteFile(std::string(kStore) + "/" + name + ".pub",
              ReadFile(std::string(kKeys) + "/" + name + ".pub"));
}

// Signs the package's B2SUMS with minisign itself.
void MinisignManifest(const std::string &key, const std::string &comment, bool legacy = false) {
    // -x names the signature file and -t sets the trusted comment, which the signature covers
    // along with the manifest.
    std::vector<std::string> argv = {"/usr/bin/minisign",
                                     "-S",
                                     "-s",
                                     std::string(kKeys) + "/" + key + ".key",
                                     "-m",
                                     Pkg("B2SUMS"),
                                     "-x",
                                     Pkg("B2SUMS.minisig"),
                                     "-t",
                                     comment};
    // -l signs the file itself instead of its hash, the older of minisign's two kinds.
    if (legacy) {
        argv.push_back("-l");
    }
    RunResult r = RunProgram(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

// Everything below the volume but the package folder: name, size and content digest.
std::string VolumeState() {
    // The first listing also catches folders and links, the second the contents of files. Sorting
    // makes two calls comparable, zero-ended names survive blanks, and -r keeps stat and b2sum
    // from running on an empty list. The package folder is left out because the tampering itself
    // changes it.
    return Shell(
               "cd /volume1 && find . -path ./upd@te -prune -o -print0 | sort -z | "
               "xargs -0 -r stat -c '%n %s %F' && find . -path ./upd@te -prune -o -type f "
               "-print0 | sort -z | xargs -0 -r b2sum")
        .out;
}

class SignedUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile("/sandbox/timewarp", "100");
        MakeKey("release");
        MakeKey("other");
        Trust("release");
    }

    // The sample package, signed by the package builder with the key `key` (none: unsigned).
    static void Build(const std::string &key, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {SourcePath("sim/packages/make-package.sh"),
                                         SourcePath("sim/packages/sample"), kPackage,
                                         BinaryPath("tools"), BinaryPath("updater")};
        // An empty `key` leaves out --sign altogether, which gives a package without a signature.
        if (!key.empty()) {
            argv.push_back("--sign");
            argv.push_back(std::string(kKeys) + "/" + key + ".key");
        }
        argv.insert(argv.end(), extra.begin(), extra.end());
        RunResult r = RunProgram(argv);
        // A failed ASSERT here leaves only this function; the test goes on with whatever package
        // there is.
        ASSERT_EQ(r.status, 0) << r.err;
    }
};

// One way of spoiling a signed package, and the refusal it must get.
struct Tamper {
    const char *name;
    const char *shell;  // run in the package folder ($K: the keys' folder, $S: the store)
    const char *file;   // named in the log line
    const char *reason;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Tamper. Without it a failing case would be printed as raw bytes.
void PrintTo(const Tamper &t, std::ostream *os) {
    *os << t.name;
}

// Adds the parameter through WithParamInterface because SignedUpdate already derives from
// ::testing::Test; TestWithParam would bring in a second copy of that base.
class Tampered : public SignedUpdate, public ::testing::WithParamInterface<Tamper> {};

}  // namespace

// The builder's signature, checked by the reference tools, and the whole update with it; the
// update log says which key vouched for the package.
TEST_F(SignedUpdate, BuilderSignedPackageVerifiesWithMinisignAndB2sumAndInstalls) {
    Build("release");
    RunResult r = RunProgram({"/usr/bin/minisign", "-V", "-p", std::string(kKeys) + "/release.pub",
                              "-m", Pkg("B2SUMS")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("Trusted comment: ") + kComment), std::string::npos) << r.out;
    r = Shell(std::string("cd ") + kPackage + " && b2sum --strict -c B2SUMS");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // every file of the package is listed, VERSION and checksum.vexo too
    r = Shell(std::string("cd ") + kPackage +
              " && find . -type f ! -name 'B2SUMS*' | sed 's|^./||' | sort && echo -- && "
              "sed 's/^[0-9a-f]*  //' B2SUMS | sort");
    size_t cut = r.out.find("--\n");
    EXPECT_EQ(r.out.substr(0, cut), r.out.substr(cut + 3));
    EXPECT_NE(r.out.find("\nVERSION\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nchecksum.vexo\n"), std::string::npos);
    r = RunProgram({BinaryPath("tools/vexo_package_build"), "--verify",
                    std::string(kKeys) + "/release.pub", kPackage});
    EXPECT_EQ(r.status, 0) << r.err;

    r = Updater({}, kPackaged);
    ASSERT_EQ(r.status, 0) << SyslogDump();
    EXPECT_EQ(ReadFile("/tmp/update.progress").substr(0, 10), "R:0:      ");
    std::string log = ReadFile("/var/log/vexoupdate.log");
    EXPECT_NE(
        log.find("\tPackage signature verified: key " + KeyId("release") + ", " + kComment + "\n"),
        std::string::npos)
        << log;
    EXPECT_TRUE(FileExists("/volume1/VexoUpgrade.tar"));
    // The recovery copy leaves out the signature's files, which have no line in checksum.vexo
    // (a dual-head unit would fail the update on them).
    EXPECT_TRUE(Logged("successfully backup image for System Migration")) << SyslogDump();
}

// A package whose manifest b2sum wrote and minisign signed, in both kinds, installs; so does
// one signed by the builder with a password-protected key of minisign's.
TEST_F(SignedUpdate, MinisignSignedPackagesInstall) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        RemoveTree(kPackage);
        Build("");
        // Names bare, and once as find prints them ("./zImage").
        ASSERT_EQ(Shell(std::string("cd ") + kPackage + " && find . -type f | " +
                        (legacy ? "" : "sed 's|^./||' | ") +
                        "sort | xargs b2sum -l 256 > /tmp/B2SUMS && mv /tmp/B2SUMS B2SUMS")
                      .status,
                  0);
        MinisignManifest("release", kComment, legacy);
        RunResult r = Updater({}, kPackaged);
        ASSERT_EQ(r.status, 0) << SyslogDump();
        EXPECT_NE(ReadFile("/var/log/vexoupdate.log").find("Package signature verified"),
                  std::string::npos);
        ASSERT_EQ(Shell("rm -rf /volume1/VexoUpgrade* /volume1/checksum.vexo").status, 0);
    }
}

TEST_F(SignedUpdate, PasswordProtectedKeyFromAFile) {
    // The password is given twice because minisign asks for it again when it makes a key. With no
    // -W the secret key is stored encrypted.
    RunResult r = Shell(std::string("printf 'pw words\\npw words\\n' | minisign -G -f -p ") +
                        kKeys + "/pw.pub -s " + kKeys + "/pw.key");
    ASSERT_EQ(r.status, 0) << r.err;
    WriteFile("/root/pw.txt", "pw words\n", 0600);
    Trust("pw");
    // The password file lets the builder open the key without a prompt.
    Build("pw", {"--password-file", "/root/pw.txt"});
    r = RunProgram(
        {"/usr/bin/minisign", "-V", "-p", std::string(kKeys) + "/pw.pub", "-m", Pkg("B2SUMS")});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_P(Tampered, IsRefusedBeforeAnythingChanges) {
    const Tamper &t = GetParam();
    Build("release");
    auto boot = BootPartition2Files();
    std::string volume = VolumeState();
    RunResult sh = Shell(std::string("set -e; K=") + kKeys + "; S=" + kStore + "; cd " + kPackage +
                         "; " + t.shell);
    ASSERT_EQ(sh.status, 0) << sh.err;

    RunResult r = Updater({}, kPackaged);
    EXPECT_EQ(r.status, 14) << SyslogDump();
    EXPECT_EQ(ReadFile("/tmp/update.progress").substr(0, 12), "A:-14:      ");
    std::string line = std::string("Package signature check failed: ") + t.file + ": " + t.reason;
    EXPECT_EQ(SyslogCountSoFar("Package signature check failed"), 1) << SyslogDump();
    EXPECT_EQ(SyslogCountSoFar(line), 1) << SyslogDump();
    EXPECT_NE(ReadFile("/var/log/vexoupdate.log").find("\t" + line), std::string::npos);
    std::string message = ReadFile("/tmp/update.message");
    EXPECT_EQ(message.rfind("extramsg=\"", 0), 0u) << message;
    EXPECT_EQ(message.find("B2SUMS"), std::string::npos) << "the user's words: " << message;
    EXPECT_EQ(BootPartition2Files(), boot);
    EXPECT_EQ(VolumeState(), volume);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Packages, Tampered,
    ::testing::Values(
        Tamper{"RootArchiveByte", "printf 'X' | dd of=hda1.tgz bs=1 seek=100 conv=notrunc 2>/dev/null",
               "hda1.tgz", "file changed"},
        Tamper{"BootFileByte", "printf 'X' | dd of=zImage bs=1 seek=3 conv=notrunc 2>/dev/null",
               "zImage", "file changed"},
        Tamper{"ExpanderImageByte",
               "printf 'X' | dd of=vexo_sas_exp_fw/EU04/sas3xfw.fw bs=1 seek=10 conv=notrunc "
               "2>/dev/null",
               "vexo_sas_exp_fw/EU04/sas3xfw.fw", "file changed"},
        Tamper{"VersionByte", "sed -i 's/^buildphase=\"GM\"/buildphase=\"GN\"/' VERSION",
               "VERSION", "file changed"},
        Tamper{"FileAdded", "echo extra > texts/enu/extra", "texts/enu/extra", "file not listed"},
        Tamper{"FileRemoved", "rm rd.gz", "rd.gz", "file missing"},
        Tamper{"FileRenamed", "mv grub.conf grub.conf.old", "grub.conf", "file missing"},
        Tamper{"FileReplacedByLink", "rm zImage && ln -s rd.gz zImage", "zImage", "file changed"},
        Tamper{"ManifestEditedResignedWithAnotherKey",
               "sed -i '/  zImage$/d' B2SUMS && printf '' | minisign -S -s $K/other.key -m B2SUMS "
               "-x B2SUMS.minisig -t \"$(sed -n 3s/^trusted\\ comment:\\ //p B2SUMS.minisig)\" "
               ">/dev/null",
               "B2SUMS.minisig", "unknown key"},
        Tamper{"ManifestEditedNotResigned", "sed -i '/  zImage$/d' B2SUMS", "B2SUMS.minisig",
               "bad signature"},
        Tamper{"RevokedKey",
               "id=$(sed -n '1s/.* //p' $K/release.pub); : > $S/$(echo $id | tr A-F a-f).revoked",
               "B2SUMS.minisig", "revoked key"},
        Tamper{"SignatureOfAnotherBuild",
               "minisign -S -s $K/release.key -m B2SUMS -x B2SUMS.minisig "
               "-t \"$(printf 'unique:vexo_x86_64_vs3600\\tversion:7.2\\tbuild:42963')\" >/dev/null",
               "B2SUMS.minisig", "comment does not match VERSION"},
        Tamper{"TruncatedSignature", "head -c 100 B2SUMS.minisig > s && mv s B2SUMS.minisig",
               "B2SUMS.minisig", "bad signature"},
        Tamper{"EmptySignature", ": > B2SUMS.minisig", "B2SUMS.minisig", "bad signature"},
        Tamper{"Unsigned", "rm B2SUMS.minisig", "B2SUMS.minisig", "unsigned"},
        Tamper{"KeyFileOfWrongLength", "sed -i '2s/.$//' $S/release.pub",
               "/etc.defaults/update-keys/release.pub", "bad key file"}),
    [](const ::testing::TestParamInfo<Tamper> &info) { return std::string(info.param.name); });
// clang-format on

// The root archive is read once: with keys, the moved archive's manifest line on the volume
// takes its CRC from the signature check's read, and the checksum tool is never started on it
// (here it cannot be); without keys it is, as before, so the update fails without the tool.
TEST_F(SignedUpdate, MovedRootArchiveIsNotReadAgainForItsChecksum) {
    struct Case {
        const char *what;
        bool keys;
        int status;
    };
    for (const Case &c : {Case{"keys", true, 0}, Case{"no keys", false, 26}}) {
        SCOPED_TRACE(c.what);
        RemoveTree(kPackage);
        ASSERT_EQ(Shell("rm -rf /volume1/VexoUpgrade* /volume1/checksum.vexo").status, 0);
        if (!c.keys) {
            RemoveTree(kStore);
        }
        // Sizes of 0 make the update move the archive rather than extract it.
        Build(c.keys ? "release" : "", {"--extract-size", "0", "--package-size", "0"});
        WriteFile("/sandbox/spawn.fail", "/usr/bin/cksum -o 3 VexoUpgrade.tar.gz");
        RunResult r = Updater({}, kPackaged);
        unlink("/sandbox/spawn.fail");
        ASSERT_EQ(r.status, c.status) << SyslogDump();
        EXPECT_TRUE(Logged("Move hda1.tgz to VexoUpgrade.tar.gz"));
        if (c.status != 0) {
            continue;
        }
        EXPECT_TRUE(Logged("checksum of /volume1/VexoUpgrade.tar.gz is written"));
        // The line is the one the tool prints for the staged archive.
        RunResult tool = Shell("cd /volume1 && /usr/bin/cksum -o 3 VexoUpgrade.tar.gz");
        ASSERT_EQ(tool.status, 0) << tool.err;
        std::string line = ReadFile("/volume1/checksum.vexo");
        EXPECT_EQ(line.rfind(tool.out.substr(0, tool.out.size() - 1) + " ", 0), 0u)
            << line << tool.out;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    }
}

// The precheck and the pre-update hooks refuse the same way; the reason file carries the
// user's words for the installer's dialog.
TEST_F(SignedUpdate, PrecheckAndPreHooksRefuseAnUnsignedPackage) {
    Build("");
    RunResult r = Updater({"-p"}, kPackaged);
    EXPECT_EQ(r.status, 62) << SyslogDump();
    std::string reason = ReadFile("/tmp/customized_reason");
    EXPECT_NE(reason.find("can_continue=no\n"), std::string::npos) << reason;
    EXPECT_NE(reason.find("not signed"), std::string::npos) << reason;
    EXPECT_EQ(SyslogCountSoFar("Package signature check failed: B2SUMS.minisig: unsigned"), 1);

    r = Updater({"-k", "pre"}, kPackaged);
    EXPECT_EQ(r.status, 14) << SyslogDump();
    EXPECT_EQ(SyslogCountSoFar("Package signature check failed: B2SUMS.minisig: unsigned"), 2);
    EXPECT_NE(ReadFile("/tmp/update.message").find("not signed"), std::string::npos);
}

// Without keys nothing is checked: an unsigned package installs, and the update log says once
// that packages are not signature-checked.
TEST_F(SignedUpdate, WithoutKeysNothingIsChecked) {
    RemoveTree(kStore);
    Build("");
    ASSERT_EQ(Updater({}, kPackaged).status, 0) << SyslogDump();
    std::string log = ReadFile("/var/log/vexoupdate.log");
    const std::string info =
        "No update keys in /etc.defaults/update-keys/: update packages are "
        "not signature-checked";
    EXPECT_NE(log.find("\t" + info + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(info), log.rfind(info));
    EXPECT_EQ(SyslogCountSoFar("signature"), 0);
    // an empty store is no store
    MakeDirs(kStore);
    RemoveTree(kPackage);
    Build("");
    ASSERT_EQ(Updater({}, kPackaged).status, 0) << SyslogDump();
}
