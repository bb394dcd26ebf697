// The package check against a key store: which stores turn the check on, how revocations are
// named, and the folder's files beyond those a whole update exercises.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/sign/sign.h"
#include "tests/cksum/cksum_test_util.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

// The fixture makes two key pairs, signs a small package with the first and leaves the key store
// absent. One test keeps the package as built and varies the store; the other keeps a store with
// the right key and changes the package folder one entry at a time. Both compare the verdict of
// the package check, and the second also compares the file name it reports.
const std::string kDir = "/tmp/pkgcheck";
const std::string kPkg = kDir + "/pkg";
const std::string kStore = kDir + "/store";

// A file of the store, the store made first.
void Put(const std::string &name, const std::string &text) {
    MakeDirs(kStore);
    WriteFile(kStore + "/" + name, text);
}

std::string KeyIdOf(const std::string &pub) {
    std::string text = ReadFile(pub);
    // 11 is the length of "public key ". The id runs to the first newline of the file, so the
    // phrase must be on the first line: "... public key 1A2B" gives "1A2B".
    size_t at = text.find("public key ") + 11;
    return text.substr(at, text.find('\n') - at);
}

class PackageCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoveTree(kDir);
        MakeDirs(kPkg + "/sub");
        for (const char *k : {"a", "b"}) {
            // -W makes keys without a password, so neither this step nor the signing stops at a
            // prompt.
            RunResult r = RunProgram({"/usr/bin/minisign", "-G", "-W", "-f", "-p",
                                      kDir + "/" + k + ".pub", "-s", kDir + "/" + k + ".key"});
            ASSERT_EQ(r.status, 0) << r.err;
        }
        WriteFile(kPkg + "/data", "data\n");
        WriteFile(kPkg + "/sub/more", "more\n");
        // Runs after the files are written, since the signed list has to name them; a later change
        // in the folder is then what the check notices.
        RunResult r = RunProgram({BinaryPath("tools/vexo_package_build"), "--partial", "--unique",
                                  "u", "--major", "7", "--minor", "2", "--build", "9",
                                  "--extract-size", "0", "--sign", kDir + "/a.key", kPkg});
        ASSERT_EQ(r.status, 0) << r.err;
    }

    static SignVerdict Check(SignPackageResult *res) {
        return SignPackageCheck(kPkg.c_str(), kStore.c_str(), 2, res);
    }
};

}  // namespace

// What the store holds decides: nothing at all turns the check off; revocations alone, another
// key, a damaged file (hidden ones too) or a store that cannot be read keep it on and refuse.
TEST_F(PackageCheck, StoreContents) {
    const std::string id = KeyIdOf(kDir + "/a.pub");
    std::string lowerPadded = std::string(16 - id.size(), '0') + id;
    for (char &c : lowerPadded) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    struct Case {
        const char *what;
        std::function<void()> lay;
        SignVerdict want;
    };
    const std::vector<Case> cases = {
        {"no store", [] {}, SIGN_PACKAGE_NO_STORE},
        {"empty store", [] { MakeDirs(kStore); }, SIGN_PACKAGE_NO_STORE},
        {"the key", [] { Put("a.pub", ReadFile(kDir + "/a.pub")); }, SIGN_PACKAGE_OK},
        {"the key through a link",
         [] {
             MakeDirs(kStore);
             ASSERT_EQ(symlink((kDir + "/a.pub").c_str(), (kStore + "/a.pub").c_str()), 0);
         },
         SIGN_PACKAGE_OK},
        {"another key only", [] { Put("b.pub", ReadFile(kDir + "/b.pub")); },
         SIGN_PACKAGE_UNKNOWN_KEY},
        {"a revocation only", [&] { Put(id + ".revoked", ""); }, SIGN_PACKAGE_REVOKED_KEY},
        {"the key revoked, lower case with leading zeros",
         [&] {
             Put("a.pub", ReadFile(kDir + "/a.pub"));
             Put(lowerPadded + ".revoked", "");
         },
         SIGN_PACKAGE_REVOKED_KEY},
        {"another key revoked",
         [&] {
             Put("a.pub", ReadFile(kDir + "/a.pub"));
             Put(KeyIdOf(kDir + "/b.pub") + ".revoked", "");
         },
         SIGN_PACKAGE_OK},
        {"a file that is no key",
         [] {
             Put("a.pub", ReadFile(kDir + "/a.pub"));
             Put("README", "release keys\n");
         },
         SIGN_PACKAGE_BAD_KEY},
        {"a hidden key file only", [] { Put(".a.pub", ReadFile(kDir + "/a.pub")); },
         SIGN_PACKAGE_OK},
        {"a hidden file that is no key",
         [] {
             Put("a.pub", ReadFile(kDir + "/a.pub"));
             Put(".a.pub.swp", "editor state\n");
         },
         SIGN_PACKAGE_BAD_KEY},
        {"the store is a file", [] { WriteFile(kStore, ReadFile(kDir + "/a.pub")); },
         SIGN_PACKAGE_BAD_KEY},
        {"the store is a link to nowhere",
         [] { ASSERT_EQ(symlink((kDir + "/gone").c_str(), kStore.c_str()), 0); },
         SIGN_PACKAGE_BAD_KEY},
        {"a revocation not named by a key id",
         [] {
             Put("a.pub", ReadFile(kDir + "/a.pub"));
             Put("release.revoked", "");
         },
         SIGN_PACKAGE_BAD_KEY},
    };
    for (const Case &c : cases) {
        RemoveTree(kStore);
        unlink(kStore.c_str());
        c.lay();
        SignPackageResult res;
        EXPECT_EQ(Check(&res), c.want) << c.what << ": " << res.file << " " << res.detail;
    }
}

