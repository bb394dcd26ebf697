// The package check (vexo_package_build --check): the sample package is clean for every unit
// profile, and each kind of fault a unit would refuse gives exactly its finding lines.
// Sandbox profile: diskless
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

// The tests share this folder and edit it in place, so each one calls Build before it checks
// anything.
const std::string kPkg = "/tmp/pkg";
// A unit of a profile of the test's own: one large volume and nothing installed, so that only
// the package itself is judged.
const std::string kBare = "/tmp/profiles/bare";
// Its 1M volume is the 1024 KiB that the volume case expects in its finding.
const std::string kSmall = "/tmp/profiles/small";

// The builder's options of the sample (sim/packages/make-package.sh), then `extra`.
std::vector<std::string> BuilderOptions(const std::vector<std::string> &extra) {
    // The extra options go last, so a repeated one follows the sample's: "--major 1" comes after
    // "--major 7", and the major version case expects the 1 to count.
    std::vector<std::string> o = {"--unique",          "vexo_x86_64_vs3600",
                                  "--major",           "7",
                                  "--minor",           "2",
                                  "--build",           "42962",
                                  "--product-version", "7.2.0",
                                  "--build-phase",     "GM"};
    o.insert(o.end(), extra.begin(), extra.end());
    return o;
}

// The sample package in kPkg, built with `extra` builder options after `change`.
void Build(const std::vector<std::string> &extra, const std::function<void()> &change) {
    // Starts from an empty folder, so that nothing an earlier case changed or removed carries
    // over.
    RemoveTree(kPkg);
    RunResult r = MakePackage(kPkg);
    ASSERT_EQ(r.status, 0) << r.err;
    if (change) {
        change();
    }
    // The builder runs over the folder after the change, so the manifest describes the changed
    // files. A case that wants a file to disagree with its manifest line must edit it after Build
    // returns.
    std::vector<std::string> argv = {BinaryPath("tools/vexo_package_build")};
    for (const std::string &o : BuilderOptions(extra)) {
        argv.push_back(o);
    }
    argv.push_back(kPkg);
    r = RunProgram(argv);
    ASSERT_EQ(r.status, 0) << r.err;
}

RunResult Check(const std::vector<std::string> &options) {
    std::vector<std::string> argv = {BinaryPath("tools/vexo_package_build"), "--check"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(kPkg);
    return RunProgram(argv);
}

// The line of `file` (1-based) that holds `text`.
int LineOf(const std::string &file, const std::string &text) {
    // Finds the first line that holds the text anywhere in it, and gives 0 when none does. The
    // file is read anew on each call, so the number fits its present state.
    std::istringstream in(ReadFile(file));
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (line.find(text) != std::string::npos) {
            return n;
        }
    }
    return 0;
}

std::string ManifestLine(const std::string &name) {
    // The spaces on both sides make the name match as a whole field: "VERSION" does not match
    // inside a longer path. The result is the prefix of a finding, such as "checksum.vexo:3" for a
    // name on the third line.
    return "checksum.vexo:" + std::to_string(LineOf(kPkg + "/checksum.vexo", " " + name + " "));
}

// Replaces the line of `key` in a key/value file by `key="value"`, or drops it (no value).
void SetKey(const std::string &file, const std::string &key, const char *value) {
    std::istringstream in(ReadFile(file));
    std::string out, line;
    while (std::getline(in, line)) {
        // Matches only at the start of the line and with the "=", so a longer key that merely
        // begins or ends with this one is left alone. The new value takes the old line's place,
        // which keeps the other line numbers; dropping the key moves later lines up by one. A key
        // that is not there is not added.
        if (line.rfind(key + "=", 0) == 0) {
            if (value != nullptr) {
                out += key + "=\"" + value + "\"\n";
            }
        } else {
            out += line + "\n";
        }
    }
    WriteFile(file, out);
}

