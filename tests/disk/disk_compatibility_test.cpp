// The drive compatibility lookup: the database file of each kind of drive, model keys by name
// and by pattern (hostile ones included), firmware entries, the release timeline, and damaged
// databases. Drives are laid into the run's sysfs; databases are written at their real paths.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk/disk.h"
#include "disk/disk_compatibility_internal.h"
#include "tests/disk/disk_test_util.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"

using namespace vexotest;
using disktest::ClearDisks;
using disktest::LayDisk;

namespace {

constexpr const char *kCapabilities = "/etc.defaults/vexoinfo.conf";
constexpr const char *kHostDb = "/var/lib/disk-compatibility/vs3600_host_v7.db";

std::string Capabilities(const std::string &extra = "", const char *compatibility = "yes") {
    return "unique=\"vexo_x86_64_vs3600\"\nupnpmodelname=\"VS3600\"\nsupportsas=\"no\"\n"
           "support_disk_compatibility=\"" +
           std::string(compatibility) + "\"\n" + extra;
}

// A firmware entry: boundaries (JSON values) and the words of its intervals.
std::string Timeline(const std::vector<std::string> &bounds,
                     const std::vector<std::string> &words) {
    std::string s = "{ \"qor_ver\": [";
    for (size_t i = 0; i < bounds.size(); ++i) {
        s += (i ? ", " : "") + bounds[i];
    }
    s += "], \"compatibility_interval\": [";
    for (size_t i = 0; i < words.size(); ++i) {
        s += std::string(i ? ", " : "") + "{ \"compatibility\": \"" + words[i] + "\" }";
    }
    return s + "] }";
}

void WriteDb(const std::string &path, const std::string &info) {
    MakeDirs("/var/lib/disk-compatibility");
    // a new file each time, as the refresh moves one into place
    WriteFile(path + ".new", "{ \"disk_compatbility_info\": {" + info + "} }");
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
}

}  // namespace