// Files beside the listed ones: in a subfolder, a FIFO, a folder where a file was listed; the
// signature's own files never need a line.
TEST_F(PackageCheck, FolderHoldsExactlyTheListedFiles) {
    Put("a.pub", ReadFile(kDir + "/a.pub"));
    SignPackageResult res;
    ASSERT_EQ(Check(&res), SIGN_PACKAGE_OK) << res.file << " " << res.detail;
    EXPECT_EQ(std::string(res.trustedComment), "unique:u\tversion:7.2\tbuild:9");

    // A file's CRC-32 from the check's read, only for a package that verified.
    SignFileCrc crc{};
    ASSERT_EQ(SignPackageCheckCrc(kPkg.c_str(), kStore.c_str(), 2, "sub/more", &crc, &res),
              SIGN_PACKAGE_OK);
    EXPECT_EQ(crc.known, 1);
    EXPECT_EQ(crc.crc, cksumtest::ReferenceCrc("more\n"));
    EXPECT_EQ(crc.size, 5u);
    EXPECT_EQ(SignPackageCheckCrc(kPkg.c_str(), kStore.c_str(), 2, "unlisted", &crc, &res),
              SIGN_PACKAGE_OK);
    EXPECT_EQ(crc.known, 0);

    WriteFile(kPkg + "/sub/new", "x");
    EXPECT_EQ(SignPackageCheckCrc(kPkg.c_str(), kStore.c_str(), 2, "sub/more", &crc, &res),
              SIGN_PACKAGE_NOT_LISTED);
    EXPECT_EQ(crc.known, 0);
    EXPECT_EQ(Check(&res), SIGN_PACKAGE_NOT_LISTED);
    EXPECT_STREQ(res.file, "sub/new");
    unlink((kPkg + "/sub/new").c_str());

    WriteFile(kPkg + "/two\nlines", "x");
    EXPECT_EQ(Check(&res), SIGN_PACKAGE_NOT_LISTED);
    EXPECT_STREQ(res.file, "two?lines");
    unlink((kPkg + "/two\nlines").c_str());

    ASSERT_EQ(mkfifo((kPkg + "/pipe").c_str(), 0600), 0);
    EXPECT_EQ(Check(&res), SIGN_PACKAGE_NOT_LISTED);
    EXPECT_STREQ(res.file, "pipe");
    unlink((kPkg + "/pipe").c_str());

    unlink((kPkg + "/data").c_str());
    MakeDirs(kPkg + "/data");
    EXPECT_EQ(Check(&res), SIGN_PACKAGE_MISSING);
    EXPECT_STREQ(res.file, "data");
}

// The trusted comment must name this package's unique id, version and build, in any order,
// with tabs (as the builder writes it) or blanks between its fields and more fields beside
// them; anything else is refused, minisign's own default comment too.
TEST_F(PackageCheck, TrustedCommentNamesThePackage) {
    Put("a.pub", ReadFile(kDir + "/a.pub"));
    struct Case {
        const char *comment;  // null: minisign's default
        SignVerdict want;
    };
    const std::vector<Case> cases = {
        {"unique:u\tversion:7.2\tbuild:9", SIGN_PACKAGE_OK},
        {"unique:u version:7.2 build:9", SIGN_PACKAGE_OK},
        {"build:9\tunique:u\tversion:7.2\ttimestamp:1700000000", SIGN_PACKAGE_OK},
        {"unique:u\tversion:7.2\tbuild:90", SIGN_PACKAGE_COMMENT},
        {"unique:u\tversion:7.20\tbuild:9", SIGN_PACKAGE_COMMENT},
        {"unique:U\tversion:7.2\tbuild:9", SIGN_PACKAGE_COMMENT},
        {"unique:u\tversion:7.2", SIGN_PACKAGE_COMMENT},
        {"unique: u\tversion:7.2\tbuild:9", SIGN_PACKAGE_COMMENT},
        {"unique:u,version:7.2,build:9", SIGN_PACKAGE_COMMENT},
        {nullptr, SIGN_PACKAGE_COMMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.comment != nullptr ? c.comment : "minisign's default");
        std::vector<std::string> argv = {
            "/usr/bin/minisign",     "-S", "-s", kDir + "/a.key", "-m", kPkg + "/B2SUMS", "-x",
            kPkg + "/B2SUMS.minisig"};
        if (c.comment != nullptr) {
            argv.insert(argv.end(), {"-t", c.comment});
        }
        RunResult r = RunProgram(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        SignPackageResult res;
        EXPECT_EQ(Check(&res), c.want) << res.file << " " << res.detail;
    }
}
