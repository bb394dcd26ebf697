// minisign keys and signatures and the "B2SUMS" manifest, both ways against the reference
// tools (Debian's minisign and coreutils' b2sum), and the parsers' refusals.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/sign/sign.h"
#include "tests/cksum/cksum_test_util.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

// The fixture's SetUp removes and recreates this folder, so no test sees keys or signatures left
// by another, and names such as "a.pub" or "m" can be reused freely.
const std::string kDir = "/tmp/signtest";
const char *kMinisign = "/usr/bin/minisign";

// The command goes to the shell without quoting. That works because callers build it from fixed
// names that hold no blanks or shell characters.
RunResult Shell(const std::string &cmd) {
    return RunProgram({"/bin/sh", "-c", cmd});
}

// A password-less key pair made by minisign.
struct KeyPair {
    // These two are file paths, kept because minisign takes its keys as files; the parsed forms
    // below are what the library calls take.
    std::string pub, sec;
    SignPublicKey pk{};
    SignSecretKey sk{};
};

// A failure is recorded with EXPECT because gtest's ASSERT macros return without a value and
// cannot be used in a function that returns one. The test then goes on with a key that may still
// be all zero.
KeyPair MakeKeys(const std::string &name) {
    KeyPair k{kDir + "/" + name + ".pub", kDir + "/" + name + ".key"};
    // Without -W minisign would ask for a password, and the parse below, which gives none, could
    // not succeed. The pair is written under kDir, so the folder must exist first.
    RunResult r = RunProgram({kMinisign, "-G", "-W", "-f", "-p", k.pub, "-s", k.sec});
    EXPECT_EQ(r.status, 0) << r.err;
    // Here `pub` and `sec` are the contents of the files, unlike the members of the same names,
    // which are their paths.
    std::string pub = ReadFile(k.pub), sec = ReadFile(k.sec);
    EXPECT_EQ(SignPublicKeyParse(pub.data(), pub.size(), &k.pk), SIGN_OK) << pub;
    EXPECT_EQ(SignSecretKeyParse(sec.data(), sec.size(), nullptr, &k.sk), SIGN_OK) << sec;
    return k;
}

SignSignature ParseSig(const std::string &text) {
    SignSignature s{};
    EXPECT_EQ(SignSignatureParse(text.data(), text.size(), &s), SIGN_OK) << text;
    return s;
}

class Sign : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoveTree(kDir);
        MakeDirs(kDir);
    }
};

}  // namespace

// Keys and both kinds of signature written by minisign: ids, verification, and the data or the
// trusted comment changed afterwards.
TEST_F(Sign, ReadsWhatMinisignWrites) {
    KeyPair a = MakeKeys("a"), b = MakeKeys("b");
    // A signature carries only the key id, so the public and the secret half of a pair must agree
    // on it for a verifier to find the right key.
    EXPECT_EQ(std::memcmp(a.pk.id, a.sk.id, SIGN_KEY_ID_BYTES), 0);
    char id[SIGN_KEY_ID_TEXT];
    SignKeyIdText(a.pk.id, id);
    // The newline in the searched text ends the match right after the id, so an id printed with
    // extra or missing digits at its end would not be found.
    EXPECT_NE(ReadFile(a.pub).find(std::string("minisign public key ") + id + "\n"),
              std::string::npos)
        << id << "\n"
        << ReadFile(a.pub);

    const std::string data = "package manifest\n";
    WriteFile(kDir + "/m", data);
    // Both rounds sign the same file and write the same m.minisig, so the signature has to be read
    // back within its own round.
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        std::vector<std::string> argv = {
            kMinisign, "-S",        "-s", a.sec,
            "-m",      kDir + "/m", "-t", "unique:u\tversion:7.2\tbuild:100"};
        if (legacy) {
            argv.push_back("-l");
        }
        RunResult r = RunProgram(argv);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string text = ReadFile(kDir + "/m.minisig");
        SignSignature s = ParseSig(text);
        EXPECT_EQ(s.prehashed, legacy ? 0 : 1);
        EXPECT_STREQ(s.trustedComment, "unique:u\tversion:7.2\tbuild:100");
        EXPECT_EQ(SignVerify(&a.pk, &s, data.data(), data.size()), SIGN_OK);
        // A different key is reported as SIGN_OTHER_KEY, apart from a signature that does not
        // match, so a caller can tell an unknown signer from altered data.
        EXPECT_EQ(SignVerify(&b.pk, &s, data.data(), data.size()), SIGN_OTHER_KEY);
        std::string changed = data;
        // Flipping the lowest bit turns the leading 'p' into 'q': the length stays the same and
        // only the content differs.
        changed[0] ^= 1;
        EXPECT_EQ(SignVerify(&a.pk, &s, changed.data(), changed.size()), SIGN_BAD_SIGNATURE);
        // The trusted comment is bound by the global signature.
        SignSignature moved = s;
        // Only the last digit changes, 100 to 101. The signature over the data is untouched and
        // still matches, so the refusal can come only from the check that covers the comment.
        std::snprintf(moved.trustedComment, sizeof moved.trustedComment, "%s",
                      "unique:u\tversion:7.2\tbuild:101");
        EXPECT_EQ(SignVerify(&a.pk, &moved, data.data(), data.size()), SIGN_BAD_SIGNATURE);
    }
}