TEST(DiskCompatibility, DatabaseOfEachKindOfDrive) {
    ClearDisks();
    WriteFile(kCapabilities, Capabilities());
    const std::vector<std::string> nvme = {"--nvme", "--model", "Vexotron SNV3410", "--rev", "1"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    LayDisk("sata1", {"--vendor", "Vexotron", "--model", "HAT5300-8T", "--rev", "1"});
    LayDisk("nvme0n1", with(nvme, {"--card", "7e5a:0c20"}));
    LayDisk("nvme2n1", nvme);
    LayDisk("sas1", {"--vendor", "Vexotron", "--expander", "EU04"});
    LayDisk("sas2", {"--vendor", "Vexotron", "--expander", "EU04", "--expander", "EU05"});
    LayDisk("sas5", {"--vendor", "Vexotron", "--expander", "-"});
    LayDisk("sas6", {"--vendor", "Vexotron", "--expander", "../../../etc/x"});

    // With the house-brand drive ability every drive off a card uses the unit's database. The
    // flag is read once per process: asked in a child before this process reads it.
    WriteFile(kCapabilities, Capabilities("support_vexodrive_ability=\"yes\"\n"));
    EXPECT_EQ(InChild([] {
                  char a[4096], b[4096];
                  return DiskCompatibilityDBPath("sas2", a, sizeof a) == 0 &&
                                 std::string(a) == kHostDb &&
                                 DiskCompatibilityDBPath("nvme0n1", b, sizeof b) == 0 &&
                                 std::string(b) == "/var/lib/disk-compatibility/vs3600_m2c20_v7.db"
                             ? 0
                             : 1;
              }),
              0);

    WriteFile(kCapabilities, Capabilities());

    struct Case {
        const char *dev;
        const char *path;     // null: no path
        const char *message;  // logged on the way, or null
    } cases[] = {
        {"sata1", kHostDb, nullptr},
        {"nvme0n1", "/var/lib/disk-compatibility/vs3600_m2c20_v7.db", nullptr},
        {"nvme2n1", kHostDb, nullptr},
        {"sas1", "/var/lib/disk-compatibility/eu04_v7.db", nullptr},
        {"sas2", "/var/lib/disk-compatibility/eu05_v7.db", nullptr},
        {"sas5", "/var/lib/disk-compatibility/enclosure_v7.db",
         "Failed to get enc name of disk: sas5"},
        {"sas6", nullptr, "is not a file name"},
        {"sas9", nullptr, "Failed to get container name sas9"},
    };
    for (const auto &c : cases) {
        ClearSyslog();
        char path[4096] = "";
        int rc = DiskCompatibilityDBPath(c.dev, path, sizeof path);
        EXPECT_EQ(rc, c.path != nullptr ? 0 : -1) << c.dev;
        if (c.path != nullptr) {
            EXPECT_STREQ(path, c.path) << c.dev;
        }
        if (c.message != nullptr) {
            EXPECT_TRUE(Logged(c.message)) << c.dev << "\n" << SyslogDump();
        }
    }

    WriteFile(kCapabilities, "unique=\"vexo_x86_64_vs3600\"\n");
    ClearSyslog();
    char path[4096];
    EXPECT_EQ(DiskCompatibilityDBPath("sata1", path, sizeof path), -1);
    EXPECT_TRUE(Logged("Failed to get value of upnpmodelname in /etc.defaults/vexoinfo.conf"));
    WriteFile(kCapabilities, Capabilities());
}

TEST(DiskCompatibility, LookupByModelFirmwareAndTimeline) {
    ClearDisks();
    WriteFile(kCapabilities, Capabilities());
    struct Drive {
        const char *dev, *vendor, *model, *rev;
    } drives[] = {
        {"sata1", "Vexotron", "HAT5300-8T", "1403"},
        {"sata2", "SEAGATE", "HAT5300-8T", "1403"},
        {"sata3", "Vexotron", "HAT5300-8T", "9999"},
        {"sata4", "Vexotron", "hat3300-4t", "1"},
        {"sata5", "Vexotron", "UNKNOWN-1", "1"},
        {"sata6", "WDC", "WDC WD40EFRX-68N", "1"},
        {"sata7", "X", "ST4000", "1"},
        {"sata8", "X", "NOFW", "2.0"},
        {"sata9", "X", "BADLEN", "1"},
        {"sata10", "X", "BADBOUND", "1"},
        {"sata11", "X", "NOWORD", "1"},
        {"sata12", "X", "NULLMODEL", "1"},
    };
    for (const auto &d : drives) {
        LayDisk(d.dev, {"--vendor", d.vendor, "--model", d.model, "--rev", d.rev});
    }
    const std::string support = Timeline({}, {"support"});
    WriteDb(
        kHostDb,
        "\"HAT5300-8T\": { \"1403\": " +
            Timeline({"\"500.0\"", "\"700.0\""}, {"not_support", "support", "unverified"}) +
            ", \"default\": " + support +
            " },"
            "\"HAT3300.*\": { \"default\": " +
            Timeline({"\"600.5\""}, {"support", "not_support"}) +
            " },"
            "\"WD40EFRX\": { \"default\": " +
            Timeline({"\"100\""}, {"not_support", "support"}) +
            " },"
            "\"ST4000\": { \"default\": " +
            Timeline({}, {"maybe"}) +
            " },"
            "\"NOFW\": { \"1.0\": " +
            support +
            " },"
            "\"BADLEN\": { \"default\": " +
            Timeline({"\"1\""}, {"support"}) +
            " },"
            "\"BADBOUND\": { \"default\": " +
            Timeline({"\"abc\"", "500", "null"}, {"a", "not_support", "c", "support"}) +
            " },"
            "\"NOWORD\": { \"default\": { \"qor_ver\": [], \"compatibility_interval\": [{}] } },"
            "\"NULLMODEL\": null");

    struct Case {
        const char *dev;
        int base, nano;
        int answer;
    } cases[] = {
        // boundaries 500 and 700: a boundary equal to the release does not end the walk
        {"sata1", 400, 0, DISK_COMPAT_NOT_SUPPORT_IN_HOUSE},
        {"sata1", 500, 0, DISK_COMPAT_SUPPORT},
        {"sata1", 699, 9, DISK_COMPAT_SUPPORT},
        {"sata1", 700, 0, DISK_COMPAT_UNVERIFIED},
        {"sata1", 900, 0, DISK_COMPAT_UNVERIFIED},
        {"sata2", 400, 0, DISK_COMPAT_NOT_SUPPORT},  // not the house brand
        {"sata3", 400, 0, DISK_COMPAT_SUPPORT},      // another firmware: the default entry
        // a pattern key, case-insensitive; "600.5" read in single precision equals the release
        {"sata4", 600, 4, DISK_COMPAT_SUPPORT},
        {"sata4", 600, 5, DISK_COMPAT_NOT_SUPPORT_IN_HOUSE},
        {"sata5", 600, 0, DISK_COMPAT_UNVERIFIED},  // no entry
        {"sata6", 600, 0, DISK_COMPAT_SUPPORT},     // a plain key matches inside the name
        {"sata7", 600, 0, DISK_COMPAT_UNVERIFIED},  // any other word
        {"sata8", 600, 0, DISK_COMPAT_NO_ANSWER},   // neither its firmware nor a default
        {"sata9", 600, 0, DISK_COMPAT_NO_ANSWER},   // one boundary, one interval
        // "abc" and null are skipped: 500 ends the walk for 400, nothing for 600
        {"sata10", 400, 0, DISK_COMPAT_NOT_SUPPORT},
        {"sata10", 600, 0, DISK_COMPAT_SUPPORT},
        {"sata11", 600, 0, DISK_COMPAT_NO_ANSWER},
        {"sata12", 600, 0, DISK_COMPAT_NO_ANSWER},
        {"sata13", 600, 0, DISK_COMPAT_NO_ANSWER},  // no such drive
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DiskCompatibilityGet(c.dev, c.base, c.nano, 1), c.answer)
            << c.dev << " at " << c.base << "." << c.nano;
    }
    EXPECT_TRUE(Logged("unexpected input string: abc"));
    EXPECT_TRUE(Logged("Failed to transform timetag: abc from char to float"));
    EXPECT_TRUE(Logged("Failed to get array's index 2 from qor_ver"));
    EXPECT_TRUE(Logged("length does not match: BADLEN"));
    EXPECT_TRUE(Logged("There's no default firmware for disk model info NOFW"));
    EXPECT_TRUE(Logged("Failed to get compatibility From Node {}"));
    EXPECT_EQ(DiskCompatibilityGet(nullptr, 600, 0, 1), DISK_COMPAT_NO_ANSWER);
    EXPECT_TRUE(Logged("Invalid argument"));

    // The running release, and the unit's own flag without the force flag.
    WriteFile("/etc.defaults/VERSION", "buildnumber=\"42218\"\nbase=\"500\"\nnano=\"0\"\n");
    EXPECT_EQ(DiskCompatibilityGetCurrent("sata1", 1), DISK_COMPAT_SUPPORT);
    WriteFile("/etc.defaults/VERSION", "buildnumber=\"42218\"\nbase=\"5x\"\nnano=\"0\"\n");
    EXPECT_EQ(DiskCompatibilityGetCurrent("sata1", 1), DISK_COMPAT_NOT_SUPPORT_IN_HOUSE);
    EXPECT_TRUE(Logged("Fail to get build number from /etc.defaults/VERSION"));
    WriteFile("/etc.defaults/VERSION", "buildnumber=\"42218\"\nnano=\"0\"\n");
    EXPECT_EQ(DiskCompatibilityGetCurrent("sata1", 1), DISK_COMPAT_NO_ANSWER);
    EXPECT_TRUE(Logged("Failed to get QOR base number"));
    EXPECT_TRUE(Logged("Fail to get qor version from /etc.defaults/VERSION"));

    WriteFile(kCapabilities, Capabilities("", "no"));
    EXPECT_EQ(InChild([] {
                  return DiskCompatibilityGet("sata1", 400, 0, 0) * 10 +
                         DiskCompatibilityGet("sata1", 400, 0, 1);
              }),
              DISK_COMPAT_NOT_USED * 10 + DISK_COMPAT_NOT_SUPPORT_IN_HOUSE);
    WriteFile(kCapabilities, Capabilities());
}

