// Section files: header rules, listing, reading, adding and replacing sections, and failed
// rewrites that must leave the file as it was.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/file_section.h"
#include "core/sz_hash.h"
#include "core/sz_list.h"
#include "tests/support/sandbox.h"

using namespace vexotest;
using namespace std::string_literals;

namespace vexotest {
// Runs the section-file calls on real files and compares the return value, the stored error code
// and the bytes left on disk. Hash and List own the C containers which the calls fill or read, and
// their Items copies turn them into plain C++ values for comparison. The reading tests share
// kSectionFile, while the failed-rewrite tests share kDir, kPath and kOriginal and end in
// ExpectUntouched. Two states outlive a call: the stored error code, which some tests clear first,
// and this variable, which makes write(2) fail with its value as errno on descriptors above 2
// until it is 0 again.
extern int gFailWritesWith;  // file_section_test_fault.cpp
}

namespace {

constexpr const char *kFile = "/etc/sections.conf";

// Owns one hash table for the length of a scope. Pass it on as hash.h or &hash.h and do not copy
// the object, because both copies would free the same table.
struct Hash {
    VXLIBSzHash *h;
    Hash(std::initializer_list<std::pair<const char *, const char *>> pairs = {})
        : h(VXLIBSzHashAlloc(0)) {
        for (const auto &p : pairs) {
            // The table goes in by address, so the call can put another pointer into h; read h
            // afresh after each insertion instead of keeping an older value.
            EXPECT_GE(VXLIBSzHashSetValue(&h, p.first, p.second), 0);
        }
    }
    ~Hash() { VXLIBSzHashFree(h); }
    // Walks the slots and skips those with a null key, which are unused. The std::map sorts by
    // key, so comparisons do not depend on the slot an entry landed in.
    std::map<std::string, std::string> Items() const {
        std::map<std::string, std::string> m;
        for (int i = 0; i < h->slotCount; ++i) {
            if (h->slots[i].key != nullptr) {
                m[h->slots[i].key] = h->slots[i].value;
            }
        }
        return m;
    }
};

// Owns one string list for a scope, under the same no-copy rule as Hash. Items keeps the list's
// order, since the tests check order as well as content.
struct List {
    VXLIBSzList *l = VXLIBSzListAlloc(0);
    ~List() { VXLIBSzListFree(l); }
    std::vector<std::string> Items() const {
        std::vector<std::string> v;
        for (int i = 0; i < l->count; ++i) {
            v.push_back(VXLIBSzListGet(l, i));
        }
        return v;
    }
};

// Uses -A so that names starting with a dot show up too; a leftover file cannot hide from the
// tests that compare the listing.
std::string Listing(const std::string &dir) {
    return RunProgram({"/bin/ls", "-A", dir}).out;
}

}  // namespace

