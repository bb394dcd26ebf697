// The release records of the installed system and of the package, and their comparison, read
// from real files at the appliance's paths.
#include <unistd.h>

#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"
#include "updater/precheck/version_info.h"

using namespace vexotest;

namespace {

// UPDTCheckUpgradeVersion leaves its hint for the user here as an extramsg key. The ladder test
// reads the file back, and UnwritableMessageFile puts a directory in its place.
constexpr const char *kMessageFile = "/tmp/update.message";
// Gains one line per accepted update. The tests read it back to see that accepted updates are
// recorded and refused ones are not.
constexpr const char *kUpdateLog = "/var/log/vexoupdate.log";

// Key/value lines; a key mapped to nullopt is left out of the file.
using Keys = std::map<std::string, std::optional<std::string>>;

// The map iterates in key order, so the lines come out sorted by key, not in the order a test
// lists them. An empty string is still written, as key="", which lets a test tell an empty value
// from a missing key. Values are not escaped, so one that holds a double quote would break its
// line.
std::string KeyFile(const Keys &keys) {
    std::string text;
    for (const auto &[k, v] : keys) {
        if (v) {
            text += k + "=\"" + *v + "\"\n";
        }
    }
    return text;
}

// base is taken by value, so the shared constants stay as they are. Each change overwrites or adds
// its key. A nullopt replaces the base value too, and KeyFile then drops the line:
// {"majorversion", nullopt} over kSysVersion gives a file without a major version.
Keys Merge(Keys base, const Keys &changes) {
    for (const auto &[k, v] : changes) {
        base[k] = v;
    }
    return base;
}

// A record the reader accepts: 7.1 combines to 701 and the build number is above zero. Table tests
// merge their changes over it, so a failing case fails for its own change alone.
const Keys kSysVersion = {{"majorversion", "7"},
                          {"minorversion", "1"},
                          {"productversion", "7.1.0"},
                          {"buildphase", "GM"},
                          {"buildnumber", "42218"}};
const Keys kSysInfo = {{"unique", "vexo_x86_64_vs3600"}, {"os_name", "VXOS"}};

// The valid package counterpart. Its build 42962 is above the system's 42218, so comparing the two
// unchanged records lets the update go on.
const Keys kPatchVersion = {
    {"unique", "vexo_x86_64_vs3600"},
    {"majorversion", "7"},
    {"minorversion", "2"},
    {"productversion", "7.2.0"},
    {"buildphase", "2"},
    {"buildnumber", "42962"},
    {"extractsize", "2097152"},
    {"packageextractsize", "524288"},
    {"indexdbextractsize", "1024"},
    {"vexohdpackimgextractsize", "2048"},
};

// A system root with its two files.
void WriteSystem(const std::string &root, const Keys &version, const Keys &info) {
    MakeDirs(root + "/etc.defaults");
    WriteFile(root + "/etc.defaults/VERSION", KeyFile(version));
    WriteFile(root + "/etc.defaults/vexoinfo.conf", KeyFile(info));
}

// Puts a backslash before each regex metacharacter; in the replacement, $& stands for the matched
// character. "7.1.0" becomes "7\.1\.0", so its dots match only dots when the text is placed inside
// a larger pattern.
std::string Escape(const std::string &text) {
    return std::regex_replace(text, std::regex(R"([\[\]().*+?^$|{}\\])"), R"(\$&)");
}

// Compares raw bytes, so a field added to a record later is covered without a change here.
bool IsZero(const void *p, size_t n) {
    const auto *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}

// Builds a record directly, without files, for the comparison tests. The modulo keeps a large
// minor from spilling into the major part: 7 and 105 give 705, not 805, which is also what the
// file reader is expected to return. Fields not set here, buildPhase among them, stay zero.
SysVersionInfo Sys(int major, int minor, int build, const char *product = "") {
    SysVersionInfo s{};
    s.major = major;
    s.minor = minor;
    s.combined = major * 100 + minor % 100;
    s.buildNumber = build;
    std::snprintf(s.productVersion, sizeof s.productVersion, "%s", product);
    return s;
}

// The minor is fixed at 2, so major 7 gives the combined value 702. The comparison tests vary only
// the major, the build number and the product version.
PatchVersionInfo Patch(int major, int build, const char *product = "7.2.0") {
    PatchVersionInfo p{};
    p.major = major;
    p.minor = 2;
    p.combined = major * 100 + 2;
    p.buildNumber = build;
    std::snprintf(p.productVersion, sizeof p.productVersion, "%s", product);
    return p;
}

}  // namespace