// A database is outside input: hostile model patterns neither hang nor crash the lookup, they
// are passed over; damaged files give no answer.
TEST(DiskCompatibility, HostilePatternsAndDamagedDatabases) {
    ClearDisks();
    WriteFile(kCapabilities, Capabilities());
    const std::string model = std::string(62, 'a') + "!";
    LayDisk("sata1", {"--vendor", "X", "--model", model, "--rev", "1"});
    const std::string support = "{ \"default\": " + Timeline({}, {"support"}) + " }";
    const std::string never = "{ \"default\": " + Timeline({}, {"not_support"}) + " }";
    std::string info;
    for (const char *key :
         {"(a+)+$", "(a|aa)*b", "((a*)*)*c", "(a|a?)+z$", "(x{200}){200}", "((a{50}){50}){50}",
          "(.*){1,32000}", "(.*){,32000}", "x+++++++++++++++++++++y", "(a)\\\\1", "([", "a{99999}",
          "*a", "a{1,2"}) {
        info += '"';  // appended piece by piece: GCC 12 at -O3 misreads "\"" + string
        info += key;
        info += "\": " + never + ",";
    }
    info += "\"" + std::string(300, 'a') + "\": " + never + ",";
    info += "\"AAAA\": " + support;
    WriteDb(kHostDb, info);
    EXPECT_EQ(DiskCompatibilityGet("sata1", 600, 0, 1), DISK_COMPAT_SUPPORT);
    EXPECT_TRUE(Logged("Invalid model pattern in " + std::string(kHostDb) + ": (["))
        << SyslogDump();
    EXPECT_TRUE(Logged("not used: (x{200}){200}"));

    struct Damaged {
        const char *name;
        std::string text;  // empty: no file
        const char *message;
    } damaged[] = {
        {"no file", "",
         "Compatibility database /var/lib/disk-compatibility/vs3600_host_v7.db is not exist"},
        {"not JSON", "{ \"disk_compatbility_info\": { ", "Failed to load Compatibility database"},
        {"binary", std::string("\x00\xff\xfe{\x01", 5), "Failed to load Compatibility database"},
        {"no info", "{ \"other\": {} }", "Failed to parse compatibility database"},
        {"info not an object", "{ \"disk_compatbility_info\": [1, 2] }",
         "Failed to parse compatibility database"},
        {"deep nesting", std::string(5000, '['), "Failed to load Compatibility database"},
    };
    for (const auto &d : damaged) {
        RemoveTree(kHostDb);
        if (!d.text.empty()) {
            WriteFile(kHostDb, d.text);
        }
        ClearSyslog();
        EXPECT_EQ(DiskCompatibilityGet("sata1", 600, 0, 1), DISK_COMPAT_NO_ANSWER) << d.name;
        EXPECT_TRUE(Logged(d.message)) << d.name << "\n" << SyslogDump();
    }
    // A file far larger than any database is not read at all.
    RemoveTree(kHostDb);
    int fd = open(kHostDb, O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, vexodisk::kDatabaseMaxBytes + 1), 0);
    close(fd);
    EXPECT_EQ(DiskCompatibilityGet("sata1", 600, 0, 1), DISK_COMPAT_NO_ANSWER);
}

