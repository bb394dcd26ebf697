// Splitting, pairing, trimming, replacing and lower-casing strings.
#include "core/str.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"

namespace {

using Strings = std::vector<std::string>;

// Frees the list at the end of the scope, even when an ASSERT leaves the test early. Tests pass
// &ptr, so a call may replace the pointer and the destructor still frees the current list. A
// holder must not be copied, since both copies would free the same list.
struct ListHolder {
    VXLIBSzList *ptr = VXLIBSzListAlloc(0);
    ~ListHolder() { VXLIBSzListFree(ptr); }
};

Strings Items(const VXLIBSzList *list) {
    Strings out;
    for (int i = 0; i < list->count; i++) {
        out.emplace_back(VXLIBSzListGet(list, i));
    }
    return out;
}

// The error code outlives the call that set it, so it is reset before a check that would otherwise
// pass on an old value.
void ClearError() {
    VXLIBErrSet(0, nullptr, 0);
}

// The second argument is a set of single characters, and an empty set leaves the text whole. An
// empty text shows the difference best: one empty field for Sep, none for Tok. The bytes above
// 0x7F have to pass through unchanged.
TEST(StrSplit, SepKeepsEmptyFieldsTokSkipsThem) {
    struct Case {
        const char *str;
        const char *delims;
        Strings sep;
        Strings tok;
    } cases[] = {
        {"alpha,,beta", ",", {"alpha", "", "beta"}, {"alpha", "beta"}},
        {"", ",", {""}, {}},
        {",a,", ",", {"", "a", ""}, {"a"}},
        {"a b\tc", " \t", {"a", "b", "c"}, {"a", "b", "c"}},
        {"a,b", "", {"a,b"}, {"a,b"}},
        {"\xff\x01;\x80", ";", {"\xff\x01", "\x80"}, {"\xff\x01", "\x80"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.str);
        ListHolder sep;
        ListHolder tok;
        // The result is the number of fields added, which equals the list length only because the
        // list starts empty.
        EXPECT_EQ(VXLIBStrSep(c.str, c.delims, &sep.ptr), static_cast<int>(c.sep.size()));
        EXPECT_EQ(Items(sep.ptr), c.sep);
        EXPECT_EQ(VXLIBStrTok(c.str, c.delims, &tok.ptr), static_cast<int>(c.tok.size()));
        EXPECT_EQ(Items(tok.ptr), c.tok);
    }
}

TEST(StrSplit, AppendsToExistingItemsAndGrowsTheList) {
    ListHolder l;
    ASSERT_EQ(VXLIBSzListPush(&l.ptr, "first"), 0);
    std::string text;
    for (int i = 0; i < 300; i++) {
        text += "field" + std::to_string(i) + ":";
    }
    // "first" has index 0, so the 300 fields take 1 to 300 and field299 is the last. The closing
    // colon adds no empty field.
    EXPECT_EQ(VXLIBStrTok(text.c_str(), ":", &l.ptr), 300);
    EXPECT_EQ(l.ptr->count, 301);
    EXPECT_STREQ(VXLIBSzListGet(l.ptr, 300), "field299");
    // the text may be an item of the very list it is split into
    EXPECT_EQ(VXLIBStrSep(VXLIBSzListGet(l.ptr, 300), "d", &l.ptr), 2);
    // Splitting "field299" at "d" adds "fiel" at 301 and "299" at 302. The source lives in the
    // list that grows meanwhile, so it must remain readable until the split is done.
    EXPECT_STREQ(VXLIBSzListGet(l.ptr, 302), "299");
}

TEST(StrSplit, BadArguments) {
    ListHolder l;
    VXLIBSzList *none = nullptr;
    // Both functions have the same signature and the same rules for bad arguments, so one loop
    // covers them.
    for (auto split : {VXLIBStrSep, VXLIBStrTok}) {
        ClearError();
        EXPECT_EQ(split(nullptr, ",", &l.ptr), -1);
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
        EXPECT_EQ(split("a", nullptr, &l.ptr), -1);
        EXPECT_EQ(split("a", ",", nullptr), -1);
        EXPECT_EQ(split("a", ",", &none), -1);
    }
    // None of the refused calls may have added an item before failing.
    EXPECT_EQ(l.ptr->count, 0);
}

TEST(StrSplit, TokNextCutsInPlaceAndSkipsEmptyFields) {
    // This has to be a writable array, not a pointer to a literal, because the fields are cut
    // inside it. They are copied into `got`, as they point into this text.
    char text[] = ",,one,,two,";
    char *cursor = text;
    Strings got;
    while (const char *tok = VXLIBStrTokNext(&cursor, ",")) {
        got.emplace_back(tok);
    }
    EXPECT_EQ(got, (Strings{"one", "two"}));
    // A null cursor marks the end, and calling again with it is allowed and returns null once
    // more.
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(VXLIBStrTokNext(&cursor, ","), nullptr);

    // A recognisable code is planted first; both refused calls have to leave it in place.
    VXLIBErrSet(ERR_KEY_NOT_FOUND, "probe", 1);
    char other[] = "x";
    // The loop left the cursor null. It needs a real text again so that the null set is the only
    // thing wrong in the second call.
    cursor = other;
    EXPECT_EQ(VXLIBStrTokNext(nullptr, ","), nullptr);
    EXPECT_EQ(VXLIBStrTokNext(&cursor, nullptr), nullptr);
    EXPECT_EQ(VXLIBErrGet(), ERR_KEY_NOT_FOUND);  // no error code of its own
}

// Blanks are trimmed before the quotes, so "a b" loses its quotes but keeps the space within.
// Later equals signs belong to the value: a=b=c gives "a" and "b=c". An empty value is accepted.
TEST(StrSepPair, SplitsAtFirstEqualsAndTrims) {
    struct Case {
        const char *str;
        const char *key;
        const char *value;
    } cases[] = {
        {" key = \"a b\"  ", "key", "a b"},
        {"a=b=c", "a", "b=c"},
        {"empty=", "empty", ""},
        {"k=\t\r\n", "k", ""},
        {"\"quoted key\"=v", "quoted key", "v"},
        {"bin\x01=\xff", "bin\x01", "\xff"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.str);
        ListHolder l;
        ASSERT_EQ(VXLIBStrSepPair(c.str, &l.ptr), 0);
        EXPECT_EQ(Items(l.ptr), (Strings{c.key, c.value}));
    }
}

TEST(StrSepPair, RefusesLinesWithoutKey) {
    ListHolder l;
    VXLIBSzList *none = nullptr;
    // The last two have text before the equals sign, but nothing is left of it after trimming
    // blanks or quotes, so they count as having no key.
    for (const char *str : {"no equals sign", "", "=value", "  \t = value", "\"\"=value"}) {
        ClearError();
        EXPECT_EQ(VXLIBStrSepPair(str, &l.ptr), -1) << str;
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER) << str;
    }
    ClearError();
    EXPECT_EQ(VXLIBStrSepPair(nullptr, &l.ptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBStrSepPair("a=b", nullptr), -1);
    EXPECT_EQ(VXLIBStrSepPair("a=b", &none), -1);
    // The list is still empty, so a refused line does not leave half a pair behind.
    EXPECT_EQ(l.ptr->count, 0);
}

// A null set means the default one, which removes spaces, tabs and newlines. An empty set is
// different: it removes nothing. The result is the length after trimming.
TEST(StrTrim, RemovesCharactersOfTheSetAtBothEnds) {
    struct Case {
        const char *str;
        const char *chars;
        const char *result;
    } cases[] = {
        {" \t a b \n", nullptr, "a b"},
        {"\r value \r", nullptr, "\r value \r"},  // CR is not in the default set
        {"\"q\"", nullptr, "\"q\""},              // no quote handling
        {"xyaxbyx", "xy", "axb"},
        {" \n\t ", nullptr, ""},
        {"", nullptr, ""},
        {"abc", "", "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.str);
        // Trimming writes a terminator but does not change the size the std::string remembers, so
        // the result is compared as a C string.
        std::string inPlace = c.str;
        EXPECT_EQ(VXLIBStrTrim(inPlace.data(), nullptr, c.chars),
                  static_cast<int>(std::strlen(c.result)));
        EXPECT_STREQ(inPlace.c_str(), c.result);
        std::string source = c.str;
        char out[32];
        EXPECT_EQ(VXLIBStrTrim(source.data(), out, c.chars),
                  static_cast<int>(std::strlen(c.result)));
        EXPECT_STREQ(out, c.result);
        // With a separate output the source has to stay as it was.
        EXPECT_EQ(source, c.str);
    }
}

TEST(StrTrim, RefusesNullAndOutputInsideTheString) {
    char text[] = "  abc  ";
    ClearError();
    EXPECT_EQ(VXLIBStrTrim(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    // An output that starts inside the string is refused, even when it points at the terminator,
    // here offset 7. Only the very start of the string is accepted, and that means trimming in
    // place.
    for (size_t offset : {size_t{1}, std::strlen(text)}) {
        ClearError();
        EXPECT_EQ(VXLIBStrTrim(text, text + offset, nullptr), -1);
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    }
    EXPECT_STREQ(text, "  abc  ");
    EXPECT_EQ(VXLIBStrTrim(text, text, nullptr), 3);
    EXPECT_STREQ(text, "abc");
}

TEST(StrReplace, ReplacesFirstOccurrenceOnly) {
    char out[32];
    char text[] = "one two one";
    EXPECT_EQ(VXLIBStrReplace(text, "one", "1", out, sizeof out), 1);
    EXPECT_STREQ(out, "1 two one");
    EXPECT_STREQ(text, "one two one");
    // exactly the needed size: 11 + 5 - 3 + 1
    EXPECT_EQ(VXLIBStrReplace(text, "one", "three", out, 14), 1);
    EXPECT_STREQ(out, "three two one");
    EXPECT_EQ(VXLIBStrReplace(text, "one", "", out, sizeof out), 1);
    EXPECT_STREQ(out, " two one");
}

// The size is checked before the search, as if the pattern were present. For "abc", one character
// replaced by "xyz" needs 3 - 1 + 3 + 1 = 6 bytes, so 5 fails even for the absent "q". With "x" 4
// bytes are enough; the result is 0.
TEST(StrReplace, TooSmallOutputFailsEvenWhenPatternIsAbsent) {
    char text[] = "abc";
    char out[8] = "keep";
    struct Case {
        const char *pattern;
        const char *replacement;
        int outSize;
        int result;
        int error;
    } cases[] = {
        {"b", "xyz", 5, -1, ERR_BUFFER_TOO_SMALL},
        {"q", "xyz", 5, -1, ERR_BUFFER_TOO_SMALL},
        {"q", "x", 4, 0, 0},
        {"b", "x", -1, -1, ERR_BUFFER_TOO_SMALL},
    };
    for (const Case &c : cases) {
        ClearError();
        EXPECT_EQ(VXLIBStrReplace(text, c.pattern, c.replacement, out, c.outSize), c.result);
        EXPECT_EQ(VXLIBErrGet(), c.error);
        // Holds for the row without an error too: when the pattern is absent, nothing is copied to
        // the output.
        EXPECT_STREQ(out, "keep");
    }
    ClearError();
    EXPECT_EQ(VXLIBStrReplace(nullptr, "a", "b", out, 8), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBStrReplace(text, nullptr, "b", out, 8), -1);
    EXPECT_EQ(VXLIBStrReplace(text, "a", nullptr, out, 8), -1);
}

TEST(StrReplace, InPlaceGrowsShrinksAndCopesWithOverlap) {
    char buf[32] = "path/old/file";
    // A null output edits the string itself, and the size then describes the string's own buffer.
    EXPECT_EQ(VXLIBStrReplace(buf, "old", "newer", nullptr, sizeof buf), 1);
    EXPECT_STREQ(buf, "path/newer/file");
    EXPECT_EQ(VXLIBStrReplace(buf, "newer", "n", nullptr, sizeof buf), 1);
    EXPECT_STREQ(buf, "path/n/file");
    // the replacement is a piece of the string being edited
    EXPECT_EQ(VXLIBStrReplace(buf, "n", buf + 7, nullptr, sizeof buf), 1);
    // In "path/n/file", buf + 7 is "file". The edit moves that very text, so the replacement must
    // be read before it shifts or is overwritten.
    EXPECT_STREQ(buf, "path/file/file");
    EXPECT_EQ(VXLIBStrReplace(buf, "/", "-", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "path-file/file");
}

TEST(StrCaseLower, LowersBytesIntoOutputOrInPlace) {
    char text[] = "MiXeD 123 \xC3\x84";
    char out[16];
    EXPECT_EQ(VXLIBStrCaseLower(text, 0, out, sizeof out), out);
    EXPECT_STREQ(out, "mixed 123 \xC3\x84");  // C locale: only ASCII letters change
    EXPECT_STREQ(text, "MiXeD 123 \xC3\x84");
    // In place the text keeps its length, so no output size is needed and 0 is accepted. The
    // returned pointer is the text itself.
    EXPECT_EQ(VXLIBStrCaseLower(text, 0, nullptr, 0), text);
    EXPECT_STREQ(text, "mixed 123 \xC3\x84");

    char small[] = "ABCD";
    char tiny[4] = "xyz";
    // "ABCD" needs 5 bytes with its terminator, so even 4 is too small. The output must stay
    // untouched instead of receiving a shortened text.
    for (int size : {4, 0, -1}) {
        ClearError();
        EXPECT_EQ(VXLIBStrCaseLower(small, 0, tiny, size), nullptr) << size;
        EXPECT_EQ(VXLIBErrGet(), ERR_BUFFER_TOO_SMALL);
    }
    EXPECT_STREQ(tiny, "xyz");
    ClearError();
    EXPECT_EQ(VXLIBStrCaseLower(nullptr, 0, out, sizeof out), nullptr);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
}

}  // namespace