TEST(SysRecord, ReadsTheRunningSystem) {
    // the appliance's own files, below "/"
    SysVersionInfo s{};
    int err = 0;
    ASSERT_EQ(UPDTGetSysVersionInfo("/", &s, &err), 0);
    EXPECT_EQ(s.major, 7);
    EXPECT_EQ(s.minor, 1);
    // Major times 100 plus minor: 7 * 100 + 1.
    EXPECT_EQ(s.combined, 701);
    EXPECT_EQ(s.buildNumber, 42218);
    EXPECT_EQ(s.buildPhase, 0);  // "GM" is not a number
    EXPECT_STREQ(s.productVersion, "7.1.0");
    EXPECT_STREQ(s.unique, "vexo_x86_64_vs3600");
    EXPECT_STREQ(s.osName, "QOR");
    EXPECT_EQ(err, 0);
}

// Each case lists only its changes to the two base files, then the expected values. Numbers are
// read as decimal with C rules: blanks and a sign may lead, trailing text is ignored, so " +6x" is
// 6 and "0105" is 105. Product version and os name are optional: when missing or one character too
// long they fall back to "" and "QOR", and the read still succeeds. The widths tried are 4
// characters for major and minor, 8 for the build number, 16 for the phase, 32 for the product
// version, 128 for unique and 8 for the os name.
TEST(SysRecord, FieldsAndWidths) {
    const std::string u128(128, 'u'), p32(32, 'p');
    struct Case {
        const char *what;
        Keys version, info;
        int major, minor, combined, build, phase;
        std::string product, unique, osName;
    } cases[] = {
        {"numeric phase, own os name",
         {{"buildphase", "5"}},
         {},
         7,
         1,
         701,
         42218,
         5,
         "7.1.0",
         "vexo_x86_64_vs3600",
         "VXOS"},
        {"every field at its width",
         {{"majorversion", "0007"},
          {"minorversion", "0105"},
          {"buildnumber", "12345678"},
          {"buildphase", "0000000000000042"},
          {"productversion", p32}},
         {{"unique", u128}, {"os_name", "ABCDEFGH"}},
         7,
         105,
         705,
         12345678,
         42,
         p32,
         u128,
         "ABCDEFGH"},
        {"C conversion prefixes",
         {{"majorversion", " +6x"}, {"buildphase", "-3rc"}},
         {},
         6,
         1,
         601,
         42218,
         -3,
         "7.1.0",
         "vexo_x86_64_vs3600",
         "VXOS"},
        {"missing product version and os name",
         {{"productversion", std::nullopt}},
         {{"os_name", std::nullopt}},
         7,
         1,
         701,
         42218,
         0,
         "",
         "vexo_x86_64_vs3600",
         "QOR"},
        {"os name one too long",
         {},
         {{"os_name", "ABCDEFGHI"}},
         7,
         1,
         701,
         42218,
         0,
         "7.1.0",
         "vexo_x86_64_vs3600",
         "QOR"},
        {"product version one too long",
         {{"productversion", p32 + "p"}},
         {},
         7,
         1,
         701,
         42218,
         0,
         "",
         "vexo_x86_64_vs3600",
         "VXOS"},
        {"major 1 is a valid record",
         {{"majorversion", "1"}, {"minorversion", "0"}},
         {},
         1,
         0,
         100,
         42218,
         0,
         "7.1.0",
         "vexo_x86_64_vs3600",
         "VXOS"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteSystem("/tmpRoot", Merge(kSysVersion, c.version), Merge(kSysInfo, c.info));
        SysVersionInfo s{};
        // Starts at a value that is no error code, so the check after the call shows that a
        // successful read leaves the caller's error number untouched.
        int err = -1;
        ASSERT_EQ(UPDTGetSysVersionInfo("/tmpRoot", &s, &err), 0);
        EXPECT_EQ(err, -1);
        EXPECT_EQ(s.major, c.major);
        EXPECT_EQ(s.minor, c.minor);
        EXPECT_EQ(s.combined, c.combined);
        EXPECT_EQ(s.buildNumber, c.build);
        EXPECT_EQ(s.buildPhase, c.phase);
        EXPECT_EQ(s.productVersion, c.product);
        EXPECT_EQ(s.unique, c.unique);
        EXPECT_EQ(s.osName, c.osName);
    }
}

// 33 characters is one over the width. The record is still accepted, and the log line is the only
// sign of the dropped value. The text is compared as spelled, so it has to match the logged
// message letter for letter.
TEST(SysRecord, ProductVersionReadErrorIsLogged) {
    WriteSystem("/tmpRoot", Merge(kSysVersion, {{"productversion", std::string(33, 'p')}}),
                kSysInfo);
    SysVersionInfo s{};
    int err = 0;
    ASSERT_EQ(UPDTGetSysVersionInfo("/tmpRoot", &s, &err), 0);
    EXPECT_TRUE(LoggedAtSourceLine("fail to read porduct version in /tmpRoot/etc.defaults/VERSION"))
        << SyslogDump();
}

// Error 8 stands for a bad vexoinfo.conf and error 6 for a bad VERSION. Beyond missing and
// overlong values, a record is refused when its build number is 0 or not a number, or when its
// combined release is below 100: 0.99 gives 99, and 0.199 also gives 99 because the minor counts
// modulo 100. The message prints the values as they stand in the file, hence GM and 199.
TEST(SysRecord, Failures) {
    const std::string conf = "/tmpRoot/etc.defaults/vexoinfo.conf";
    const std::string version = "/tmpRoot/etc.defaults/VERSION";
    struct Case {
        const char *what;
        Keys version, info;
        int err;
        std::string message;
    } cases[] = {
        {"no unique", {}, {{"unique", std::nullopt}}, 8, "fail to read company in " + conf},
        {"empty unique", {}, {{"unique", ""}}, 8, "fail to read company in " + conf},
        {"unique one too long",
         {},
         {{"unique", std::string(129, 'u')}},
         8,
         "fail to read company in " + conf},
        {"no major",
         {{"majorversion", std::nullopt}},
         {},
         6,
         "fail to read major version in " + version},
        {"five-character major",
         {{"majorversion", "00007"}},
         {},
         6,
         "fail to read major version in " + version},
        {"no minor",
         {{"minorversion", std::nullopt}},
         {},
         6,
         "fail to read minor version in " + version},
        {"five-character minor",
         {{"minorversion", "10000"}},
         {},
         6,
         "fail to read minor version in " + version},
        {"no build phase",
         {{"buildphase", std::nullopt}},
         {},
         6,
         "fail to read buildphase in " + version},
        {"build phase one too long",
         {{"buildphase", std::string(17, '1')}},
         {},
         6,
         "fail to read buildphase in " + version},
        {"no build number",
         {{"buildnumber", std::nullopt}},
         {},
         6,
         "fail to read buildnumber in " + version},
        {"nine-digit build",
         {{"buildnumber", "123456789"}},
         {},
         6,
         "fail to read buildnumber in " + version},
        {"build 0",
         {{"buildnumber", "0"}},
         {},
         6,
         "bad buildnumber or version of system in [/tmpRoot]: 0, 7, 1"},
        {"build not a number",
         {{"buildnumber", "GM"}},
         {},
         6,
         "bad buildnumber or version of system in [/tmpRoot]: GM, 7, 1"},
        {"release 0.99",
         {{"majorversion", "0"}, {"minorversion", "99"}},
         {},
         6,
         "bad buildnumber or version of system in [/tmpRoot]: 42218, 0, 99"},
        {"minor counts modulo 100",
         {{"majorversion", "0"}, {"minorversion", "199"}},
         {},
         6,
         "bad buildnumber or version of system in [/tmpRoot]: 42218, 0, 199"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteSystem("/tmpRoot", Merge(kSysVersion, c.version), Merge(kSysInfo, c.info));
        // Cleared for each case, since several cases expect the same message and an earlier one
        // would otherwise satisfy the check.
        ClearSyslog();
        SysVersionInfo s{};
        int err = 0;
        EXPECT_EQ(UPDTGetSysVersionInfo("/tmpRoot", &s, &err), -1);
        EXPECT_EQ(err, c.err);
        EXPECT_TRUE(LoggedAtSourceLine(c.message)) << SyslogDump();
        EXPECT_TRUE(IsZero(&s, sizeof s)) << "a rejected record is not handed out";
    }
}

// Walks through the files in the order the reader needs them: vexoinfo.conf first, then VERSION. s
// and err are shared by all the calls, so err has to be reset wherever the next expected code
// equals the one left behind.
TEST(SysRecord, MissingFilesAndPaths) {
    SysVersionInfo s{};
    int err = 0;
    // no vexoinfo.conf: error 8, whatever VERSION holds (here it is missing too)
    MakeDirs("/tmpRoot/etc.defaults");
    EXPECT_EQ(UPDTGetSysVersionInfo("/tmpRoot", &s, &err), -1);
    EXPECT_EQ(err, 8);
    // vexoinfo.conf but no VERSION
    WriteFile("/tmpRoot/etc.defaults/vexoinfo.conf", KeyFile(kSysInfo));
    EXPECT_EQ(UPDTGetSysVersionInfo("/tmpRoot", &s, &err), -1);
    EXPECT_EQ(err, 6);
    // The root "/" joins with a doubled slash.
    RemoveTree("/etc.defaults/vexoinfo.conf");
    ClearSyslog();
    EXPECT_EQ(UPDTGetSysVersionInfo("/", &s, &err), -1);
    EXPECT_EQ(err, 8);
    EXPECT_TRUE(LoggedAtSourceLine("fail to read company in //etc.defaults/vexoinfo.conf"))
        << SyslogDump();

    // A joined path over 127 characters is not cut short into another file's name.
    std::string root = std::string(100, 'r');  // 100 + 1 + 26 = 127 characters: fits
    // Makes the name an absolute path while keeping its length of 100.
    root[0] = '/';
    WriteSystem(root, kSysVersion, kSysInfo);
    EXPECT_EQ(UPDTGetSysVersionInfo(root.c_str(), &s, &err), 0);
    std::string longer = root + "x";
    // The files do exist under the longer root, so the failure below can only come from the length
    // of the path, 101 + 1 + 26 = 128 characters, and not from a missing file.
    WriteSystem(longer, kSysVersion, kSysInfo);
    // The successful call above left err at the earlier 8; without this reset the check for 8
    // would pass even if nothing were written.
    err = 0;
    EXPECT_EQ(UPDTGetSysVersionInfo(longer.c_str(), &s, &err), -1);
    EXPECT_EQ(err, 8);

    // Missing arguments leave the error number alone.
    ClearSyslog();
    // A marker that none of the expected error codes uses, so any write to err would show.
    err = 99;
    EXPECT_EQ(UPDTGetSysVersionInfo(nullptr, &s, &err), -1);
    EXPECT_EQ(UPDTGetSysVersionInfo("/", nullptr, &err), -1);
    EXPECT_EQ(UPDTGetSysVersionInfo("/", &s, nullptr), -1);
    EXPECT_EQ(err, 99);
    EXPECT_TRUE(LoggedAtSourceLine("bad parameters"));
}

// The sizes are 64-bit values read with the same C rules as the other numbers. 5000000000 does not
// fit in 32 bits, the KiB after it is ignored and not used as a unit, and a negative size is taken
// as it is. Sizes may be up to 127 characters long; the Failures test shows that 128 is refused.
TEST(PatchRecord, ReadsEveryField) {
    const std::string s127(127, '9');
    MakeDirs("/volume1/upd@te");
    WriteFile("/volume1/upd@te/VERSION",
              KeyFile(Merge(kPatchVersion, {{"extractsize", " 5000000000 KiB"},
                                            {"packageextractsize", "-12"},
                                            {"indexdbextractsize", "12abc"},
                                            {"vexohdpackimgextractsize", s127},
                                            {"buildphase", "RC"},
                                            {"unique", std::string(128, 'u')}})));
    PatchVersionInfo p{};
    int err = -1;
    ASSERT_EQ(UPDTGetPatchVersionInfo("/volume1/upd@te", &p, &err), 0);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(p.unique, std::string(128, 'u'));
    EXPECT_STREQ(p.productVersion, "7.2.0");
    EXPECT_EQ(p.major, 7);
    EXPECT_EQ(p.minor, 2);
    EXPECT_EQ(p.combined, 702);
    EXPECT_EQ(p.buildPhase, 0);
    EXPECT_EQ(p.buildNumber, 42962);
    EXPECT_EQ(p.extractSize, 5000000000LL);
    EXPECT_EQ(p.packageExtractSize, -12);
    EXPECT_EQ(p.indexdbExtractSize, 12);
    EXPECT_EQ(p.hdpackImgExtractSize, INT64_MAX);  // a 127-digit number saturates
}

// A bad unique gives error 9 and logs nothing of its own; the other cases give error 7 with a
// message. The sizes are required here, unlike the product version, which has its own test.
// Release 0.5 combines to 5, below the lowest accepted value of 100.
TEST(PatchRecord, Failures) {
    const std::string path = "/volume1/upd@te/VERSION";
    struct Case {
        const char *what;
        Keys changes;
        int err;
        const char *message;  // null: nothing is logged
    } cases[] = {
        {"no unique", {{"unique", std::nullopt}}, 9, nullptr},
        {"unique one too long", {{"unique", std::string(129, 'u')}}, 9, nullptr},
        {"no major", {{"majorversion", std::nullopt}}, 7, "Fail to read new major version"},
        {"five-character major", {{"majorversion", "00007"}}, 7, "Fail to read new major version"},
        {"no minor", {{"minorversion", std::nullopt}}, 7, "Fail to read new minor version"},
        {"no build phase", {{"buildphase", std::nullopt}}, 7, "Fail to read new build phase"},
        {"build phase one too long",
         {{"buildphase", std::string(17, '2')}},
         7,
         "Fail to read new build phase"},
        {"no build number", {{"buildnumber", std::nullopt}}, 7, "Fail to read new build number"},
        {"nine-digit build", {{"buildnumber", "100000000"}}, 7, "Fail to read new build number"},
        {"no extract size", {{"extractsize", std::nullopt}}, 7, "Fail to get patch size"},
        {"extract size one too long",
         {{"extractsize", std::string(128, '1')}},
         7,
         "Fail to get patch size"},
        {"no package size", {{"packageextractsize", std::nullopt}}, 7, "Fail to get package size"},
        {"no indexdb size", {{"indexdbextractsize", std::nullopt}}, 7, "Fail to get indexdb size"},
        {"no hdpack size",
         {{"vexohdpackimgextractsize", std::nullopt}},
         7,
         "Fail to get vexohdpack size"},
        {"build 0",
         {{"buildnumber", "0"}},
         7,
         "bad buildnumber or version of patch in [/volume1/upd@te/VERSION]: 0, 7, 2"},
        {"release 0.5",
         {{"majorversion", "0"}, {"minorversion", "5"}},
         7,
         "bad buildnumber or version of patch in [/volume1/upd@te/VERSION]: 42962, 0, 5"},
    };
    MakeDirs("/volume1/upd@te");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, KeyFile(Merge(kPatchVersion, c.changes)));
        ClearSyslog();
        PatchVersionInfo p{};
        int err = 0;
        EXPECT_EQ(UPDTGetPatchVersionInfo("/volume1/upd@te", &p, &err), -1);
        EXPECT_EQ(err, c.err);
        if (c.message != nullptr) {
            EXPECT_TRUE(LoggedAtSourceLine(c.message)) << SyslogDump();
        } else {
            // Syslog may hold unrelated lines, so silence means that no line matches the
            // source-line pattern the updater's own messages carry.
            for (const auto &l : SyslogLinesSoFar()) {
                EXPECT_FALSE(std::regex_search(l.message, std::regex(kSourceLine))) << l.message;
            }
        }
        // As with the system record, a failure late in the file, such as a missing size after
        // valid version numbers, must not leave a half-filled record with the caller.
        EXPECT_TRUE(IsZero(&p, sizeof p));
    }
}