TEST(SectionHeader, Rules) {
    struct Case {
        std::string line;
        const char *section;
        int match;
        const char *name;  // null: not a header
    };
    // The closing bracket is the last one on the line, and only white space may follow it: "[a]b]"
    // is named "a]b", but "[a] x" is no header. Blanks inside the brackets belong to the name, so
    // "[ a ]" does not match "a". Matching is by exact bytes, including letter case and bytes that
    // are not valid UTF-8.
    const Case cases[] = {
        {"[a]", "a", 1, "a"},
        {"[a]  \t\r\n", "a", 1, "a"},
        {"[a]\v\f", "a", 1, "a"},
        {"[a] x", "a", 0, nullptr},
        {" [a]", "a", 0, nullptr},
        {"[a b]", "a b", 1, "a b"},
        {"[ a ]", "a", 0, " a "},
        {"[a]b]", "a]b", 1, "a]b"},
        {"[a]b]", "a", 0, "a]b"},
        {"[A]", "a", 0, "A"},
        {"[]", "", 1, ""},
        {"[a", "a", 0, nullptr},
        {"a]", "a", 0, nullptr},
        {"", "", 0, nullptr},
        {std::string("[a]\0 x", 6), "a", 1, "a"},  // the line ends at its NUL
        {"[\xc3\xa9\xff]", "\xc3\xa9\xff", 1, "\xc3\xa9\xff"},
    };
    for (const Case &c : cases) {
        // Taken from the std::string, so the case with an embedded NUL hands over all 6 bytes and
        // the function itself has to stop at the NUL.
        int len = static_cast<int>(c.line.size());
        EXPECT_EQ(VXLIBFileMatchSection(c.line.data(), len, c.section), c.match) << c.line;
        EXPECT_EQ(VXLIBFileIsSectionLine(c.line.data(), len), c.name != nullptr) << c.line;
        // The preset text shows that a refused line leaves the caller's buffer untouched.
        char buf[16] = "unchanged";
        EXPECT_EQ(VXLIBFileSectionName(c.line.data(), len, buf, sizeof buf), c.name != nullptr);
        EXPECT_STREQ(buf, c.name != nullptr ? c.name : "unchanged") << c.line;
    }
    // Only `length` bytes count.
    EXPECT_EQ(VXLIBFileMatchSection("[a]xyz", 3, "a"), 1);
    // Two bytes cover only "[a", so the closing bracket just past the length must not be seen.
    EXPECT_EQ(VXLIBFileIsSectionLine("[a]xyz", 2), 0);
    // The name must be shorter than the buffer.
    char buf[4];
    // Four name bytes and the NUL need 5 bytes, one more than given; "[abc]" needs exactly 4 and
    // fits.
    EXPECT_EQ(VXLIBFileSectionName("[abcd]", 6, buf, 4), 0);
    EXPECT_EQ(VXLIBFileSectionName("[abc]", 5, buf, 4), 1);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(VXLIBFileSectionName("[abc]", 5, buf, -1), 0);
    EXPECT_EQ(VXLIBFileSectionName("[abc]", 5, nullptr, 4), 0);
    // Bad arguments.
    EXPECT_EQ(VXLIBFileMatchSection(nullptr, 3, "a"), -1);
    // Bad arguments give -1 only from the matching call. The other two answer 0, the same as for a
    // line that is no header.
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBFileMatchSection("[a]", 3, nullptr), -1);
    EXPECT_EQ(VXLIBFileMatchSection("[a]", -1, "a"), -1);
    EXPECT_EQ(VXLIBFileIsSectionLine(nullptr, 3), 0);
    EXPECT_EQ(VXLIBFileIsSectionLine("[a]", -3), 0);
    EXPECT_EQ(VXLIBFileSectionName(nullptr, 3, buf, 4), 0);
}

TEST(EnumSection, ListsHeadersInFileOrder) {
    WriteFile(kFile,
              "top=1\n[one]\na=1\n[two] \r\n[three] junk\n[fo ur]\n  [indented]\n"
              "[one]\nb=2\n[last]");
    List list;
    ASSERT_GE(VXLIBSzListPush(&list.l, "earlier"), 0);
    // The result is the length of the whole list, not the number added: "earlier" plus five
    // headers makes 6. The repeated "one" is listed twice, and "last" counts although the file
    // ends without a line end.
    EXPECT_EQ(VXLIBFileEnumSection(kFile, &list.l), 6);
    EXPECT_EQ(list.Items(),
              (std::vector<std::string>{"earlier", "one", "two", "fo ur", "one", "last"}));
}

