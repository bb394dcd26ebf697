// Key/value files: reading, checking, the atomic rewrite, trimming and the line format check.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/file_key_value.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

constexpr const char *kConf = "/etc/test.conf";

// One read of kConf. The name does more than label the case: it becomes part of the test's name,
// and the test body looks for one particular name to swap in other content.
struct GetCase {
    const char *name;
    const char *content;
    const char *key;
    int size;
    // 0 takes the first line with the key, 1 the last one that has a value; a negative number is
    // refused.
    int flags;
    // Value length plus one for the terminator on success, 0 when there is no value, -1 on an
    // error.
    int rc;
    const char *value;  // expected buffer content when rc > 0
    int code;           // expected error code when rc <= 0
};

// The size limit includes the terminator: "abcd" needs 5 bytes and fits a size of 5, while "abcde"
// needs 6 and is refused instead of being cut short. In first-match mode an empty value ends the
// search, so a later line with the same key is not used as a substitute.
const GetCase kGetCases[] = {
    {"blanks and quotes trimmed", "k  =  \"a b\"   \n", "k", 32, 0, 4, "a b", 0},
    {"empty value is absent", "k=\nother=1\n", "k", 32, 0, 0, nullptr, ERR_KEY_NOT_FOUND},
    {"blank value is absent", "k=   \t\n", "k", 32, 0, 0, nullptr, ERR_KEY_NOT_FOUND},
    {"missing key", "a=1\n", "k", 32, 0, 0, nullptr, ERR_KEY_NOT_FOUND},
    {"comment in first column", "#k=1\n;k=2\n", "#k", 32, 0, 0, nullptr, ERR_KEY_NOT_FOUND},
    {"blank before # is a key line", "  #k=1\n", "#k", 32, 0, 2, "1", 0},
    {"keys are case-sensitive", "key=1\n", "Key", 32, 0, 0, nullptr, ERR_KEY_NOT_FOUND},
    {"first match decides", "k=1\nk=2\n", "k", 32, 0, 2, "1", 0},
    {"first match without value stops", "k=\nk=2\n", "k", 32, 0, 0, nullptr, ERR_KEY_NOT_FOUND},
    {"last mode takes last value", "k=1\nk=2\nk=\n", "k", 32, 1, 2, "2", 0},
    {"value keeps inner =", "url=a=b=c\n", "url", 32, 0, 6, "a=b=c", 0},
    {"leading = skipped in key", "=k=v\n", "k", 32, 0, 2, "v", 0},
    {"CR/LF and no final line end", "a=1\r\nk=v\r\nz=last", "z", 32, 0, 5, "last", 0},
    {"CR/LF value", "a=1\r\nk=v\r\n", "k", 32, 0, 2, "v", 0},
    {"exactly fits", "k=abcd\n", "k", 5, 0, 5, "abcd", 0},
    {"one too long", "k=abcde\n", "k", 5, 0, -1, nullptr, ERR_BUFFER_TOO_SMALL},
    {"negative flags", "k=v\n", "k", 32, -1, -1, nullptr, ERR_BAD_PARAMETER},
    {"binary bytes", "\x01\xff=\x02\nk=\x80\x81\n", "k", 32, 0, 3, "\x80\x81", 0},
    {"NUL ends the line text", "(replaced)", "k", 32, 0, 3, "ab", 0},
};

class GetKeyValue : public ::testing::TestWithParam<GetCase> {};

}  // namespace