uint64_t PackageKiB() {
    uint64_t kib = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(kPkg)) {
        if (!e.is_directory() && !e.is_symlink()) {
            // Rounds each file up to whole KiB before adding: 1 byte counts as 1, 1024 bytes as 1
            // and 1025 bytes as 2. The volume case needs the same sum as the check prints, so
            // rounding only the total would give another number.
            kib += (e.file_size() + 1023) / 1024;
        }
    }
    return kib;
}

class PackageLint : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite; the profiles lie outside kPkg, so Build does
    // not remove them.
    static void SetUpTestSuite() {
        MakeDirs(kBare);
        WriteFile(kBare + "/profile.conf", "volume /volume1 4G\n");
        MakeDirs(kSmall);
        WriteFile(kSmall + "/profile.conf", "volume /volume1 1M\n");
    }
};

}  // namespace

TEST_F(PackageLint, TheSamplePackageIsCleanForEveryProfile) {
    Build({}, nullptr);
    RunResult r = Check({});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Findings go to standard output and the list of checked units to standard error, so a clean
    // package leaves the first empty.
    EXPECT_EQ(r.out, "");
    for (const char *unit : {"default", "precheck", "sas-chain", "sas-multipath", "sas-dual-chain",
                             "ha_pair/active", "ha_pair/passive"}) {
        EXPECT_NE(r.err.find(unit), std::string::npos) << unit << " not checked: " << r.err;
    }
    // one profile by name, one by folder
    r = Check({"--profile", "sas-chain", "--profile", kBare});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A profile given by folder is reported by the folder's last name, "bare".
    EXPECT_NE(r.err.find("clean for sas-chain, bare"), std::string::npos) << r.err;
}