// Signatures made here verify with minisign -V, both kinds, and fail there when the data changes.
TEST_F(Sign, MinisignReadsWhatWeWrite) {
    KeyPair a = MakeKeys("a");
    const std::string data = std::string(100000, 'x') + "end\n";
    WriteFile(kDir + "/m", data);
    // An int rather than a bool because the value is handed straight to SignCreate as its `legacy`
    // argument.
    for (int legacy : {0, 1}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        // The margin beyond the longest trusted comment holds the line prefixes, the short
        // untrusted comment and the two encoded signatures, which take 100 and 88 base64
        // characters.
        char out[SIGN_COMMENT_MAX + 1024];
        ASSERT_EQ(SignCreate(&a.sk, data.data(), data.size(), legacy, "signature of m",
                             "unique:u\tversion:7.2\tbuild:100", out, sizeof out),
                  SIGN_OK);
        WriteFile(kDir + "/m.minisig", out);
        RunResult r = RunProgram({kMinisign, "-V", "-p", a.pub, "-m", kDir + "/m"});
        EXPECT_EQ(r.status, 0) << r.err << r.out;
        EXPECT_NE(r.out.find("unique:u\tversion:7.2\tbuild:100"), std::string::npos) << r.out;
        EXPECT_EQ(RunProgram({kMinisign, "-V", "-p", a.pub, "-m", kDir + "/m", "-H"}).status,
                  legacy ? 1 : 0);  // -H demands the prehashed kind
        WriteFile(kDir + "/m2", data + "x");
        // The signature file is named with -x because minisign would otherwise look for
        // m2.minisig, and its absence would make the command fail whatever the data held.
        EXPECT_NE(RunProgram(
                      {kMinisign, "-V", "-p", a.pub, "-m", kDir + "/m2", "-x", kDir + "/m.minisig"})
                      .status,
                  0);
        SignSignature s = ParseSig(out);
        EXPECT_EQ(SignVerify(&a.pk, &s, data.data(), data.size()), SIGN_OK);
    }
    char out[64];
    // One encoded signature alone is 100 characters, so 64 bytes cannot hold the result. The call
    // has to report that instead of returning a cut-off signature.
    EXPECT_EQ(SignCreate(&a.sk, "", 0, 0, "u", "t", out, sizeof out), SIGN_NO_MEMORY);
    char big[SIGN_COMMENT_MAX + 1024];
    // The trusted comment occupies exactly one line of the file, so a newline in it would shift
    // the global signature to the wrong line. The buffer is large here so that its size cannot be
    // the reason for the refusal.
    EXPECT_EQ(SignCreate(&a.sk, "", 0, 0, "u", "two\nlines", big, sizeof big), SIGN_BAD_FORMAT);
}