TEST(EnumSection, LongHeaderAndErrors) {
    List list;
    // 1023 bytes with the line end are fine, 1024 are not.
    WriteFile(kFile, "[" + std::string(1020, 'x') + "]\n");
    // One bracket, 1020 letters, one bracket and the line end make 1023 bytes. The next file has
    // one letter more and fails.
    EXPECT_EQ(VXLIBFileEnumSection(kFile, &list.l), 1);
    WriteFile(kFile, "[" + std::string(1021, 'x') + "]\n");
    EXPECT_EQ(VXLIBFileEnumSection(kFile, &list.l), -1);
    // Long lines that are no headers do not matter.
    WriteFile(kFile, "k=" + std::string(5000, 'v') + "\n[s]\n");
    // The list held 1 entry before the failed call and holds 2 now, so that failure added nothing.
    EXPECT_EQ(VXLIBFileEnumSection(kFile, &list.l), 2);

    EXPECT_EQ(VXLIBFileEnumSection("/etc/missing.conf", &list.l), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(VXLIBFileEnumSection(nullptr, &list.l), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBFileEnumSection(kFile, nullptr), -1);
    // A valid address that holds a null list is refused just like a null address.
    VXLIBSzList *none = nullptr;
    EXPECT_EQ(VXLIBFileEnumSection(kFile, &none), -1);
}

namespace {

// Covers the parsing rules in one file: section s has a repeated key, a quoted value with CR/LF, a
// line without an equals sign and one with an empty key. The line with text after its bracket is
// no header yet still ends the section, which puts "after" outside. A second [s], the empty [e]
// and a last line without a line end complete it. Several tests depend on these details, so adding
// a key to s changes their expected counts.
const char kSectionFile[] =
    "a=outside\n"
    "[s]\n"
    "k1 = v1 \n"
    "k2=\"quoted value\"\r\n"
    "#c=comment line\n"
    "noequals\n"
    " = emptykey\n"
    "k1=again\n"
    "empty=\n"
    "bin=\x01\xff\n"
    "[not a header, still the end] x\n"
    "after=1\n"
    "[s]\n"
    "second=1\n"
    "[e]\n"
    "[t]\r\n"
    "t1=1";

}  // namespace

TEST(GetSection, ReadsTheFirstMatchingSection) {
    WriteFile(kFile, kSectionFile);
    Hash hash;
    // Section s has eight lines. Two do not split into key and value and one repeats k1, which
    // leaves 5 entries; the later k1 wins. "second" is missing because only the first [s] is read.
    EXPECT_EQ(VXLIBFileGetSection(kFile, "s", &hash.h), 5);
    EXPECT_EQ(hash.Items(), (std::map<std::string, std::string>{{"k1", "again"},
                                                                {"k2", "quoted value"},
                                                                {"#c", "comment line"},
                                                                {"empty", ""},
                                                                {"bin", "\x01\xff"}}));
    // Lines that do not split leave their error behind.
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);

    Hash t({{"before", "1"}});
    // The count covers what the table held before: "before" plus t1 gives 2.
    EXPECT_EQ(VXLIBFileGetSection(kFile, "t", &t.h), 2);
    EXPECT_EQ(t.Items(), (std::map<std::string, std::string>{{"before", "1"}, {"t1", "1"}}));
    // Absent or empty sections leave the count as it was.
    EXPECT_EQ(VXLIBFileGetSection(kFile, "missing", &t.h), 2);
    EXPECT_EQ(VXLIBFileGetSection(kFile, "e", &t.h), 2);
    EXPECT_EQ(VXLIBFileGetSection(kFile, "S", &t.h), 2);
}

TEST(GetSection, Errors) {
    Hash hash;
    VXLIBSzHash *none = nullptr;
    EXPECT_EQ(VXLIBFileGetSection("/etc/missing.conf", "s", &hash.h), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    for (int i = 0; i < 4; ++i) {
        // Clears the code left by the previous round; otherwise a call that set no error would
        // still pass the check below.
        VXLIBErrSet(0, nullptr, 0);
        int rc = i == 0   ? VXLIBFileGetSection(nullptr, "s", &hash.h)
                 : i == 1 ? VXLIBFileGetSection(kFile, nullptr, &hash.h)
                 : i == 2 ? VXLIBFileGetSection(kFile, "s", nullptr)
                          : VXLIBFileGetSection(kFile, "s", &none);
        EXPECT_EQ(rc, -1) << i;
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER) << i;
    }
}