TEST(DiskCompatibility, PatternLimits) {
    struct Case {
        std::string pattern;
        bool within;
    } cases[] = {
        {"HAT5300.*", true},
        {"^ST[0-9]+(NM|VN)", true},
        {"(a+)+$", true},  // no back-tracking matcher: harmless on 63 characters
        {"[[:alpha:]]{1,16}", true},
        {"[]{}(]{255}", true},
        {"(a{40}){40}", false},  // 1681 nodes: within the node limit, above the cost limit
        {"(a{15}){15}", true},
        {"(.{0,255}){7}Q1$", false},  // seconds and megabytes for one model name
        {"((.{0,15}){15})Q1$", false},
        {"(.{0,30}){7}Q1$", true},
        {"(a{50}){50}", false},
        {"a{256}", false},
        {"x{1,300}", false},
        {"a{300,}", false},
        {"a{,3}", true},
        {"a{,300}", false},
        {"(.{200}){,30000}", false},
        {"(.)\\1", false},
        {"a+++++++", true},
        {"a++++++++", false},
        {"2+++++++++++++++++l", false},  // every "+" doubles the compiled pattern
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {std::string(32, '(') + "a" + std::string(32, ')'), true},
        {std::string(33, '(') + "a" + std::string(33, ')'), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(vexodisk::PatternWithinLimits(c.pattern), c.within) << c.pattern;
    }
}

// What a database's patterns may cost is bounded in total: patterns above the per-pattern
// cost are refused one by one, and a model's lookup stops trying patterns once its budget is
// spent (its literal keys are still compared). Both are logged with the key.
TEST(DiskCompatibility, PatternCostIsBoundedInTotal) {
    ClearDisks();
    WriteFile(kCapabilities, Capabilities());
    LayDisk("sata1", {"--vendor", "X", "--model", "ST4000NM0035-1V4107", "--rev", "1"});
    LayDisk("sata2", {"--vendor", "X", "--model", "HAT5300-8T", "--rev", "1"});
    // distinct keys (the same key twice is one member) that match neither drive
    auto costly = [](size_t i) { return "(.{0,255}){7}Q" + std::to_string(i) + "$"; };
    auto cheap = [](size_t i) { return "(.{0,30}){7}Q" + std::to_string(i) + "$"; };
    // how many of the cheap ones one lookup's budget holds
    size_t fit = 0;
    for (unsigned long spent = 0;
         spent + vexodisk::PatternCost(cheap(fit)) <= vexodisk::kPatternLookupBudget; ++fit) {
        ASSERT_NE(vexodisk::PatternCost(cheap(fit)), 0u);
        spent += vexodisk::PatternCost(cheap(fit));
    }
    ASSERT_GT(fit, 2u);
    const std::string matching = "(.{0,30}){7}-1V4107$";  // matches sata1 only
    const std::string over = "over their budget for ST4000NM0035-1V4107, not used from ";

    struct Case {
        const char *name;
        size_t costly, cheap;  // keys of each kind, then `matching`, then literals
        std::string message;   // logged for the first drive
        int answer;            // of sata1: "not_support" through `matching`, else "support"
    } cases[] = {
        // hostile keys within the node limit, each refused on its own
        {"costly patterns", 300, 0, "too long or complex, not used: (.{0,255}){7}Q0$",
         DISK_COMPAT_NOT_SUPPORT},
        // within the budget the patterns are all tried
        {"patterns within the budget", 0, fit - 1, "", DISK_COMPAT_NOT_SUPPORT},
        // each within the limit, together beyond the budget: the rest is not tried
        {"patterns beyond the budget", 0, fit + 20, over + cheap(fit) + " on", DISK_COMPAT_SUPPORT},
        {"matching pattern just beyond the budget", 0, fit, over + matching + " on",
         DISK_COMPAT_SUPPORT},
    };
    const std::string support = "{ \"default\": " + Timeline({}, {"support"}) + " }";
    const std::string never = "{ \"default\": " + Timeline({}, {"not_support"}) + " }";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string info;
        for (size_t i = 0; i < c.costly + c.cheap; ++i) {
            info += '"';
            info += i < c.costly ? costly(i) : cheap(i);
            info += "\": " + never + ",";
        }
        info += '"';
        info += matching;
        info += "\": " + never + ", \"4000\": " + support + ", \"hat\": " + support;
        WriteDb(kHostDb, info);
        ClearSyslog();
        EXPECT_EQ(DiskCompatibilityGet("sata1", 600, 0, 1), c.answer);
        if (!c.message.empty()) {
            EXPECT_TRUE(Logged(c.message)) << SyslogDump();
        }
        EXPECT_EQ(SyslogCountSoFar(over) != 0, c.answer == DISK_COMPAT_SUPPORT) << SyslogDump();
        EXPECT_EQ(DiskCompatibilityGet("sata2", 600, 0, 1), DISK_COMPAT_SUPPORT);
        // a model's result is kept: no second round of patterns for the same model
        int lines = SyslogCountSoFar("over their budget") + SyslogCountSoFar("too long or");
        EXPECT_EQ(DiskCompatibilityGet("sata1", 600, 0, 1), c.answer);
        EXPECT_EQ(SyslogCountSoFar("over their budget") + SyslogCountSoFar("too long or"), lines);
    }
}