// A secret key minisign encrypted with a password (its own scrypt cost): the right password
// opens it and signs what minisign verifies; a wrong or missing one does not.
TEST_F(Sign, PasswordProtectedSecretKey) {
    const std::string pub = kDir + "/p.pub", sec = kDir + "/p.key";
    // The password is piped in twice because minisign asks for it again to confirm it. The doubled
    // backslash leaves \n for printf to expand.
    RunResult r = Shell("printf 'secret words\\nsecret words\\n' | " + std::string(kMinisign) +
                        " -G -f -p " + pub + " -s " + sec);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = ReadFile(sec), pubText = ReadFile(pub);
    SignSecretKey sk{};
    SignPublicKey pk{};
    ASSERT_EQ(SignPublicKeyParse(pubText.data(), pubText.size(), &pk), SIGN_OK);
    // A missing password and a wrong one give different results, which lets a caller ask for a
    // password only when the key needs one.
    EXPECT_EQ(SignSecretKeyParse(text.data(), text.size(), nullptr, &sk), SIGN_NEED_PASSWORD);
    EXPECT_EQ(SignSecretKeyParse(text.data(), text.size(), "secret wordz", &sk), SIGN_BAD_PASSWORD);
    ASSERT_EQ(SignSecretKeyParse(text.data(), text.size(), "secret words", &sk), SIGN_OK);
    // minisign encrypts the id along with the secret key, so an id equal to the public key's shows
    // that the decryption gave the right bytes.
    EXPECT_EQ(std::memcmp(sk.id, pk.id, SIGN_KEY_ID_BYTES), 0);
    char out[SIGN_COMMENT_MAX + 1024];
    ASSERT_EQ(SignCreate(&sk, "abc", 3, 0, "u", "t", out, sizeof out), SIGN_OK);
    WriteFile(kDir + "/m", "abc");
    WriteFile(kDir + "/m.minisig", out);
    r = RunProgram({kMinisign, "-V", "-p", pub, "-m", kDir + "/m"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// Inputs the parsers refuse, each with a reason a file could really have it.
TEST_F(Sign, ParsersRefuseMalformedInput) {
    KeyPair a = MakeKeys("a");
    WriteFile(kDir + "/m", "x");
    // No -t is given, so the signature carries minisign's default trusted comment; the cases below
    // replace that line without depending on its text.
    ASSERT_EQ(RunProgram({kMinisign, "-S", "-s", a.sec, "-m", kDir + "/m"}).status, 0);
    const std::string pub = ReadFile(a.pub), sig = ReadFile(kDir + "/m.minisig");
    // The key line is 56 characters: 2 bytes of algorithm, 8 of id and 32 of key make 42 bytes,
    // which base64 encodes as 56 without padding.
    const std::string pubLine = pub.substr(pub.find('\n') + 1, 56);
    ASSERT_EQ(pubLine.size(), 56u);

    SignPublicKey pk{};
    EXPECT_EQ(SignPublicKeyParse(pubLine.data(), pubLine.size(), &pk), SIGN_OK) << "bare line";
    const size_t end = pub.find('\n');
    // The carriage return is put before the first newline only, so the comment line ends in CRLF
    // while the key line still ends in a plain newline.
    const std::string crlf = pub.substr(0, end) + "\r" + pub.substr(end);
    EXPECT_EQ(SignPublicKeyParse(crlf.data(), crlf.size(), &pk), SIGN_OK) << "CRLF";
    struct Case {
        const char *what;
        std::string text;
    };
    // Most cases start from the valid key and break one thing. "RX" is still valid base64 and
    // keeps the length, so only the algorithm bytes differ; the '!' and the blank each replace one
    // character, so the line stays at 56. The NUL case gives its length, 22, because a string
    // built from the literal alone would stop at the NUL.
    const std::vector<Case> badKeys = {
        {"empty", ""},
        {"comment only", pub.substr(0, pub.find('\n') + 1)},
        {"one character short", pub.substr(0, pub.size() - 2) + "\n"},
        {"one character long", pub.substr(0, pub.size() - 1) + "A\n"},
        {"wrong algorithm", "untrusted comment: k\nRX" + pubLine.substr(2) + "\n"},
        {"not base64", "untrusted comment: k\n" + pubLine.substr(0, 55) + "!\n"},
        {"blank inside",
         "untrusted comment: k\n" + pubLine.substr(0, 20) + " " + pubLine.substr(21) + "\n"},
        {"second comment missing prefix", "comment: k\n" + pubLine + "\n"},
        {"a third line", pub + pubLine + "\n"},
        {"a secret key", ReadFile(a.sec)},
        {"NUL byte", std::string("untrusted comment: k\0\n", 22) + pubLine + "\n"},
    };
    for (const Case &c : badKeys) {
        EXPECT_EQ(SignPublicKeyParse(c.text.data(), c.text.size(), &pk), SIGN_BAD_FORMAT) << c.what;
    }

    SignSignature s{};
    EXPECT_EQ(SignSignatureParse(sig.data(), sig.size(), &s), SIGN_OK);
    // These are the ends of the untrusted comment, the signature and the trusted comment; the
    // global signature follows l3. Text taken from l3 on therefore starts with a newline and can
    // be put after a replaced third line.
    size_t l1 = sig.find('\n'), l2 = sig.find('\n', l1 + 1), l3 = sig.find('\n', l2 + 1);
    // The cuts fall inside a line: l3 + 20 keeps the newline and 19 characters of the global
    // signature, l1 + 30 keeps 29 of the signature. The overlong comment is one character past
    // SIGN_COMMENT_MAX, the nearest length that must be refused.
    const std::vector<Case> badSigs = {
        {"empty", ""},
        {"truncated to three lines", sig.substr(0, l3 + 1)},
        {"truncated inside the global signature", sig.substr(0, l3 + 20)},
        {"truncated inside the signature", sig.substr(0, l1 + 30)},
        {"no trusted prefix", sig.substr(0, l2 + 1) + "comment: x" + sig.substr(l3)},
        {"unknown algorithm", sig.substr(0, l1 + 1) + "RX" + sig.substr(l1 + 3)},
        {"a public key", pub},
        {"trusted comment too long", sig.substr(0, l2 + 1) + "trusted comment: " +
                                         std::string(SIGN_COMMENT_MAX + 1, 'c') + sig.substr(l3)},
        {"a fifth line", sig + "\nextra\n"},
    };
    for (const Case &c : badSigs) {
        EXPECT_EQ(SignSignatureParse(c.text.data(), c.text.size(), &s), SIGN_BAD_FORMAT) << c.what;
    }

    SignSecretKey sk{};
    const std::string sec = ReadFile(a.sec);
    // The changed character becomes 'A', or 'B' if it was 'A' already, so it always differs while
    // the line stays valid base64 of the same length. Unlike a public key, which is accepted as a
    // bare line, a secret key without its comment line is refused.
    const std::vector<Case> badSecrets = {
        {"public key", pub},
        {"one byte of the key changed", sec.substr(0, sec.size() - 30) +
                                            (sec[sec.size() - 30] == 'A' ? "B" : "A") +
                                            sec.substr(sec.size() - 29)},
        {"no comment", sec.substr(sec.find('\n') + 1)},
    };
    for (const Case &c : badSecrets) {
        EXPECT_EQ(SignSecretKeyParse(c.text.data(), c.text.size(), nullptr, &sk), SIGN_BAD_FORMAT)
            << c.what;
    }
}

// The manifest b2sum -l 256 writes parses, the parallel hashes equal b2sum's, and our lines
// pass b2sum -c; bad lines are refused with their number.
TEST_F(Sign, ManifestAgreesWithB2sum) {
    MakeDirs(kDir + "/pkg/sub");
    // The order must match the b2sum command below, because manifest entries, digests and names
    // are compared index by index.
    std::vector<std::string> names = {"a", "empty", "sub/b", "big"};
    WriteFile(kDir + "/pkg/a", "alpha\n");
    WriteFile(kDir + "/pkg/empty", "");
    WriteFile(kDir + "/pkg/sub/b", std::string(70000, 'b'));
    WriteFile(kDir + "/pkg/big", std::string(3 << 20, 'z'));
    // Running inside the folder makes b2sum print names relative to it, the same names that are
    // later opened relative to `dir`.
    RunResult r = Shell("cd " + kDir + "/pkg && b2sum -l 256 a empty sub/b big");
    ASSERT_EQ(r.status, 0) << r.err;
    SignManifest m{};
    size_t bad = 0;
    ASSERT_EQ(SignManifestParse(r.out.data(), r.out.size(), &m, &bad), SIGN_OK) << r.out;
    ASSERT_EQ(m.count, names.size());
    int dir = open((kDir + "/pkg").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    std::vector<const char *> cnames;
    for (const auto &n : names) {
        // The pointers refer to the strings in `names`, which must stay unchanged while `cnames`
        // is in use.
        cnames.push_back(n.c_str());
    }
    // The digests must not depend on the thread count, and 0 has to be accepted as well.
    for (unsigned threads : {1u, 2u, 0u}) {
        unsigned char digests[4][SIGN_DIGEST_BYTES];
        int errors[4];
        ASSERT_EQ(SignHashFiles(dir, cnames.data(), cnames.size(), threads, digests, errors), 0);
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_STREQ(m.entries[i].name, names[i].c_str());
            EXPECT_EQ(std::memcmp(m.entries[i].digest, digests[i], SIGN_DIGEST_BYTES), 0)
                << names[i] << " threads " << threads;
        }
        // The CRC-32 of the files asked for, from the same read, with the same digests.
        SignFileCrc crcs[4] = {};
        // Index 2, "sub/b", is left out on purpose: its `known` must stay 0, which the comparison
        // of `known` with `want` below checks.
        crcs[0].want = crcs[1].want = crcs[3].want = 1;
        unsigned char again[4][SIGN_DIGEST_BYTES];
        ASSERT_EQ(SignHashFilesCrc(dir, cnames.data(), cnames.size(), threads, again, errors, crcs),
                  0);
        // Both are true arrays, so sizeof covers all four digests: asking for CRCs must not alter
        // a single one.
        EXPECT_EQ(std::memcmp(again, digests, sizeof digests), 0);
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            std::string data = ReadFile(kDir + "/pkg/" + names[i]);
            EXPECT_EQ(crcs[i].known, crcs[i].want);
            if (crcs[i].known != 0) {
                EXPECT_EQ(crcs[i].crc, cksumtest::ReferenceCrc(data));
                EXPECT_EQ(crcs[i].size, data.size());
                struct stat st;
                ASSERT_EQ(stat((kDir + "/pkg/" + names[i]).c_str(), &st), 0);
                // The record also identifies the file that was read, so its inode number and the
                // nanosecond part of its modification time must equal those of a stat of the same
                // path.
                EXPECT_EQ(crcs[i].ino, st.st_ino);
                EXPECT_EQ(crcs[i].mtimeNsec, st.st_mtim.tv_nsec);
            }
        }
    }
    // The manifest is released here because `m` is filled again by the next parse.
    SignManifestFree(&m);

    // Names as "b2sum $(find . -type f)" writes them are read without their "./".
    r = Shell("cd " + kDir + "/pkg && b2sum -l 256 ./a ./sub/b");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(SignManifestParse(r.out.data(), r.out.size(), &m, &bad), SIGN_OK) << r.out;
    ASSERT_EQ(m.count, 2u);
    EXPECT_STREQ(m.entries[0].name, "a");
    EXPECT_STREQ(m.entries[1].name, "sub/b");
    SignManifestFree(&m);

    // A link inside the package is not followed, neither as the file nor as a folder on the way.
    ASSERT_EQ(symlink("a", (kDir + "/pkg/link").c_str()), 0);
    // The target is relative to the link's own folder, so following it would reach the existing
    // sub/b. The failure expected below therefore comes from the link itself and not from a
    // missing file.
    ASSERT_EQ(symlink("sub", (kDir + "/pkg/sublink").c_str()), 0);
    const char *links[] = {"link", "sublink/b", "missing", "sub"};
    unsigned char digests[4][SIGN_DIGEST_BYTES];
    int errors[4];
    // The call returns -1 if some file fails, yet each slot of `errors` belongs to the name at the
    // same index. One failure does not keep the others from being reported: all four names get
    // their own reason.
    EXPECT_EQ(SignHashFiles(dir, links, 4, 2, digests, errors), -1);
    EXPECT_EQ(errors[0], ELOOP);
    EXPECT_EQ(errors[1], ENOTDIR);
    EXPECT_EQ(errors[2], ENOENT);
    EXPECT_EQ(errors[3], EISDIR);
    close(dir);

    // A file that fails to read reports its error, not a digest of what came before it:
    // /proc/self/mem is a regular file whose first page is never mapped (EIO).
    int proc = open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(proc, 0);
    const char *unreadable[] = {"mem"};
    errno = 0;
    // `errors` is reused, and slot 0 still holds ELOOP from the links above, so EIO can appear
    // there only if this call writes it.
    EXPECT_EQ(SignHashFiles(proc, unreadable, 1, 1, digests, errors), -1);
    EXPECT_EQ(errors[0], EIO);
    close(proc);

    // 64 hexadecimal digits are the 32 bytes of a 256-bit digest, so lines built on it fail for
    // what follows the digest, not for the digest itself.
    const std::string h(64, 'a');
    struct Case {
        std::string text;
        size_t line;
    };
    const std::vector<Case> badLines = {
        {h + "  x", 1},                        // no line end
        {h + " x\n", 1},                       // one blank
        {h.substr(1) + "  x\n", 1},            // short digest
        {h + "  ../x\n", 1},                   // climbs out
        {h + "  /etc/passwd\n", 1},            // absolute
        {h + "  a//b\n", 1},                   // empty component
        {h + "  a/./b\n", 1},                  // dot component
        {h + "  a\\nb\n", 1},                  // b2sum's escaped name
        {h + "  a\n" + h + "  a\n", 2},        // twice
        {h + "  a\n" + h + "  ./a\n", 2},      // twice, once as ./a
        {h + "  ./../x\n", 1},                 // climbs out after ./
        {h + "  ./\n", 1},                     // nothing after ./
        {h + "  a\n\n", 2},                    // blank line
        {"BLAKE2b-256 (a) = " + h + "\n", 1},  // tagged form
        {h.substr(0, 63) + "g  a\n", 1},       // not hex
    };
    for (const Case &c : badLines) {
        SignManifest mm{};
        // Zero is no valid line number, so a parse that failed without setting it would be noticed
        // instead of passing with the previous case's number.
        bad = 0;
        EXPECT_EQ(SignManifestParse(c.text.data(), c.text.size(), &mm, &bad), SIGN_BAD_FORMAT)
            << c.text;
        EXPECT_EQ(bad, c.line) << c.text;
    }
}