// Tries a missing value and one of 33 characters, one over the width. Both give an empty string
// and a successful read; they differ only in the log, which is why the last check compares against
// has_value().
TEST(PatchRecord, ProductVersionIsOptional) {
    MakeDirs("/volume1/upd@te");
    for (const auto &product :
         {std::optional<std::string>(), std::optional(std::string(33, 'p'))}) {
        WriteFile("/volume1/upd@te/VERSION",
                  KeyFile(Merge(kPatchVersion, {{"productversion", product}})));
        ClearSyslog();
        PatchVersionInfo p{};
        int err = 0;
        ASSERT_EQ(UPDTGetPatchVersionInfo("/volume1/upd@te", &p, &err), 0);
        EXPECT_STREQ(p.productVersion, "");
        // only the value that could not be read is worth a line
        EXPECT_EQ(Logged("Fail to read new product version"), product.has_value());
    }
}

// Each case builds its own kind of VERSION through a plain function pointer, which works because
// the lambdas capture nothing. Mode 0244 lets group and others read but not the owner; such a file
// is refused although its content is valid.
TEST(PatchRecord, UnusableVersionFile) {
    const std::string dir = "/volume1/upd@te";
    const std::string path = dir + "/VERSION";
    struct Case {
        const char *what;
        void (*make)(const std::string &path);
    } cases[] = {
        {"missing", [](const std::string &) {}},
        {"empty", [](const std::string &p) { WriteFile(p, ""); }},
        {"a directory", [](const std::string &p) { MakeDirs(p); }},
        {"without owner read",
         [](const std::string &p) { WriteFile(p, KeyFile(kPatchVersion), 0244); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The whole directory is rebuilt for each case, because one case leaves a directory at the
        // VERSION path and a file could not be written over it.
        RemoveTree(dir);
        MakeDirs(dir);
        c.make(path);
        ClearSyslog();
        PatchVersionInfo p{};
        int err = 0;
        EXPECT_EQ(UPDTGetPatchVersionInfo(dir.c_str(), &p, &err), -1);
        EXPECT_EQ(err, 7);
        EXPECT_TRUE(LoggedAtSourceLine("the file [" + path + "]")) << SyslogDump();
    }
    // a readable regular file reached through a link is fine
    RemoveTree(dir);
    MakeDirs(dir);
    WriteFile("/tmp/VERSION.real", KeyFile(kPatchVersion));
    ASSERT_EQ(symlink("/tmp/VERSION.real", path.c_str()), 0);
    PatchVersionInfo p{};
    int err = 0;
    EXPECT_EQ(UPDTGetPatchVersionInfo(dir.c_str(), &p, &err), 0);

    err = 99;
    EXPECT_EQ(UPDTGetPatchVersionInfo(nullptr, &p, &err), -1);
    EXPECT_EQ(UPDTGetPatchVersionInfo(dir.c_str(), nullptr, &err), -1);
    EXPECT_EQ(err, 99);
}

// The majors are checked first: 1 on either side gives error 13 whatever the flags say. Then comes
// the minimum, which build 7321 meets and 7320 does not, giving error 20 unless skipMinimum is
// set. An older package build gives error 10 even with both flags, while an equal build passes if
// either flag is set.
TEST(CheckUpgradeVersion, Rules) {
    struct Case {
        const char *what;
        SysVersionInfo sys;
        PatchVersionInfo patch;
        int skipMinimum, allowSame;
        int result, err;
        const char *message;
    } cases[] = {
        {"newer build", Sys(7, 1, 42218), Patch(7, 42962), 0, 0, 0, 0,
         "orgBuildNumber = 42218, newBuildNumber=42962"},
        {"equal build, both flags clear", Sys(7, 1, 42218), Patch(7, 42218), 0, 0, -1, 10,
         "orgBuildNumber = 42218, newBuildNumber=42218"},
        {"equal build, same build allowed", Sys(7, 1, 42218), Patch(7, 42218), 0, 1, 0, 0,
         "orgBuildNumber = 42218, newBuildNumber=42218"},
        {"equal build, minimum skipped", Sys(7, 1, 42218), Patch(7, 42218), 1, 0, 0, 0,
         "orgBuildNumber = 42218, newBuildNumber=42218"},
        {"older build, both flags", Sys(7, 1, 42218), Patch(7, 42217), 1, 1, -1, 10,
         "orgBuildNumber = 42218, newBuildNumber=42217"},
        {"system major 1", Sys(1, 0, 42218), Patch(7, 42962), 1, 1, -1, 13,
         "orgMajorVersion=1, patch version: 7"},
        {"package major 1", Sys(7, 1, 42218), Patch(1, 42962), 0, 0, -1, 13,
         "orgMajorVersion=7, patch version: 1"},
        {"major checked before the minimum", Sys(1, 0, 100), Patch(7, 42962), 0, 0, -1, 13,
         "orgMajorVersion=1, patch version: 7"},
        {"build 7321 passes the minimum", Sys(6, 0, 7321), Patch(7, 42962), 0, 0, 0, 0,
         "orgBuildNumber = 7321, newBuildNumber=42962"},
        {"build 7320 needs an intermediate release", Sys(6, 2, 7320), Patch(7, 42962), 0, 0, -1, 20,
         "orgQORVersion=602"},
        {"old build with the minimum skipped", Sys(6, 2, 7300), Patch(7, 42962), 1, 0, 0, 0,
         "orgBuildNumber = 7300, newBuildNumber=42962"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ClearSyslog();
        int err = 0;
        EXPECT_EQ(UPDTCheckUpgradeVersion(&c.sys, &c.patch, c.skipMinimum, c.allowSame, &err),
                  c.result);
        EXPECT_EQ(err, c.err);
        EXPECT_TRUE(LoggedAtSourceLine(c.message)) << SyslogDump();
    }
    // Missing arguments are refused without an error code: err is still 0 after the calls,
    // although the first two were given a place to write one.
    int err = 0;
    SysVersionInfo sys = Sys(7, 1, 1);
    PatchVersionInfo patch = Patch(7, 2);
    EXPECT_EQ(UPDTCheckUpgradeVersion(nullptr, &patch, 0, 0, &err), -1);
    EXPECT_EQ(UPDTCheckUpgradeVersion(&sys, nullptr, 0, 0, &err), -1);
    EXPECT_EQ(UPDTCheckUpgradeVersion(&sys, &patch, 0, 0, nullptr), -1);
    EXPECT_EQ(err, 0);
}

// The combined release decides first, the build number only from 5.0 on. Below 2.1 the next step
// is 2.1, then 4.3, then 5.0, so 4.99 with build 6000 still gets 5.0. From 5.0 on, a build under
// 5565 leads to 5.2-5565 and a higher one to 6.0-7321, which is why 5.0 with build 7000 skips 5.2.
// Every build listed is below 7321, so the check itself refuses each case with error 20.
TEST(CheckUpgradeVersion, IntermediateReleaseLadder) {
    struct Case {
        int major, minor, build;
        const char *release;
    } cases[] = {
        {2, 0, 100, "2.1"},       {2, 0, 7320, "2.1"},      {4, 2, 3000, "4.3"},
        {2, 1, 6000, "4.3"},      {4, 3, 4000, "5.0"},      {4, 99, 6000, "5.0"},
        {5, 0, 5000, "5.2-5565"}, {5, 2, 5564, "5.2-5565"}, {5, 2, 5565, "6.0-7321"},
        {6, 2, 7300, "6.0-7321"}, {5, 0, 7000, "6.0-7321"},
    };
    // A key from elsewhere that has to survive. The file is not reset between cases, so the exact
    // comparison in the loop also shows that extramsg is replaced each time and not added again.
    WriteFile(kMessageFile, "other=\"kept\"\n");
    for (const auto &c : cases) {
        SysVersionInfo sys = Sys(c.major, c.minor, c.build);
        SCOPED_TRACE(sys.combined);
        SCOPED_TRACE(c.build);
        EXPECT_STREQ(UPDTIntermediateRelease(&sys), c.release);
        PatchVersionInfo patch = Patch(7, 42962);
        int err = 0;
        EXPECT_EQ(UPDTCheckUpgradeVersion(&sys, &patch, 0, 1, &err), -1);
        EXPECT_EQ(err, 20);
        EXPECT_EQ(ReadFile(kMessageFile),
                  std::string("other=\"kept\"\nextramsg=\"Please upgrade to QOR ") + c.release +
                      " first.\"\n");
    }
    // The log need not exist at all; the first test keeps ReadFile from being called on a missing
    // file.
    EXPECT_FALSE(FileExists(kUpdateLog) &&
                 ReadFile(kUpdateLog).find("Upgrade from") != std::string::npos);
}

// The hint is only an extra: when it cannot be stored, the refusal keeps its result and error 20,
// and the failed write shows up only in syslog.
TEST(CheckUpgradeVersion, UnwritableMessageFile) {
    MakeDirs(kMessageFile);  // a directory where the file should be
    SysVersionInfo sys = Sys(4, 3, 4000);
    PatchVersionInfo patch = Patch(7, 42962);
    int err = 0;
    EXPECT_EQ(UPDTCheckUpgradeVersion(&sys, &patch, 0, 0, &err), -1);
    EXPECT_EQ(err, 20);
    SyslogLine l = WaitForSyslog("Failed to VXLIBFileSetKeyValue");
    // The pattern has to cover the whole message, which carries two source positions: its own at
    // the start and another inside the brackets.
    EXPECT_TRUE(std::regex_match(
        l.message,
        std::regex(std::string(kSourceLine) + R"( Failed to VXLIBFileSetKeyValue\[0x0900 )" +
                   kSourceLine + R"(\])")))
        << l.message;
}

// The system's version is its product version, a dot and the build number. Without a product
// version it is put together from major, minor and build phase, so 6, 2 and 3 with build 25556
// give 6.2.3.25556. The package gets no such fallback: an empty product version leaves just
// .42962.
TEST(CheckUpgradeVersion, HistoryLine) {
    struct Case {
        SysVersionInfo sys;
        PatchVersionInfo patch;
        const char *line;
    } cases[] = {
        {Sys(7, 1, 42218, "7.1.0"), Patch(7, 42962, "7.2.0"),
         "Upgrade from version 7.1.0.42218 to version 7.2.0.42962"},
        {Sys(6, 2, 25556), Patch(7, 42962, "7.2.0"),
         "Upgrade from version 6.2.3.25556 to version 7.2.0.42962"},
        {Sys(6, 2, 25556), Patch(7, 42962, ""),
         "Upgrade from version 6.2.3.25556 to version .42962"},
    };
    // Sys() leaves the build phase at 0, so the third number of the fallback is set here.
    cases[1].sys.buildPhase = 3;
    cases[2].sys.buildPhase = 3;
    std::string expected;
    for (const auto &c : cases) {
        int err = 0;
        ASSERT_EQ(UPDTCheckUpgradeVersion(&c.sys, &c.patch, 0, 0, &err), 0);
        // Grows with each accepted update, since the log is appended to. The time stamp stays a
        // live pattern and only the fixed text is escaped.
        expected += R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\t)" + Escape(c.line) + "\n";
    }
    // a refused update adds no line
    SysVersionInfo sys = Sys(7, 1, 42962);
    PatchVersionInfo patch = Patch(7, 42962);
    int err = 0;
    EXPECT_EQ(UPDTCheckUpgradeVersion(&sys, &patch, 0, 0, &err), -1);
    std::string log = ReadFile(kUpdateLog);
    // The match covers the whole file, so an extra line from the refused update above, or one out
    // of order, makes it fail.
    EXPECT_TRUE(std::regex_match(log, std::regex(expected))) << log;
}

TEST(CheckUpgradeVersion, ReadRecordsEndToEnd) {
    // A system at release 1.0 is a valid record that the comparison refuses for its major.
    WriteSystem("/tmpRoot", Merge(kSysVersion, {{"majorversion", "1"}, {"minorversion", "0"}}),
                kSysInfo);
    MakeDirs("/volume1/upd@te");
    WriteFile("/volume1/upd@te/VERSION", KeyFile(kPatchVersion));
    SysVersionInfo sys{};
    PatchVersionInfo patch{};
    int err = 0;
    ASSERT_EQ(UPDTGetSysVersionInfo("/tmpRoot", &sys, &err), 0);
    EXPECT_EQ(sys.combined, 100);
    ASSERT_EQ(UPDTGetPatchVersionInfo("/volume1/upd@te", &patch, &err), 0);
    // Both flags are set, so neither the minimum nor the build comparison can be the reason for
    // the refusal; only the major is left.
    EXPECT_EQ(UPDTCheckUpgradeVersion(&sys, &patch, 1, 1, &err), -1);
    EXPECT_EQ(err, 13);

    // the running system and a newer package: the update may go on
    ASSERT_EQ(UPDTGetSysVersionInfo("/", &sys, &err), 0);
    // Still 13 from the refusal above, and a successful check does not clear it.
    err = 0;
    EXPECT_EQ(UPDTCheckUpgradeVersion(&sys, &patch, 0, 0, &err), 0);
    EXPECT_EQ(err, 0);
    // The leading tab and the closing newline pin down the complete text after the time stamp,
    // while find allows for other lines in the log.
    EXPECT_NE(
        ReadFile(kUpdateLog).find("\tUpgrade from version 7.1.0.42218 to version 7.2.0.42962\n"),
        std::string::npos);
}