// A database replaced by the refresh is read again.
TEST(DiskCompatibility, ReplacedDatabaseIsReadAgain) {
    ClearDisks();
    WriteFile(kCapabilities, Capabilities());
    LayDisk("sata1", {"--vendor", "X", "--model", "M1", "--rev", "1"});
    WriteDb(kHostDb, "\"M1\": { \"default\": " + Timeline({}, {"support"}) + " }");
    EXPECT_EQ(DiskCompatibilityGet("sata1", 600, 0, 1), DISK_COMPAT_SUPPORT);
    WriteDb(kHostDb, "\"M1\": { \"default\": " + Timeline({}, {"not_support"}) + " }");
    EXPECT_EQ(DiskCompatibilityGet("sata1", 600, 0, 1), DISK_COMPAT_NOT_SUPPORT);
    // rewritten in place with another length
    WriteFile(kHostDb, "{ \"disk_compatbility_info\": { \"M1\": { \"default\": " +
                           Timeline({}, {"unverified"}) + " } } }");
    EXPECT_EQ(DiskCompatibilityGet("sata1", 600, 0, 1), DISK_COMPAT_UNVERIFIED);
}

// The database is walked for its structure and a model's value parsed when a drive asks for
// it: the answers are those of a whole parse by json-c, except that a fault inside the value
// of a model no drive asks for goes unnoticed.
TEST(DiskCompatibility, DatabaseTextAsJsonCReadsIt) {
    ClearDisks();
    MakeDirs("/var/lib/disk-compatibility");
    WriteFile(kCapabilities, Capabilities());
    LayDisk("sata1", {"--vendor", "X", "--model", "M1", "--rev", "1"});
    const std::string yes = "{ \"default\": " + Timeline({}, {"support"}) + " }";
    const std::string no = "{ \"default\": " + Timeline({}, {"not_support"}) + " }";
    const std::string head = "{ \"disk_compatbility_info\": { ";
    struct Case {
        const char *name;
        std::string text;
        int answer;
    } cases[] = {
        {"a later member replaces an earlier one",
         head + "\"M1\": " + no + ", \"M\": " + no + ", \"M1\": " + yes + " } }",
         DISK_COMPAT_SUPPORT},
        {"a later member keeps the earlier one's place",
         head + "\"M.\": " + yes + ", \"M\": " + no + ", \"M.\": " + yes + " } }",
         DISK_COMPAT_SUPPORT},
        {"an escaped key", head + "\"\\u004d1\": " + yes + " } }", DISK_COMPAT_SUPPORT},
        {"trailing comma and text after the document", head + "\"M1\": " + yes + ", } } trailing",
         DISK_COMPAT_SUPPORT},
        {"the info member last of several",
         "{ \"x\": [1, {\"y\": \"}\"}], \"disk_compatbility_info\": { \"M1\": " + yes + " } }",
         DISK_COMPAT_SUPPORT},
        {"a fault in another model's value", head + "\"M2\": { tru }, \"M1\": " + yes + " } }",
         DISK_COMPAT_SUPPORT},
        {"a fault in the model's value", head + "\"M1\": { \"default\": tru } } }",
         DISK_COMPAT_NO_ANSWER},
        {"member without a colon", head + "\"M1\" " + yes + " } }", DISK_COMPAT_NO_ANSWER},
        {"members without a comma", head + "\"M1\": " + yes + " \"M2\": 1 } }",
         DISK_COMPAT_NO_ANSWER},
        {"unterminated string", head + "\"M1\": " + yes + ", \"M2 } }", DISK_COMPAT_NO_ANSWER},
        {"mismatched brackets", head + "\"M1\": " + yes + ", \"M2\": [ } } }",
         DISK_COMPAT_NO_ANSWER},
        {"a bad escape in a key", head + "\"M\\x1\": " + yes + " } }", DISK_COMPAT_NO_ANSWER},
        {"nesting deeper than json-c takes",
         head + "\"M1\": " + yes + ", \"M2\": " + std::string(40, '[') + std::string(40, ']') +
             " } }",
         DISK_COMPAT_NO_ANSWER},
        {"empty", "  \n", DISK_COMPAT_NO_ANSWER},
    };
    for (const auto &c : cases) {
        WriteFile(kHostDb + std::string(".new"), c.text);
        ASSERT_EQ(rename((kHostDb + std::string(".new")).c_str(), kHostDb), 0);
        EXPECT_EQ(DiskCompatibilityGet("sata1", 600, 0, 1), c.answer) << c.name;
    }
}