// Each case builds a fresh package, damages it before or after the manifest is written, and
// compares the whole output, so an extra finding fails the case just as a missing one does. The
// expected lines come from a function because they depend on line numbers and sizes that exist
// only once the package has been built and tampered with.
TEST_F(PackageLint, EachFaultGivesExactlyItsFindings) {
    const std::string enu = kPkg + "/texts/enu/strings";
    const std::string eu04 = kPkg + "/vexo_sas_exp_fw/EU04/";
    struct Case {
        const char *what;
        std::vector<std::string> options;   // builder options beside the sample's
        std::function<void()> change;       // before the manifest is written
        std::function<void()> tamper;       // after it
        std::vector<std::string> profiles;  // none: the bare unit
        std::function<std::vector<std::string>()> expected;
    } cases[] = {
        {"a VERSION key missing",
         {},
         nullptr,
         [] { SetKey(kPkg + "/VERSION", "buildnumber", nullptr); },
         {},
         [] {
             // Dropping the key after the manifest is written gives two findings: the missing key
             // itself, and VERSION no longer matching its manifest line.
             return std::vector<std::string>{
                 "VERSION: buildnumber is missing: the updater refuses the package (\"Fail to "
                 "read new build number\")",
                 ManifestLine("VERSION") +
                     ": VERSION does not match its line (changed after the manifest was written)"};
         }},
        {"a VERSION value that is no number",
         {"--set", "buildnumber=42a"},
         nullptr,
         nullptr,
         {},
         [] { return std::vector<std::string>{"VERSION:6: buildnumber \"42a\" is not a number"}; }},
        {"a major version out of range",
         {"--major", "1"},
         nullptr,
         nullptr,
         {},
         [] {
             return std::vector<std::string>{
                 "VERSION:2: majorversion 1 is too old: every unit refuses the package (error "
                 "13)"};
         }},
        {"a file changed after the manifest",
         {},
         nullptr,
         [] { WriteFile(kPkg + "/zImage", ReadFile(kPkg + "/zImage") + "x"); },
         {},
         [] {
             return std::vector<std::string>{
                 ManifestLine("zImage") +
                 ": zImage does not match its line (changed after the manifest was written)"};
         }},
        {"a missing boot file",
         {"--partial"},
         [] { unlink((kPkg + "/rd.gz").c_str()); },
         nullptr,
         {},
         [] {
             // The file is gone before the manifest is written, so only the boot image finding is
             // expected and none about a manifest line.
             return std::vector<std::string>{
                 "rd.gz: missing: the boot image step requires it (\"Lake of rd.gz for upgrade\") "
                 "unless the package carries noflashupdate"};
         }},
        {"a package too large for a profile's system partition",
         {"--extract-size", "3000000"},
         nullptr,
         nullptr,
         {"default"},
         [] {
             // 3000000 + 10240 = 3010240 KiB is needed, more than the 2490240 KiB of the
             // partition. Only the declared size changes; the files stay small.
             return std::vector<std::string>{
                 "VERSION:7: extractsize 3000000 KiB and the 10240 KiB kept free do not fit the "
                 "system partition of default (2490240 KiB, error 16)"};
         }},
        {"a package too large for a profile's volume",
         {},
         nullptr,
         nullptr,
         {kSmall},
         [] {
             // The size is measured here, after the build, so it includes the files the builder
             // wrote. The finding starts with the folder because it concerns the package as a
             // whole.
             return std::vector<std::string>{kPkg + ": the package takes " +
                                             std::to_string(PackageKiB()) +
                                             " KiB, more than the 1024 KiB of /volume1 on small"};
         }},
        {"a dictionary missing a key",
         {},
         [] { SetKey(kPkg + "/texts/deu/strings", "not_enough_version", nullptr); },
         nullptr,
         {},
         [] {
             // There is no line number, as the key has no line left to point at.
             return std::vector<std::string>{
                 "texts/deu/strings: not_enough_version is missing: the precheck shows an empty "
                 "text"};
         }},
        {"a \"%s\" too many",
         {},
         [enu] { SetKey(enu, "not_enough_version", "Update to %s, then to %s."); },
         nullptr,
         {},
         [enu] {
             // Searching with the "=" finds the key's own line rather than a text that mentions
             // the key.
             return std::vector<std::string>{
                 "texts/enu/strings:" + std::to_string(LineOf(enu, "not_enough_version=")) +
                 ": not_enough_version holds 2 \"%s\", the precheck fills 1"};
         }},
        {"a \"%d\"",
         {},
         [enu] { SetKey(enu, "full_volume_desc", "Only %d MB are free."); },
         nullptr,
         {},
         [enu] {
             return std::vector<std::string>{
                 "texts/enu/strings:" + std::to_string(LineOf(enu, "full_volume_desc=")) +
                 ": full_volume_desc holds \"%d\", which the precheck does not fill"};
         }},
        {"a missing expander image",
         {},
         nullptr,
         [eu04] { unlink((eu04 + "unit.bin").c_str()); },
         {},
         [] {
             // Removing the image after the manifest is written breaks two rules, the manifest's
             // and the expander model's, and the findings are expected in that order.
             return std::vector<std::string>{
                 ManifestLine("vexo_sas_exp_fw/EU04/unit.bin") +
                     ": vexo_sas_exp_fw/EU04/unit.bin is missing",
                 "vexo_sas_exp_fw/EU04/unit.bin: missing: a unit of model EU04 would fail its "
                 "update"};
         }},
        {"an expander image over the limit",
         {},
         nullptr,
         [eu04] { ASSERT_EQ(truncate((eu04 + "sas3xfw.fw").c_str(), 8 << 20), 0); },
         {},
         [] {
             return std::vector<std::string>{
                 ManifestLine("vexo_sas_exp_fw/EU04/sas3xfw.fw") +
                     ": vexo_sas_exp_fw/EU04/sas3xfw.fw does not match its line (changed after "
                     "the manifest was written)",
                 "vexo_sas_exp_fw/EU04/sas3xfw.fw: 8388608 bytes: one download sends 1 to "
                 "8388607 bytes"};
         }},
        {"a misplaced serial placeholder",
         {},
         [eu04] {
             std::string image = ReadFile(eu04 + "unit.bin");
             size_t at = image.find("P7N0123765489");
             ASSERT_NE(at, std::string::npos);
             // Zeros of the same length, 13 bytes, keep everything behind the placeholder at its
             // offset. The text is then appended at the end, so the image still contains it and
             // only its position is wrong.
             image.replace(at, 13, std::string(13, '\0'));
             WriteFile(eu04 + "unit.bin", image + "P7N0123765489");  // past the patched window
         },
         nullptr,
         {},
         [] {
             return std::vector<std::string>{
                 "vexo_sas_exp_fw/EU04/unit.bin: no serial placeholder P7N0123765489 where the "
                 "configuration patch rewrites it (in the first 1024 bytes)"};
         }},
        {"a build off the ladder",
         {"--build", "7000"},
         nullptr,
         nullptr,
         {},
         [] {
             // Only the build number differs from the sample; the version stays 7.2, so the
             // finding rests on the build alone.
             return std::vector<std::string>{
                 "VERSION:6: buildnumber 7000 is off the ladder: every older build must first "
                 "reach an intermediate release (\"Please upgrade to QOR 6.0-7321 first.\"), so "
                 "no unit can update to it directly"};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Build(c.options, c.change);
        // Must follow Build, which writes the manifest, and come before Check and expected(),
        // which both read the damaged files.
        if (c.tamper) {
            c.tamper();
        }
        std::vector<std::string> options;
        for (const std::string &p :
             c.profiles.empty() ? std::vector<std::string>{kBare} : c.profiles) {
            // Each profile needs its own "--profile"; a case that names none is judged on the bare
            // unit, where nothing but the package can cause a finding.
            options.push_back("--profile");
            options.push_back(p);
        }
        RunResult r = Check(options);
        std::string expected;
        for (const std::string &line : c.expected()) {
            expected += line + "\n";
        }
        // Status 1 tells that there are findings; a clean package gives 0.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, expected);
    }
}

// A signed package: clean with its key and without one; a broken signature is found with the
// key, a changed manifest line without it.
TEST_F(PackageLint, Signature) {
    const std::string key = "/tmp/release";
    // "-W" makes a key without a password, as nobody can type one with standard input from
    // /dev/null, and "-f" overwrites a key pair left by an earlier run.
    RunResult g =
        RunProgram({"/usr/bin/minisign", "-G", "-W", "-f", "-p", key + ".pub", "-s", key + ".key"});
    ASSERT_EQ(g.status, 0) << g.err;
    Build({"--sign", key + ".key"}, nullptr);
    // The first pass verifies with the public key, the second passes no key at all.
    for (const auto &with :
         {std::vector<std::string>{"--verify", key + ".pub"}, std::vector<std::string>{}}) {
        std::vector<std::string> o = with;
        o.insert(o.end(), {"--profile", kBare});
        RunResult r = Check(o);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }

    std::string sig = ReadFile(kPkg + "/B2SUMS.minisig");
    // The second line holds the signature in base64, after the comment line. Character 20 begins
    // byte 15, past the 10 bytes of algorithm and key id, so the key is still recognised and only
    // the signature is wrong. Swapping A and B keeps the text valid base64.
    size_t line2 = sig.find('\n') + 1;
    sig[line2 + 20] = sig[line2 + 20] == 'A' ? 'B' : 'A';
    WriteFile(kPkg + "/B2SUMS.minisig", sig);
    RunResult r = Check({"--verify", key + ".pub", "--profile", kBare});
    EXPECT_EQ(r.status, 1);
    std::string pub = ReadFile(key + ".pub");
    // 11 is the length of "public key "; the key's id runs from there to the end of the comment
    // line, and the finding must name it.
    size_t id = pub.find("public key ") + 11;
    EXPECT_EQ(r.out,
              "B2SUMS.minisig: bad signature, " + pub.substr(id, pub.find('\n') - id) + "\n");

    std::string sums = ReadFile(kPkg + "/B2SUMS");
    // The file name follows two spaces, so one character before them is the checksum's last digit.
    // Exchanging it for 0 or 1 keeps it a hexadecimal digit that differs from the right one.
    size_t at = sums.find("  zImage\n") - 1;
    sums[at] = sums[at] == '0' ? '1' : '0';
    WriteFile(kPkg + "/B2SUMS", sums);
    // The signature is still broken from the step above, but without a key only the mismatched
    // line is expected.
    r = Check({"--profile", kBare});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "zImage: does not match its line in B2SUMS\n");
}
