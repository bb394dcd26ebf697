// Case-insensitive comparison and upper-casing through ICU with the root locale.
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/error.h"

namespace {

// Checks the ICU-backed comparison and upper-casing from the outside: one collator per process,
// ordering results, buffer sizes and error reports. The comparison returns -1, 0 or 1, with -2 for
// failure because -1 is a valid order; the upper-casing calls return a length or -1. The error
// state outlives a call, so the tests that read it run this helper first to drop a code left by an
// earlier call.
void ClearError() {
    VXLIBErrSet(0, nullptr, 0);
}

TEST(Unicode, CollatorIsOpenedOnceForTheProcess) {
    UCollator *first = VXLIBUnicodeOpenCollator();
    ASSERT_NE(first, nullptr);
    UCollator *fromThread = nullptr;
    // The join comes before the comparison, so fromThread is set and no longer being written when
    // it is read. Equal pointers also mean the collator is shared, not per thread.
    std::thread([&] { fromThread = VXLIBUnicodeOpenCollator(); }).join();
    EXPECT_EQ(fromThread, first);
    UErrorCode status = U_ZERO_ERROR;
    EXPECT_STREQ(ucol_getLocaleByType(first, ULOC_ACTUAL_LOCALE, &status), "root");
}

TEST(Unicode, CaseCmpIgnoresCaseAndFollowsCollationOrder) {
    struct Case {
        const char *a;
        const char *b;
        int result;
    } cases[] = {
        {"abc", "ABC", 0},
        {"ärger", "ÄRGER", 0},
        {"σίσυφος", "ΣΊΣΥΦΟΣ", 0},
        {"straße", "STRASSE", 0},
        {"", "", 0},
        {"", "a", -1},
        {"a", "b", -1},
        {"B", "a", 1},   // byte order would put "B" first
        {"é", "f", -1},  // byte order would put "é" last
        {"e", "é", -1},
        {"file10", "file9", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(VXLIBUnicodeUTF8StrCaseCmp(c.a, c.b), c.result) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign; for equal pairs -0 is still 0.
        EXPECT_EQ(VXLIBUnicodeUTF8StrCaseCmp(c.b, c.a), -c.result) << c.b << " vs " << c.a;
    }
    // long texts go beyond any small fixed buffer
    std::string longA(5000, 'x');
    std::string longB(5000, 'X');
    EXPECT_EQ(VXLIBUnicodeUTF8StrCaseCmp(longA.c_str(), longB.c_str()), 0);
    // Only the last of 5000 characters differs now, so -1 (x before Y) needs both strings compared
    // to their end.
    longB.back() = 'Y';
    EXPECT_EQ(VXLIBUnicodeUTF8StrCaseCmp(longA.c_str(), longB.c_str()), -1);
}

TEST(Unicode, CaseCmpErrors) {
    struct Case {
        const char *a;
        const char *b;
        int error;
    } cases[] = {
        {nullptr, "a", ERR_BAD_PARAMETER},
        {"a", nullptr, ERR_BAD_PARAMETER},
        {"\xff", "a", ERR_ICU},
        {"a", "abc\xc3", ERR_ICU},  // truncated sequence
    };
    for (const Case &c : cases) {
        ClearError();
        EXPECT_EQ(VXLIBUnicodeUTF8StrCaseCmp(c.a, c.b), -2);
        EXPECT_EQ(VXLIBErrGet(), c.error);
    }
}

TEST(Unicode, UTF8UpperReturnsLengthAndCopiesWhenItFits) {
    struct Case {
        const char *str;
        const char *upper;
    } cases[] = {
        {"hello", "HELLO"},
        {"ärger", "ÄRGER"},
        {"straße", "STRASSE"},     // grows by one byte
        {"istanbul", "ISTANBUL"},  // root locale: no dotted capital I
        {"ǆ", "Ǆ"},
        {"123 ./", "123 ./"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.str);
        const int len = static_cast<int>(std::strlen(c.upper));
        char out[32];
        EXPECT_EQ(VXLIBUnicodeUTF8StrUpper(c.str, out, sizeof out), len);
        EXPECT_STREQ(out, c.upper);
        EXPECT_EQ(VXLIBUnicodeUTF8StrUpper(c.str, nullptr, 0), len);
        // exactly big enough, and one byte short (then empty, no error code)
        EXPECT_EQ(VXLIBUnicodeUTF8StrUpper(c.str, out, len + 1), len);
        EXPECT_STREQ(out, c.upper);
        // With this fill the empty-string check below can pass only if the call wrote the
        // terminator itself.
        std::memset(out, 'X', sizeof out);
        ClearError();
        // The size includes the NUL: HELLO has length 5 and needs 6, so size 5 leaves an empty
        // string but still returns 5. A result not below the size tells the caller that the text
        // did not fit.
        EXPECT_EQ(VXLIBUnicodeUTF8StrUpper(c.str, out, len), len);
        EXPECT_STREQ(out, "");
        EXPECT_EQ(VXLIBErrGet(), 0);
    }
    char out[4] = "xyz";
    EXPECT_EQ(VXLIBUnicodeUTF8StrUpper("", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

TEST(Unicode, UTF8UpperErrors) {
    char out[8];
    struct Case {
        const char *str;
        char *out;
        int size;
        int error;
    } cases[] = {
        {nullptr, out, 8, ERR_BAD_PARAMETER},
        {"a", out, -1, ERR_BAD_PARAMETER},
        {"a", nullptr, 8, ERR_BAD_PARAMETER},
        {"bad\xfe", out, 8, ERR_ICU},
    };
    for (const Case &c : cases) {
        ClearError();
        EXPECT_EQ(VXLIBUnicodeUTF8StrUpper(c.str, c.out, c.size), -1);
        EXPECT_EQ(VXLIBErrGet(), c.error);
    }
}

TEST(Unicode, UTF16UpperReallocatesWhenTheResultNeedsRoom) {
    const UChar src[] = {u's', u't', u'r', 0x00E4, 0x00DF, u'e', 0};  // "sträße"
    const UChar expected[] = {u'S', u'T', u'R', 0x00C4, u'S', u'S', u'E', 0};
    // The result is 7 units plus NUL, so 8 is the smallest capacity that fits: 2 and 7 need a
    // larger buffer, 8 and 64 do not, and 0 starts from a null pointer.
    for (int capacity : {0, 2, 7, 8, 64}) {
        SCOPED_TRACE(capacity);
        UChar *dst =
            capacity > 0 ? static_cast<UChar *>(std::malloc(capacity * sizeof(UChar))) : nullptr;
        EXPECT_EQ(VXLIBUnicodeUTF16StrUpper(src, &dst, capacity), 7);
        ASSERT_NE(dst, nullptr);
        EXPECT_EQ(std::memcmp(dst, expected, sizeof expected), 0);  // NUL included
        std::free(dst);
    }
}

TEST(Unicode, UTF16UpperErrors) {
    const UChar src[] = {u'a', 0};
    UChar *dst = nullptr;
    struct Case {
        const UChar *src;
        UChar **dst;
        int capacity;
    } cases[] = {{nullptr, &dst, 0}, {src, nullptr, 0}, {src, &dst, -1}, {src, &dst, 4}};
    // The last case claims room for 4 units behind a null pointer, which is refused, whereas null
    // with capacity 0 is accepted in the test above.
    for (const Case &c : cases) {
        ClearError();
        EXPECT_EQ(VXLIBUnicodeUTF16StrUpper(c.src, c.dst, c.capacity), -1);
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(dst, nullptr);
}

}  // namespace