TEST_P(GetKeyValue, Reads) {
    const GetCase &c = GetParam();
    std::string content = c.content;
    if (std::string_view(c.name) == "NUL ends the line text") {
        // The table holds C strings, which would end at the NUL, so this content is set here with
        // its length of 8 bytes given explicitly.
        content.assign("k=ab\0cd\n", 8);
    }
    WriteFile(kConf, content);
    char buf[64];
    // The fill makes any write to the buffer visible, so the failure branch below can check that
    // its first byte was left alone.
    std::memset(buf, '#', sizeof buf);
    VXLIBErrSet(0, nullptr, 0);
    // c.size is what the call is told and may be smaller than buf, which is how the size limits
    // are tested without a real overrun.
    int rc = VXLIBFileGetKeyValue(kConf, c.key, buf, c.size, c.flags);
    EXPECT_EQ(rc, c.rc);
    if (rc > 0) {
        EXPECT_STREQ(buf, c.value);
    } else {
        EXPECT_EQ(VXLIBErrGet(), c.code);
        EXPECT_EQ(buf[0], '#') << "buffer must stay as it was";
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, so other characters
// become underscores. Two case names must not turn into the same text, since duplicate test names
// are rejected.
INSTANTIATE_TEST_SUITE_P(Cases, GetKeyValue, ::testing::ValuesIn(kGetCases), [](const auto &info) {
    std::string n = info.param.name;
    for (char &ch : n) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return n;
});

TEST(GetKeyValueMore, MeasureOnlyLongLinesAndBadArguments) {
    std::string longValue(100000, 'v');
    WriteFile(kConf, "x=" + std::string(70000, 'y') + "\nk=" + longValue + "\n");
    // A null buffer with size 0 asks for the space needed: 100000 characters plus the terminator.
    // The 70000-character line in front has to be passed over as one line.
    EXPECT_EQ(VXLIBFileGetKeyValue(kConf, "k", nullptr, 0, 0), 100001);
    char buf[8];
    // A null buffer together with a size above 0 is a contradiction and is refused, not treated as
    // measuring.
    EXPECT_EQ(VXLIBFileGetKeyValue(kConf, "k", nullptr, 8, 0), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBFileGetKeyValue(nullptr, "k", buf, 8, 0), -1);
    EXPECT_EQ(VXLIBFileGetKeyValue(kConf, nullptr, buf, 8, 0), -1);
    EXPECT_EQ(VXLIBFileGetKeyValue("/etc/none", "k", buf, 8, 0), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(VXLIBFileGetKeyValue("/etc", "k", buf, 8, 0), 0);  // a directory reads as empty
}

TEST(CheckKeyValue, ComparesIgnoringCase) {
    WriteFile(kConf, "a=yes\nlong=" + std::string(600, 'x') + "\nempty=\n");
    EXPECT_EQ(VXLIBFileCheckKeyValue(kConf, "a", "YES", 7), 1);
    EXPECT_EQ(VXLIBFileCheckKeyValue(kConf, "a", "no", 7), 0);
    // The last argument is the answer for a key that is missing or has no value, and it is handed
    // back as given, negative numbers included.
    EXPECT_EQ(VXLIBFileCheckKeyValue(kConf, "empty", "yes", 7), 7);
    EXPECT_EQ(VXLIBFileCheckKeyValue(kConf, "missing", "yes", -3), -3);
    // The value equals the text asked for, yet the answer is 0: a value too long to be read counts
    // as a mismatch, not as missing, so the fallback 7 is not used. The debug line checked next is
    // the trace it leaves.
    EXPECT_EQ(VXLIBFileCheckKeyValue(kConf, "long", std::string(600, 'x').c_str(), 7), 0);
    EXPECT_EQ(WaitForSyslog("VXLIBFileGetKeyValue(long) failed [0x0100 ").priority, LOG_DEBUG);
    EXPECT_EQ(VXLIBFileCheckKeyValue(kConf, "a", nullptr, 7), 0);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
}

TEST(SetKeyValue, RewritesFirstMatchAndDropsDuplicates) {
    WriteFile(kConf, "# head\n k = old \nother=1\nk=dup\n;k=comment\n");
    // With no format, the line's own text up to and including the "=" is kept and just the rest is
    // replaced, so " k = old " becomes " k =new". The later duplicate goes, while the commented
    // line stays.
    ASSERT_EQ(VXLIBFileSetKeyValue(kConf, "k", "new", nullptr), 1);
    EXPECT_EQ(ReadFile(kConf), "# head\n k =new\nother=1\n;k=comment\n");
    // An explicit format rebuilds the whole line from key and value, here to add the quotes.
    ASSERT_EQ(VXLIBFileSetKeyValue(kConf, "other", "a b", "%s=\"%s\"\n"), 1);
    EXPECT_EQ(ReadFile(kConf), "# head\n k =new\nother=\"a b\"\n;k=comment\n");
}

TEST(SetKeyValue, AppendsOnItsOwnLine) {
    // The last line has no line end, so one must be added before the new entry, or the result
    // would read "a=1b=2".
    WriteFile(kConf, "a=1");
    ASSERT_EQ(VXLIBFileSetKeyValue(kConf, "b", "2", nullptr), 1);
    EXPECT_EQ(ReadFile(kConf), "a=1\nb=2\n");
    WriteFile(kConf, "");
    ASSERT_EQ(VXLIBFileSetKeyValue(kConf, "b", "2", nullptr), 1);
    EXPECT_EQ(ReadFile(kConf), "b=2\n");
    WriteFile(kConf, "lonely\n");  // a line without "=" is a key line with no value
    ASSERT_EQ(VXLIBFileSetKeyValue(kConf, "lonely", "v", nullptr), 1);
    EXPECT_EQ(ReadFile(kConf), "lonely=v\n");
}

// The line format is applied to the key and value, never handed to printf: a format with any
// other conversion is refused and the file stays as it was.
TEST(SetKeyValue, FormatWithOtherConversionsIsRefused) {
    WriteFile(kConf, "a=1\n");
    for (const char *format : {"%s=%n%s\n", "%s=%s %d\n", "%s=%s%s\n", "%s\n", "%s=%%%s\n"}) {
        SCOPED_TRACE(format);
        // In this format "%%" stands for a literal percent sign, which leaves exactly two %s;
        // hence the value 2 is written as "%2".
        bool usable = std::string_view(format) == "%s=%%%s\n";
        EXPECT_EQ(VXLIBFileSetKeyValue(kConf, "a", "2", format), usable ? 1 : -1);
        EXPECT_EQ(ReadFile(kConf), usable ? "a=%2\n" : "a=1\n");
        if (!usable) {
            EXPECT_EQ(VXLIBErrGet(), ERR_BAD_FORMAT);
        }
    }
    // The format is checked before anything is created, so a refused call must not leave a new
    // file behind.
    EXPECT_EQ(VXLIBFileSetKeyValue("/etc/none.conf", "a", "2", "%s=%s%n\n"), -1);
    EXPECT_FALSE(FileExists("/etc/none.conf"));
}

TEST(SetKeyValue, CreatesMissingFileAndRefusesDirectory) {
    ASSERT_EQ(VXLIBFileSetKeyValue("/etc/new.conf", "k", "v", nullptr), 1);
    EXPECT_EQ(ReadFile("/etc/new.conf"), "k=v\n");
    MakeDirs("/etc/adir");
    EXPECT_EQ(VXLIBFileSetKeyValue("/etc/adir", "k", "v", nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    // A missing file is created, but missing parent folders are not.
    EXPECT_EQ(VXLIBFileSetKeyValue("/etc/no/such/dir.conf", "k", "v", nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(VXLIBFileSetKeyValue(kConf, nullptr, "v", nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
}

TEST(SetKeyValue, DanglingLinkIsNotFollowed) {
    // Creating the file through this link would make a new file at a place chosen by whoever
    // planted the link, so the call has to fail instead.
    ASSERT_EQ(symlink("/etc/planted-target", "/tmp/update.message"), 0);
    EXPECT_EQ(VXLIBFileSetKeyValue("/tmp/update.message", "extramsg", "x", nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    EXPECT_FALSE(FileExists("/etc/planted-target"));
    // a link to an existing file is replaced by the rewritten file, the target left alone
    WriteFile("/etc/real-target", "k=1\n");
    RemoveTree("/tmp/update.message");
    ASSERT_EQ(symlink("/etc/real-target", "/tmp/update.message"), 0);
    EXPECT_EQ(VXLIBFileSetKeyValue("/tmp/update.message", "k", "2", nullptr), 1);
    EXPECT_EQ(ReadFile("/etc/real-target"), "k=1\n");
    EXPECT_EQ(ReadFile("/tmp/update.message"), "k=2\n");
}

TEST(SetKeyValue, KeepsOwnerGroupAndMode) {
    WriteFile(kConf, "k=1\n", 0640);
    // The rewrite puts a new file in place of the old one, so owner, group and mode do not carry
    // over by themselves. The ids 12 and 34 differ from each other to reveal a swap.
    ASSERT_EQ(chown(kConf, 12, 34), 0);
    ASSERT_EQ(VXLIBFileSetKeyValue(kConf, "k", "2", nullptr), 1);
    struct stat st;
    ASSERT_EQ(stat(kConf, &st), 0);
    // The mask drops the file type bits and keeps the permission and special bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_uid, 12u);
    EXPECT_EQ(st.st_gid, 34u);
}

TEST(SetKeyValue, FullFileSystemLeavesFileUntouched) {
    MakeDirs("/tmp/small");
    // With 4 KiB pages the mount holds four. The 6005-byte configuration file and the 6000-byte
    // filler take two each, so no space is left for the rewritten copy.
    ASSERT_EQ(mount("tmpfs", "/tmp/small", "tmpfs", 0, "size=16k"), 0);
    std::string original = "k=1\n" + std::string(6000, '#') + "\n";
    WriteFile("/tmp/small/f.conf", original);
    WriteFile("/tmp/small/filler", std::string(6000, 'x'));
    EXPECT_EQ(VXLIBFileSetKeyValue("/tmp/small/f.conf", "k", "2", nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_WRITE_FAILED);
    EXPECT_EQ(ReadFile("/tmp/small/f.conf"), original);
    RunResult ls = RunProgram({"/bin/ls", "/tmp/small"});
    // ls sorts its output, so an exact comparison works and any extra name, such as an unfinished
    // copy, makes it fail.
    EXPECT_EQ(ls.out, "f.conf\nfiller\n") << "temporary file left behind";
}

TEST(SetKeyValue, ReadOnlyLocationLeavesFileUntouched) {
    MakeDirs("/tmp/ro");
    WriteFile("/tmp/ro/f.conf", "k=1\n");
    ASSERT_EQ(mount("/tmp/ro", "/tmp/ro", nullptr, MS_BIND, nullptr), 0);
    // The first bind mount ignores the read-only flag, so a second call has to remount it. The
    // file is written before both, while the folder is still writable.
    ASSERT_EQ(mount(nullptr, "/tmp/ro", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(VXLIBFileSetKeyValue("/tmp/ro/f.conf", "k", "2", nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(ReadFile("/tmp/ro/f.conf"), "k=1\n");
}

TEST(LineKeyMatch, Cases) {
    // A # or ; marks a comment in the first column only, which is why " #k=v" matches the key "#k"
    // and "#k=v" does not. Blanks and quotes around the key are ignored, as are leading "=" signs,
    // and a line without "=" is a key as a whole.
    struct Case {
        const char *line;
        const char *key;
        int match;
    } cases[] = {
        {"k=v\n", "k", 1}, {"  k  = v", "k", 1}, {"\"k\"=v", "k", 1}, {"#k=v", "#k", 0},
        {";k=v", ";k", 0}, {" #k=v", "#k", 1},   {"=k=v", "k", 1},    {"kk=v", "k", 0},
        {"k\n", "k", 1},   {"===", "", 0},
    };
    for (const auto &c : cases) {
        // The function takes a pointer to writable text, so each literal is copied first.
        std::string copy = c.line;
        EXPECT_EQ(VXLIBFileLineKeyMatch(copy.data(), c.key), c.match) << c.line;
    }
    EXPECT_EQ(VXLIBFileLineKeyMatch(nullptr, "k"), 0);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
}

TEST(TrimSpace, Cases) {
    // Outer blanks go first, then one pair of quotes; blanks inside the quotes stay, and of two
    // nested pairs the inner one is kept. A single quote is not a pair and remains. The vertical
    // tab does not count as a blank.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"  a b \t\r\n", "a b"}, {"\"\"", ""},  {"\"", "\""},           {"\"a\"b\"", "a\"b"},
        {" \" in \" ", " in "},  {" \t\n", ""}, {"\"\"x\"\"", "\"x\""}, {"\v x", "\v x"},
    };
    for (const auto &c : cases) {
        std::string s = c.in;
        // A null second argument trims in place, and the return value is the new length without
        // the terminator.
        EXPECT_EQ(VXLIBStrTrimSpace(s.data(), nullptr), static_cast<int>(strlen(c.out))) << c.in;
        EXPECT_STREQ(s.c_str(), c.out);
        char out[32];
        std::string again = c.in;
        VXLIBStrTrimSpace(again.data(), out);
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(again, c.in) << "input must stay when writing elsewhere";
    }
    char s[] = "  x  ";
    // An output that starts inside the input is refused, since the two would overlap. Passing the
    // very same pointer is allowed and means trimming in place.
    EXPECT_EQ(VXLIBStrTrimSpace(s, s + 2), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBStrTrimSpace(s, s), 1);
    EXPECT_EQ(VXLIBStrTrimSpace(nullptr, nullptr), -1);
}

TEST(CheckFormat, Cases) {
    // No format at all is valid; the setter tests above pass null to get the default line.
    EXPECT_EQ(VXLIBFileCheckFormat(nullptr), 1);
    EXPECT_EQ(VXLIBFileCheckFormat("%s=%s\n"), 1);
    EXPECT_EQ(VXLIBFileCheckFormat("%s=\"%s\"\n"), 1);
    // The rejected ones lack the "=", lack the line end, have the "=" before both conversions,
    // have just one conversion, or are empty.
    for (const char *bad : {"%s:%s\n", "%s=%s", "=%s%s\n", "%s=\n", ""}) {
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(VXLIBFileCheckFormat(bad), 0) << bad;
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_FORMAT);
    }
}

TEST(FileExistAndTouch, Cases) {
    EXPECT_EQ(VXLIBFileExist(nullptr), 0);
    // A directory does not count as an existing file here, while a link to a regular file does.
    EXPECT_EQ(VXLIBFileExist("/tmp"), 0);
    EXPECT_EQ(VXLIBFileExist("/tmp/none"), 0);
    WriteFile("/tmp/f", "keep");
    ASSERT_EQ(symlink("/tmp/f", "/tmp/link"), 0);
    EXPECT_EQ(VXLIBFileExist("/tmp/link"), 1);

    struct stat before, after;
    ASSERT_EQ(stat("/tmp/f", &before), 0);
    // The pause lets the file system clock move on, so that a changed timestamp would show up.
    usleep(20000);
    EXPECT_EQ(VXLIBFileTouch("/tmp/f"), 0);
    ASSERT_EQ(stat("/tmp/f", &after), 0);
    EXPECT_EQ(ReadFile("/tmp/f"), "keep");
    // Unlike the shell command, touching an existing file leaves its modification time as well as
    // its content alone.
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    EXPECT_EQ(VXLIBFileTouch("/tmp/new"), 0);
    EXPECT_TRUE(FileExists("/tmp/new"));
    // The parent folder is missing, so the file cannot be created, and the log must carry the
    // system's reason.
    EXPECT_EQ(VXLIBFileTouch("/tmp/no/dir/x"), -1);
    EXPECT_TRUE(
        WaitForSyslog("file exist: /tmp/no/dir/x, errno=No such file or directory").priority >= 0);
    EXPECT_EQ(VXLIBFileTouch(nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_NE(WaitForSyslog("Bad parameters").priority, -1);
}