TEST(GetSectionValue, Results) {
    WriteFile(kFile, kSectionFile);
    char buf[64];
    EXPECT_EQ(VXLIBFileGetSectionValue(kFile, "s", "k2", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "quoted value");
    // Truncation is not an error. Size 6 leaves room for five characters and the NUL, so "quoted
    // value" becomes "quote"; size 1 leaves room for the NUL alone.
    EXPECT_EQ(VXLIBFileGetSectionValue(kFile, "s", "k2", buf, 6), 0);
    EXPECT_STREQ(buf, "quote");
    EXPECT_EQ(VXLIBFileGetSectionValue(kFile, "t", "t1", buf, 1), 0);
    EXPECT_STREQ(buf, "");

    struct Case {
        const char *section;
        const char *key;
        int code;
    } cases[] = {
        {"missing", "k1", ERR_SECTION_NOT_FOUND},
        {"e", "k1", ERR_SECTION_NOT_FOUND},
        {"s", "after", ERR_KEY_NOT_FOUND},
    };
    // An empty section reports the same code as a missing one. The key "after" is not found
    // because the line with text behind its bracket has already ended section s.
    for (const Case &c : cases) {
        EXPECT_EQ(VXLIBFileGetSectionValue(kFile, c.section, c.key, buf, sizeof buf), -1);
        EXPECT_EQ(VXLIBErrGet(), c.code) << c.section << " " << c.key;
    }
    EXPECT_EQ(VXLIBFileGetSectionValue("/etc/missing.conf", "s", "k1", buf, sizeof buf), -1);
    // A missing file is reported as a missing section here, whereas VXLIBFileGetSection reports
    // ERR_OPEN_FAILED for it.
    EXPECT_EQ(VXLIBErrGet(), ERR_SECTION_NOT_FOUND);

    EXPECT_EQ(VXLIBFileGetSectionValue(nullptr, "s", "k1", buf, sizeof buf), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBFileGetSectionValue(kFile, "s", "k1", buf, 0), -1);
    EXPECT_EQ(VXLIBFileGetSectionValue(kFile, "s", "k1", nullptr, 5), -1);
    // The log text is matched letter by letter, spelling included. It quotes the failed condition
    // and its value, so rewording a check in the library means changing these strings too.
    EXPECT_EQ(WaitForSyslog("Invaild Argument (NULL != path)=[0]").priority, LOG_ERR)
        << SyslogDump();
    EXPECT_NE(WaitForSyslog("Invaild Argument (0 < size)=[0]").priority, -1);
    EXPECT_NE(WaitForSyslog("Invaild Argument (NULL != buf)=[0]").priority, -1);
}

// A line end goes in front of the header unless the file already ends with one. Thus "x=1" becomes
// "x=1\n[new]", "x=1\n" gains no empty line, and an empty or missing file starts with one. Added
// lines end in a bare LF even in a CR/LF file.
TEST(AddSection, AppendsOnALineOfItsOwn) {
    struct Case {
        const char *name;
        const char *before;  // null: no file
        const char *after;
    } cases[] = {
        {"missing file", nullptr, "\n[new]\na=1\nabcd=2\n"},
        {"empty file", "", "\n[new]\na=1\nabcd=2\n"},
        {"final line end", "x=1\n", "x=1\n[new]\na=1\nabcd=2\n"},
        {"no final line end", "x=1", "x=1\n[new]\na=1\nabcd=2\n"},
        {"CR/LF file", "[x]\r\nx=1\r\n", "[x]\r\nx=1\r\n[new]\na=1\nabcd=2\n"},
        {"other header with text after ]", "[new] x\n", "[new] x\n[new]\na=1\nabcd=2\n"},
    };
    for (const Case &c : cases) {
        // Removes the previous case's file, so that the case without one really starts from
        // nothing. The result is ignored since there may be no file yet.
        unlink(kFile);
        if (c.before != nullptr) {
            WriteFile(kFile, c.before);
        }
        // Slot order: "a" is slot 4, "abcd" slot 13, whatever the order of insertion.
        Hash hash({{"abcd", "2"}, {"a", "1"}});
        EXPECT_EQ(VXLIBFileAddSection(kFile, "new", hash.h, nullptr), 1) << c.name;
        EXPECT_EQ(ReadFile(kFile), c.after) << c.name;
    }
}

TEST(AddSection, ExistingSectionAndFormats) {
    const std::string original = "[x]\nx=1\n[new]  \r\nold=1\n";
    WriteFile(kFile, original);
    Hash hash({{"k", "v w"}});
    // The header in the file has trailing blanks and a CR but still counts as [new], so the call
    // returns 0 and writes nothing.
    EXPECT_EQ(VXLIBFileAddSection(kFile, "new", hash.h, nullptr), 0);
    EXPECT_EQ(ReadFile(kFile), original);

    EXPECT_EQ(VXLIBFileAddSection(kFile, "q", hash.h, "%s=\"%s\"\n"), 1);
    EXPECT_EQ(ReadFile(kFile), original + "[q]\nk=\"v w\"\n");

    // Refused before anything is written, and a missing file is not created.
    unlink(kFile);
    // In turn: no equals sign between the two %s, a third conversion, a %n, and a lone % at the
    // end. Each would produce lines that do not read back or make printf use arguments that were
    // not passed.
    for (const char *format : {"%s:%s\n", "%s=%s%d\n", "%s=%n%s\n", "%s=%s\n%"}) {
        EXPECT_EQ(VXLIBFileAddSection(kFile, "q", hash.h, format), -1) << format;
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    }
    // Written out, this value would span two lines, and the second would read back as an entry
    // "end" of its own. A line end in the section name is refused for the same reason.
    Hash broken({{"k", "line\nend=injected"}});
    EXPECT_EQ(VXLIBFileAddSection(kFile, "q", broken.h, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBFileAddSection(kFile, "a\nb", hash.h, nullptr), -1);
    EXPECT_FALSE(FileExists(kFile));

    EXPECT_EQ(VXLIBFileAddSection(nullptr, "q", hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBFileAddSection(kFile, nullptr, hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBFileAddSection(kFile, "q", nullptr, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    MakeDirs("/etc/adir");
    EXPECT_EQ(VXLIBFileAddSection("/etc/adir", "q", hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
}

TEST(AddSection, FullFileSystemLeavesFileAsItWas) {
    MakeDirs("/tmp/small");
    ASSERT_EQ(mount("tmpfs", "/tmp/small", "tmpfs", 0, "size=64k"), 0);
    const std::string original = "[x]\nx=1";
    WriteFile("/tmp/small/f.conf", original);
    // The filler takes 52 of the 64 KiB, so at most 12 KiB are left for a value of 20000 bytes.
    // Whatever was appended before the write failed has to be gone again, including the line end
    // needed after "x=1".
    WriteFile("/tmp/small/filler", std::string(52 * 1024, 'x'));
    Hash hash({{"k", std::string(20000, 'v').c_str()}});
    EXPECT_EQ(VXLIBFileAddSection("/tmp/small/f.conf", "new", hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_WRITE_FAILED);
    EXPECT_EQ(ReadFile("/tmp/small/f.conf"), original);
}

// New entries go right below each matching header, old entries are dropped, and comment lines stay
// behind the new ones. In the first case both [s] sections receive k=v while [t] between them
// keeps its line. Rewritten lines end in LF; the others keep their bytes, CR and NUL included.
// Without a match the result is 0 and the file gains not even a final line end.
TEST(SetSection, ReplacesEveryMatchingSection) {
    struct Case {
        const char *name;
        // A std::string rather than a char pointer, because one case has a NUL in the middle and
        // would otherwise be cut at "pre".
        std::string before;
        const char *section;
        const char *newName;
        int rc;
        std::string after;
    };
    const Case cases[] = {
        {"duplicates and comments",
         "x=0\n[s]\nold=1\n# note\n;semi\nold2=2\n[t]\nt=1\n[s]\nold3=3\n", "s", nullptr, 1,
         "x=0\n[s]\nk=v\n# note\n;semi\n[t]\nt=1\n[s]\nk=v\n"},
        {"new name", "[s]\na=1\n[t]\n", "s", "u", 1, "[u]\nk=v\n[t]\n"},
        {"CR/LF and no final line end", "[t]\r\nt=1\r\n[s] \r\nold=1", "s", nullptr, 1,
         "[t]\r\nt=1\r\n[s]\nk=v\n"},
        {"text after ] is another header", "[s] x\na=1\n", "s", nullptr, 0, "[s] x\na=1\n"},
        {"absent", "[t]\nt=1", "s", nullptr, 0, "[t]\nt=1"},
        {"bytes kept", "pre\0bin\xff\n[s]\na=1\n[t]\n"s, "s", nullptr, 1,
         "pre\0bin\xff\n[s]\nk=v\n[t]\n"s},
    };
    for (const Case &c : cases) {
        WriteFile(kFile, c.before);
        Hash hash({{"k", "v"}});
        // Makes sure that ERR_KEY_NOT_FOUND, checked below for result 0, comes from this call and
        // not from an earlier case.
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(VXLIBFileSetSection(kFile, c.section, c.newName, hash.h, nullptr), c.rc)
            << c.name;
        EXPECT_EQ(ReadFile(kFile), c.after) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(VXLIBErrGet(), ERR_KEY_NOT_FOUND) << c.name;
        }
    }
    // A temporary file would carry the target's name plus a dot and a suffix. The target's own
    // line in the listing has no dot after "conf" and does not match.
    EXPECT_EQ(Listing("/etc").find("sections.conf."), std::string::npos) << Listing("/etc");
}

TEST(SetSection, KeepsOwnerGroupAndMode) {
    WriteFile(kFile, "[s]\na=1\n", 0640);
    ASSERT_EQ(chown(kFile, 1234, 5678), 0);
    // The mode comes after the owner because chown may clear the set-group-ID bit. The rewrite
    // puts a new file at the name, so owner, group and all mode bits have to be carried over
    // explicitly.
    ASSERT_EQ(chmod(kFile, 02640), 0);
    Hash hash({{"k", "v"}});
    EXPECT_EQ(VXLIBFileSetSection(kFile, "s", nullptr, hash.h, "%s=\"%s\"\n"), 1);
    EXPECT_EQ(ReadFile(kFile), "[s]\nk=\"v\"\n");
    struct stat st;
    ASSERT_EQ(stat(kFile, &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 02640u);
}

TEST(ModifySection, DeleteModeKeepsComments) {
    WriteFile(kFile, "[s]\na=1\n#c\n[t]\nb=2\n[s]\n");
    // With mode 0 both [s] headers and a=1 go, and "#c" stays where it was, now ahead of [t]. No
    // entries are written, so the null table and the unusable format are no error.
    EXPECT_EQ(VXLIBFileModifySection(kFile, "s", nullptr, nullptr, 0, "not checked"), 1);
    EXPECT_EQ(ReadFile(kFile), "#c\n[t]\nb=2\n");
}

TEST(SetSection, Errors) {
    Hash hash({{"k", "v"}});
    EXPECT_EQ(VXLIBFileSetSection("/etc/missing.conf", "s", nullptr, hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    // An empty path counts as a file that cannot be opened, while a null path is a bad parameter.
    // Unlike adding, replacing does not create a missing file.
    EXPECT_EQ(VXLIBFileSetSection("", "s", nullptr, hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(VXLIBFileAddSection("", "s", hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    EXPECT_FALSE(FileExists("/etc/missing.conf"));
    MakeDirs("/etc/adir");
    EXPECT_EQ(VXLIBFileSetSection("/etc/adir", "s", nullptr, hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    WriteFile(kFile, "[s]\na=1\n");
    EXPECT_EQ(VXLIBFileSetSection(kFile, "s", nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBFileSetSection(kFile, nullptr, nullptr, hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBFileSetSection(nullptr, "s", nullptr, hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBFileSetSection(kFile, "s", nullptr, hash.h, "%s %s\n"), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBFileSetSection(kFile, "s", "new\nname", hash.h, nullptr), -1);
    // One check for the refused calls since the file was written: none of them may have changed
    // it.
    EXPECT_EQ(ReadFile(kFile), "[s]\na=1\n");
}

namespace {

// A section file in a directory of its own, to see that a failed rewrite leaves nothing behind.
const std::string kDir = "/tmp/rw";
// Must stay below kDir, since objects in one source file are initialised in the order they are
// defined.
const std::string kPath = kDir + "/f.conf";
// Contains a section s on purpose: without a match the call would return 0 before reaching the
// failure under test.
const std::string kOriginal = "top=1\n[s]\nold=1\n[t]\nt=1\n";

// Compares the complete listing, so a leftover under whatever name fails, not just one with an
// expected suffix.
void ExpectUntouched() {
    EXPECT_EQ(ReadFile(kPath), kOriginal);
    EXPECT_EQ(Listing(kDir), "f.conf\n") << "temporary file left behind";
}

}  // namespace

TEST(SetSection, FullFileSystemLeavesFileAsItWas) {
    MakeDirs(kDir);
    ASSERT_EQ(mount("tmpfs", kDir.c_str(), "tmpfs", 0, "size=64k"), 0);
    WriteFile(kPath, kOriginal);
    // 70000 bytes exceed the 65536 of the whole file system, so no filler is needed for the write
    // to fail.
    Hash hash({{"k", std::string(70000, 'v').c_str()}});
    EXPECT_EQ(VXLIBFileSetSection(kPath.c_str(), "s", nullptr, hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_WRITE_FAILED);
    ExpectUntouched();
}

TEST(SetSection, QuotaExceededIsReportedAsSuch) {
    MakeDirs(kDir);
    WriteFile(kPath, kOriginal);
    Hash hash({{"k", "v"}});
    gFailWritesWith = EDQUOT;
    int rc = VXLIBFileSetSection(kPath.c_str(), "s", nullptr, hash.h, nullptr);
    // Disarmed before the first check, because the helpers may write to descriptors above 2
    // themselves. For the same reason it is armed only after the file has been set up.
    gFailWritesWith = 0;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_QUOTA_EXCEEDED);
    ExpectUntouched();
}

TEST(SetSection, ReadOnlyLocationLeavesFileAsItWas) {
    MakeDirs(kDir);
    WriteFile(kPath, kOriginal);
    // Binding the directory onto itself makes it a mount point of its own. Read-only takes a
    // second call, as the kernel ignores that flag while creating a bind mount. The target stays
    // readable; it is the new file beside it that cannot be created.
    ASSERT_EQ(mount(kDir.c_str(), kDir.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, kDir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    Hash hash({{"k", "v"}});
    EXPECT_EQ(VXLIBFileSetSection(kPath.c_str(), "s", nullptr, hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_OPEN_FAILED);
    ExpectUntouched();
}

TEST(SetSection, FailedRenameLeavesFileAsItWas) {
    // A file mounted over the target cannot be renamed over.
    MakeDirs(kDir);
    // A bind mount of a file needs an existing file to sit on. From then on kPath shows the
    // content of /tmp/over.conf, which is what ExpectUntouched reads.
    WriteFile(kPath, "");
    WriteFile("/tmp/over.conf", kOriginal);
    ASSERT_EQ(mount("/tmp/over.conf", kPath.c_str(), nullptr, MS_BIND, nullptr), 0);
    Hash hash({{"k", "v"}});
    EXPECT_EQ(VXLIBFileSetSection(kPath.c_str(), "s", nullptr, hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_RENAME_FAILED);
    ExpectUntouched();
}

TEST(SzHashToFile, WritesHeaderAndEntries) {
    Hash hash({{"abcd", "2"}, {"a", "1"}});
    FILE *fp = std::fopen("/tmp/out", "w");
    ASSERT_NE(fp, nullptr);
    // A null section leaves out the header, a null table leaves out the entries, and with both
    // null nothing is written and the result is still 0. The refused format writes no header
    // either, as the expected text ends with "[only header]".
    EXPECT_EQ(VXLIBSzHashToFile(fp, "s", hash.h, nullptr), 0);
    EXPECT_EQ(VXLIBSzHashToFile(fp, nullptr, hash.h, "%s = \"%s\" 100%%\n"), 0);
    EXPECT_EQ(VXLIBSzHashToFile(fp, "only header", nullptr, nullptr), 0);
    EXPECT_EQ(VXLIBSzHashToFile(fp, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(VXLIBSzHashToFile(fp, "s", hash.h, "%s:%s\n"), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    std::fclose(fp);
    EXPECT_EQ(ReadFile("/tmp/out"),
              "[s]\na=1\nabcd=2\na = \"1\" 100%\nabcd = \"2\" 100%\n[only header]\n");

    EXPECT_EQ(VXLIBSzHashToFile(nullptr, "s", hash.h, nullptr), -1);
    fp = std::fopen("/dev/full", "w");
    ASSERT_NE(fp, nullptr);
    // Without a buffer the device's error shows up inside the call; with one it could stay hidden
    // until fclose.
    std::setvbuf(fp, nullptr, _IONBF, 0);
    EXPECT_EQ(VXLIBSzHashToFile(fp, "s", hash.h, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_WRITE_FAILED);
    std::fclose(fp);
}
