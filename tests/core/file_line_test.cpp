// Reading a file into a string list, and the text/pattern match.
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/file_line.h"
#include "core/sz_list.h"
#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

// Checks how a file is cut into list items and how one line of text is matched against a pattern.
// The reading tests write a file, let VXLIBFileReadLines append to a list, and compare through
// Items, which copies the entries into standard strings. The matching tests need no file: they run
// tables of text, pattern and flags. Failure cases reset the library's error code before each
// call, so the code read afterwards belongs to that call.
std::vector<std::string> Items(const VXLIBSzList *list) {
    std::vector<std::string> v;
    for (int i = 0; i < list->count; ++i) {
        v.emplace_back(VXLIBSzListGet(list, i));
    }
    return v;
}

}  // namespace

TEST(FileReadLines, SplitsIntoLinesThatKeepTheirLineEnd) {
    // Cut at 1023 bytes this gives 1023 + 1023 + 454 = 2500, and the line end joins the last
    // piece. An item without "\n" is thus either a piece of a long line or an unterminated last
    // line.
    const std::string longLine(2500, 'x');
    const struct {
        const char *name;
        std::string content;
        std::vector<std::string> items;
    } cases[] = {
        {"plain", "a=1\nb=2\n", {"a=1\n", "b=2\n"}},
        {"no final line end", "a=1\nlast", {"a=1\n", "last"}},
        {"empty lines and CR", "\n\r\n\n", {"\n", "\r\n", "\n"}},
        {"empty file", "", {}},
        {"1023 bytes fit one item", std::string(1022, 'y') + "\n", {std::string(1022, 'y') + "\n"}},
        {"long line in 1023-byte pieces",
         longLine + "\nz",
         {std::string(1023, 'x'), std::string(1023, 'x'), std::string(454, 'x') + "\n", "z"}},
        {"UTF-8 and high bytes", "grüße\n\xff\xfe\n", {"grüße\n", "\xff\xfe\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("/tmp/lines", c.content);
        // A new list for each case, because reading appends and earlier items would otherwise show
        // up in the comparison.
        VXLIBSzList *list = VXLIBSzListAlloc(0);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(VXLIBFileReadLines("/tmp/lines", &list), 0);
        EXPECT_EQ(Items(list), c.items);
        VXLIBSzListFree(list);
    }
}

TEST(FileReadLines, AppendsAndGrowsTheList) {
    std::string content;
    for (int i = 0; i < 2000; ++i) {
        content += "line " + std::to_string(i) + "\n";
    }
    WriteFile("/tmp/lines", content);
    VXLIBSzList *list = VXLIBSzListAlloc(0);
    ASSERT_EQ(VXLIBSzListPush(&list, "first"), 0);
    ASSERT_EQ(VXLIBFileReadLines("/tmp/lines", &list), 0);
    ASSERT_EQ(list->count, 2001);
    EXPECT_STREQ(VXLIBSzListGet(list, 0), "first");
    EXPECT_STREQ(VXLIBSzListGet(list, 2000), "line 1999\n");
    VXLIBSzListFree(list);
}

TEST(FileReadLines, BadInput) {
    MakeDirs("/tmp/adir");
    VXLIBSzList *list = VXLIBSzListAlloc(0);
    // Gives a valid list pointer that leads to a null list, which must be refused just like a null
    // pointer.
    VXLIBSzList *none = nullptr;
    const struct {
        const char *path;
        VXLIBSzList **list;
        // A directory can be opened for reading but not read, hence the read error for /tmp/adir
        // where a missing file gives the open error.
        int code;
    } cases[] = {
        {nullptr, &list, ERR_BAD_PARAMETER},
        {"/etc/vexoinfo.conf", nullptr, ERR_BAD_PARAMETER},
        {"/etc/vexoinfo.conf", &none, ERR_BAD_PARAMETER},
        {"/tmp/missing", &list, ERR_OPEN_FAILED},
        {"", &list, ERR_OPEN_FAILED},
        {"/tmp/adir", &list, ERR_READ_FAILED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        // Clears the code left by the previous case, since neighbouring cases expect the same
        // value and a stale one would pass.
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(VXLIBFileReadLines(c.path, c.list), -1);
        EXPECT_EQ(VXLIBErrGet(), c.code);
    }
    // None of the failed calls may have added an item to the shared list.
    EXPECT_EQ(list->count, 0);
    VXLIBSzListFree(list);
}

TEST(FileLineMatch, Cases) {
    // With 300 letters before the Z, an end match has to look past the long prefix and also ignore
    // the final line end.
    const std::string longText = std::string(300, 'a') + "Z\n";
    const std::string longPattern(280, 'A');
    const struct {
        const char *text;
        const char *pattern;
        // 0x2 ties the pattern to the beginning, 0x4 to the end, and 0x400 ignores case; with
        // neither position bit the pattern may occur anywhere.
        int flags;
        // Text with "#" or ";" in its first column gives 0 even if the pattern occurs in it, while
        // a blank before the "#" makes it ordinary text. Folding goes to upper case and may change
        // the length: "ß" becomes "SS", so "Grüße" matches "GRÜSSE".
        int result;
    } cases[] = {
        {"hello world", "hello", 0x2, 1},
        {"hello world", "world", 0x2, 0},
        {"hello world", "world", 0x4, 1},
        {"hello world\n", "world", 0x4, 1},    // the line end is not part of the text
        {"a world\nsecond", "world", 0x4, 1},  // the end is the last "\n"
        {"world hello", "world", 0x4, 0},
        {"xx", "xxx", 0x4, 0},
        {"abc", "a", 0x2 | 0x4, 1},  // begin wins over end
        {"abc", "c", 0x2 | 0x4, 0},
        {"hello world", "lo wo", 0, 1},
        {"hello", "", 0, 1},
        {"", "", 0, 1},
        {"", "a", 0, 0},
        {"# comment", "comment", 0, 0},
        {"; comment", "comment", 0x400, 0},
        {" # not a comment", "comment", 0, 1},
        {"Hello", "hello", 0x2, 0},
        {"Hello", "hELLO", 0x2 | 0x400, 1},
        {"Grüße", "GRÜSSE", 0x400, 1},
        {"ÅSA.LOG", "åsa", 0x2 | 0x400, 1},
        {longText.c_str(), "z", 0x4 | 0x400, 1},  // longer than the stack scratch
        {longText.c_str(), longPattern.c_str(), 0x2 | 0x400, 1},
        {"\xff\xfe\x01", "\xfe", 0, 1},  // bytes compare as bytes without case folding
    };
    for (const auto &c : cases) {
        // Shortens the 302-byte text so that a failure message stays readable.
        SCOPED_TRACE(std::string(c.text).substr(0, 20) + " / " + c.pattern + " / " +
                     std::to_string(c.flags));
        EXPECT_EQ(VXLIBFileLineMatch(c.text, c.pattern, c.flags), c.result);
    }
}

TEST(FileLineMatch, BadInput) {
    for (auto [text, pattern, flags] :
         {std::tuple<const char *, const char *, int>{nullptr, "a", 0},
          {"a", nullptr, 0},
          {"a", "a", -1}}) {
        VXLIBErrSet(0, nullptr, 0);
        // The result 0 also means a plain mismatch, so only the error code tells a refused
        // argument apart.
        EXPECT_EQ(VXLIBFileLineMatch(text, pattern, flags), 0);
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    }
    // Text that is not UTF-8 cannot be upper-cased: no match, no crash.
    EXPECT_EQ(VXLIBFileLineMatch("\xff\xfe", "\xff", 0x400), 0);
}
