// The string list block: layout and free-byte accounting, gap items, growth, sorted modes,
// union and joining.
#include "core/sz_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "tests/support/sandbox.h"

namespace {

using Strings = std::vector<std::string>;

// Owns a list for the length of a test; operations that may move the block take &ptr.
struct ListHolder {
    // Operations called with &ptr may store a new block address here, so tests read ptr again
    // after each such call and don't keep the old one.
    VXLIBSzList *ptr;
    explicit ListHolder(int size = 0) : ptr(VXLIBSzListAlloc(size)) {}
    // Items go in while the list is still unsorted, so mode 0 leaves them exactly in the given
    // order and indexes in the tests can be read off the initialiser. The checks are EXPECT
    // because fatal gtest assertions cannot be used in a constructor.
    ListHolder(const Strings &items, int mode) : ptr(VXLIBSzListAlloc(0)) {
        for (const std::string &s : items) {
            EXPECT_GE(VXLIBSzListPush(&ptr, s.c_str()), 0);
        }
        VXLIBSzListSort(ptr, mode);
    }
    ~ListHolder() { VXLIBSzListFree(ptr); }
    // The destructor frees the block, so a copy would free it a second time.
    ListHolder(const ListHolder &) = delete;
    ListHolder &operator=(const ListHolder &) = delete;
};

// Returns copies of the strings, so the result stays valid when the list later moves or is freed.
// A gap item reads as "" here and cannot be told from a stored empty string; tests that care
// compare the item pointer with empty.
Strings Items(const VXLIBSzList *list) {
    Strings out;
    for (int i = 0; i < list->count; i++) {
        out.emplace_back(VXLIBSzListGet(list, i));
    }
    return out;
}

const char *Block(const VXLIBSzList *list) {
    return reinterpret_cast<const char *>(list);
}

// Every accounting rule at once: the unused bytes lie exactly between the item array and the
// lowest string byte, and every non-gap item lies in string storage, NUL-terminated.
void ExpectConsistent(const VXLIBSzList *list) {
    // The block's last byte is a NUL that gap items point to. With size 512, end is offset 512 and
    // empty is offset 511.
    const char *end = Block(list) + list->size;
    EXPECT_EQ(list->empty, end - 1);
    EXPECT_EQ(*list->empty, '\0');
    // The item array grows up from the header and strings grow down from the end, so free must
    // equal the distance between them. Bytes of removed strings lie above low and therefore count
    // as used.
    EXPECT_EQ(list->free, list->low - reinterpret_cast<const char *>(list->items + list->count));
    EXPECT_GE(list->free, 0);
    for (int i = 0; i < list->count; i++) {
        const char *s = list->items[i];
        // These assertions are fatal so that strlen never runs on a pointer below string storage.
        // They leave only this helper, and the calling test goes on.
        ASSERT_GE(s, list->low) << i;
        ASSERT_LT(s + std::strlen(s), end) << i;
    }
}

void ExpectError(int code) {
    // Reads the last recorded error, which stays set until overwritten. Callers first reset it to
    // 0 where a code left by an earlier call could make the check pass by accident.
    EXPECT_EQ(VXLIBErrGet(), code);
}

TEST(SzList, NewBlockLayout) {
    for (int requested : {-7, 0, 100, 512, 1000}) {
        ListHolder l(requested);
        ASSERT_NE(l.ptr, nullptr);
        // Requests below 512, negative ones included, are raised to 512; 1000 is kept as it is and
        // not rounded to a power of two.
        const int size = requested < 512 ? 512 : requested;
        EXPECT_EQ(l.ptr->size, size);
        EXPECT_EQ(l.ptr->count, 0);
        EXPECT_EQ(l.ptr->free, size - 32);
        EXPECT_EQ(l.ptr->mode, 0);
        // With no string stored, low is one past the end of the block, so free is everything after
        // the 32-byte header: 480 for a 512-byte block.
        EXPECT_EQ(l.ptr->low, Block(l.ptr) + size);
        EXPECT_EQ(reinterpret_cast<const char *>(l.ptr->items), Block(l.ptr) + 32);
        ExpectConsistent(l.ptr);
    }
}

TEST(SzList, PushCostsPointerAndBytesAndStoresDownward) {
    ListHolder l;
    ASSERT_EQ(VXLIBSzListPush(&l.ptr, "abc"), 0);
    // "abc" costs an 8-byte pointer and 4 bytes with its NUL, leaving 468. It starts at offset
    // 508, so its own NUL is the shared empty byte at 511. "de" then takes 11 more, leaving 457,
    // and starts at 505.
    EXPECT_EQ(l.ptr->free, 480 - (8 + 4));
    EXPECT_EQ(l.ptr->items[0], Block(l.ptr) + 512 - 4);
    ASSERT_EQ(VXLIBSzListPush(&l.ptr, "de"), 1);
    EXPECT_EQ(l.ptr->free, 480 - (8 + 4) - (8 + 3));
    EXPECT_EQ(l.ptr->items[1], l.ptr->items[0] - 3);
    EXPECT_EQ(Items(l.ptr), (Strings{"abc", "de"}));
    ExpectConsistent(l.ptr);
}

TEST(SzList, GetOutOfRangeIsBadParameter) {
    ListHolder l({"a", "b"}, 0);
    // One index below the range, one equal to count, and one so large that multiplying it by the
    // 8-byte pointer size would overflow a 32-bit int.
    for (int index : {-1, 2, 1 << 30}) {
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(VXLIBSzListGet(l.ptr, index), nullptr) << index;
        ExpectError(ERR_BAD_PARAMETER);
    }
    VXLIBErrSet(0, nullptr, 0);
    EXPECT_EQ(VXLIBSzListGet(nullptr, 0), nullptr);
    ExpectError(ERR_BAD_PARAMETER);
    // the library's own function (reached through a pointer) answers like the inline form
    const char *(*volatile get)(const VXLIBSzList *, int) = VXLIBSzListGet;
    // The volatile pointer keeps the compiler from replacing the call with the inline body, so the
    // out-of-line definition really runs. The file name recorded with the error confirms where it
    // was raised.
    EXPECT_STREQ(get(l.ptr, 1), "b");
    VXLIBErrSet(0, nullptr, 0);
    EXPECT_EQ(get(l.ptr, 2), nullptr);
    ExpectError(ERR_BAD_PARAMETER);
    EXPECT_STREQ(VXLIBErrFileGet(), "sz_list.cpp");
}

TEST(SzList, InsertBeyondEndFillsWithGapItems) {
    ListHolder l;
    // Inserting at 5 in an empty list makes indexes 0 to 4 gaps. Six pointers take 48 bytes and
    // "x" takes 2, so free falls from 480 to 430: a gap costs its pointer but no string bytes.
    ASSERT_EQ(VXLIBSzListInsert(&l.ptr, 5, "x"), 5);
    EXPECT_EQ(l.ptr->count, 6);
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(l.ptr->items[i], l.ptr->empty);
        EXPECT_STREQ(VXLIBSzListGet(l.ptr, i), "");
    }
    EXPECT_EQ(l.ptr->free, 480 - 6 * 8 - 2);
    // Both searches skip gaps even though reading one gives "". A gap is known by its address, not
    // by its content.
    EXPECT_EQ(VXLIBSzListFind(l.ptr, ""), -1);
    EXPECT_EQ(VXLIBSzListCaseFind(l.ptr, ""), -1);
    // a real empty string is found, gaps before it are not
    ASSERT_EQ(VXLIBSzListPush(&l.ptr, ""), 6);
    EXPECT_EQ(VXLIBSzListFind(l.ptr, ""), 6);
    ExpectConsistent(l.ptr);
}

// The first string of an empty block ends on the shared empty byte; an empty string there must
// still be an item of its own, not a gap.
TEST(SzList, EmptyStringStoredFirstIsNotAGap) {
    ListHolder l;
    ASSERT_EQ(VXLIBSzListPush(&l.ptr, ""), 0);
    // Placing the NUL at the block's last byte, as for other first strings, would give this item
    // the address that marks a gap. It therefore needs a separate byte below it.
    EXPECT_NE(l.ptr->items[0], l.ptr->empty);
    EXPECT_EQ(VXLIBSzListFind(l.ptr, ""), 0);
    ExpectConsistent(l.ptr);
    // it survives repacking into a grown block, and sorting (which drops gaps)
    std::string big(600, 'z');
    // The 601 bytes and the pointer do not fit in 512, so the block doubles. Repacking meets the
    // same special case again, because the empty string is once more among the strings laid out
    // from the end.
    ASSERT_EQ(VXLIBSzListPush(&l.ptr, big.c_str()), 1);
    EXPECT_EQ(l.ptr->size, 1024);
    EXPECT_NE(l.ptr->items[0], l.ptr->empty);
    ExpectConsistent(l.ptr);
    VXLIBSzListSort(l.ptr, VXLIB_SZLIST_SORTED);
    EXPECT_EQ(Items(l.ptr), (Strings{"", big}));
    // Clearing moves low back to the end of the block, so the next push is a first string again
    // and must avoid the shared byte again.
    VXLIBSzListClear(l.ptr);
    ASSERT_EQ(VXLIBSzListPush(&l.ptr, ""), 0);
    EXPECT_EQ(VXLIBSzListFind(l.ptr, ""), 0);
}

TEST(SzList, InsertInsideShiftsAndPushFrontPrepends) {
    ListHolder l({"a", "c"}, 0);
    EXPECT_EQ(VXLIBSzListInsert(&l.ptr, 1, "b"), 1);
    EXPECT_EQ(VXLIBSzListPushFront(&l.ptr, "0"), 0);
    // The list has four items here, so index 4 equals count and appends without creating a gap.
    EXPECT_EQ(VXLIBSzListInsert(&l.ptr, 4, "d"), 4);
    EXPECT_EQ(Items(l.ptr), (Strings{"0", "a", "b", "c", "d"}));
    ExpectConsistent(l.ptr);
}

TEST(SzList, InsertRejectsBadArgumentsAndLeavesListAlone) {
    ListHolder l({"a"}, 0);
    VXLIBSzList *none = nullptr;
    struct Case {
        // The argument is the address of the list pointer, so there are two null cases: a null
        // address, and a valid address that holds a null list.
        VXLIBSzList **list;
        int index;
        const char *str;
    } cases[] = {{nullptr, 0, "x"}, {&none, 0, "x"}, {&l.ptr, 0, nullptr}, {&l.ptr, -1, "x"}};
    for (const Case &c : cases) {
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(VXLIBSzListInsert(c.list, c.index, c.str), -1);
        ExpectError(ERR_BAD_PARAMETER);
    }
    for (auto push : {VXLIBSzListPush, VXLIBSzListPushFront}) {
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(push(nullptr, "x"), -1);
        ExpectError(ERR_BAD_PARAMETER);
        EXPECT_EQ(push(&none, "x"), -1);
        EXPECT_EQ(push(&l.ptr, nullptr), -1);
    }
    EXPECT_EQ(Items(l.ptr), Strings{"a"});
    // Only the original "a" is charged: 8 bytes of pointer and 2 of string. The refused calls used
    // no space.
    EXPECT_EQ(l.ptr->free, 480 - 10);
}

TEST(SzList, GrowthDoublesRepacksAndKeepsIndexes) {
    ListHolder l;
    Strings expected;
    for (int i = 0; i < 2000; i++) {
        expected.push_back("item-" + std::to_string(i));
        ASSERT_EQ(VXLIBSzListPush(&l.ptr, expected.back().c_str()), i);
    }
    EXPECT_EQ(Items(l.ptr), expected);
    // Recomputes the exact need: header, pointers and strings with their NULs. For these 2000
    // items it is 34922 bytes, so doubling from 512 stops at 65536 and 30614 bytes stay free. Any
    // byte lost in one of the repacks would show in free.
    int needed = 32;
    for (const std::string &s : expected) {
        needed += 8 + static_cast<int>(s.size()) + 1;
    }
    int size = 512;
    while (size < needed) {
        size *= 2;
    }
    EXPECT_EQ(l.ptr->size, size);
    EXPECT_EQ(l.ptr->free, size - needed);
    ExpectConsistent(l.ptr);
}

TEST(SzList, GrowthReclaimsRemovedBytesAndRepacksGaps) {
    ListHolder l;
    const std::string fill(100, 'f');
    for (int i = 0; i < 4; i++) {
        ASSERT_GE(VXLIBSzListPush(&l.ptr, fill.c_str()), 0);
    }
    // Four strings of 109 bytes each leave 44 free. This insert takes three pointers and 2 string
    // bytes, leaving 18, and the three removals below give back only 24, making 42.
    ASSERT_EQ(VXLIBSzListInsert(&l.ptr, 6, "g"), 6);  // gaps at 4 and 5
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(VXLIBSzListRemoveFirst(l.ptr), nullptr);  // their bytes stay used
    }
    const int freeBefore = l.ptr->free;
    EXPECT_EQ(freeBefore, 480 - 4 * 109 - 3 * 8 - 2 + 3 * 8);
    // does not fit: the block doubles and only live strings are carried over
    ASSERT_EQ(VXLIBSzListPush(&l.ptr, fill.c_str()), 4);
    // The live content needs just 276 bytes, header included, and would fit in 512 after
    // compaction, yet the block still doubles. The 303 bytes of the three removed strings are gone
    // from the new block, which leaves 748 free.
    EXPECT_EQ(l.ptr->size, 1024);
    EXPECT_EQ(l.ptr->free, 1024 - 32 - 5 * 8 - 101 - 2 - 101);
    EXPECT_EQ(Items(l.ptr), (Strings{fill, "", "", "g", fill}));
    // Gap pointers must be redirected to the new block's empty byte; carried over unchanged they
    // would point into the old block.
    EXPECT_EQ(l.ptr->items[1], l.ptr->empty);
    EXPECT_EQ(l.ptr->items[2], l.ptr->empty);
    ExpectConsistent(l.ptr);
}

// The string to insert may be an item of the same list; growth must not free it before the copy.
TEST(SzList, PushOwnItemWhileGrowing) {
    ListHolder l;
    const std::string s(200, 's');
    ASSERT_EQ(VXLIBSzListPush(&l.ptr, s.c_str()), 0);
    for (int i = 1; i < 20; i++) {
        // Each push costs 209 bytes, so growth happens at the 3rd, 5th, 10th and 20th item. At
        // those pushes the source string lies in the block being replaced.
        ASSERT_EQ(VXLIBSzListPush(&l.ptr, VXLIBSzListGet(l.ptr, i - 1)), i);
    }
    EXPECT_EQ(Items(l.ptr), Strings(20, s));
}

TEST(SzList, HugeIndexFailsWithOutOfMemoryAndKeepsList) {
    ListHolder l({"a"}, 0);
    VXLIBSzList *before = l.ptr;
    VXLIBErrSet(0, nullptr, 0);
    // The pointers alone would need over 8 GiB, more than a signed 32-bit size can express. The
    // size computation must fail rather than wrap to a small number, and the caller's block must
    // stay in place.
    EXPECT_EQ(VXLIBSzListInsert(&l.ptr, 1 << 30, "x"), -1);
    ExpectError(ERR_OUT_OF_MEMORY);
    EXPECT_EQ(l.ptr, before);
    EXPECT_EQ(Items(l.ptr), Strings{"a"});
}

TEST(SzList, RemoveGivesBackPointerBytesOnly) {
    ListHolder l({"first", "b", "c"}, 0);
    const int freeBefore = l.ptr->free;
    const char *removed = VXLIBSzListRemove(l.ptr, 0);
    EXPECT_STREQ(removed, "first");  // still inside the block
    EXPECT_EQ(l.ptr->count, 2);
    // Only the 8 pointer bytes return to free. The 6 bytes of "first" stay in string storage,
    // which is why the returned pointer can still be read.
    EXPECT_EQ(l.ptr->free, freeBefore + 8);
    EXPECT_STREQ(VXLIBSzListRemoveLast(l.ptr), "c");
    EXPECT_STREQ(VXLIBSzListRemoveFirst(l.ptr), "b");
    ExpectConsistent(l.ptr);

    VXLIBErrSet(0, nullptr, 0);
    EXPECT_EQ(VXLIBSzListRemoveFirst(l.ptr), nullptr);  // empty list
    ExpectError(ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBSzListRemoveLast(l.ptr), nullptr);
    EXPECT_EQ(VXLIBSzListRemoveLast(nullptr), nullptr);
    EXPECT_EQ(VXLIBSzListRemove(nullptr, 0), nullptr);
    ListHolder one({"x"}, 0);
    // An index equal to count is refused here, unlike in an insert, where it means append.
    EXPECT_EQ(VXLIBSzListRemove(one.ptr, 1), nullptr);
    EXPECT_EQ(VXLIBSzListRemove(one.ptr, -1), nullptr);
    EXPECT_EQ(one.ptr->count, 1);
}

TEST(SzList, ClearResetsStorageAndKeepsMode) {
    ListHolder l({"b", "a"}, VXLIB_SZLIST_SORTED);
    VXLIBSzListClear(l.ptr);
    EXPECT_EQ(l.ptr->count, 0);
    EXPECT_EQ(l.ptr->free, 480);
    // The mode outlives the items, so strings added after a clear are still placed in sorted
    // order.
    EXPECT_EQ(l.ptr->mode, VXLIB_SZLIST_SORTED);
    EXPECT_EQ(l.ptr->low, Block(l.ptr) + 512);
    VXLIBSzListClear(nullptr);
    VXLIBSzListFree(nullptr);
}

TEST(SzList, SortDropsGapsAndSortedInsertIgnoresIndex) {
    ListHolder l({"pear", "apple"}, 0);
    // Index 4 in a two-item list leaves gaps at 2 and 3. Sorting removes them, which gives back
    // the two pointers checked below.
    ASSERT_EQ(VXLIBSzListInsert(&l.ptr, 4, "fig"), 4);
    const int freeBefore = l.ptr->free;
    VXLIBSzListSort(l.ptr, VXLIB_SZLIST_SORTED);
    EXPECT_EQ(l.ptr->mode, VXLIB_SZLIST_SORTED);
    EXPECT_EQ(Items(l.ptr), (Strings{"apple", "fig", "pear"}));
    EXPECT_EQ(l.ptr->free, freeBefore + 2 * 8);
    EXPECT_EQ(VXLIBSzListInsert(&l.ptr, 0, "zoo"), 3);
    // In a sorted list an index past the end creates no gaps: "banana" lands at 1, between "apple"
    // and "fig".
    EXPECT_EQ(VXLIBSzListInsert(&l.ptr, 99, "banana"), 1);
    EXPECT_EQ(VXLIBSzListPush(&l.ptr, "Zed"), 0);       // byte order: upper case first
    EXPECT_EQ(VXLIBSzListInsert(&l.ptr, 0, "fig"), 3);  // duplicate goes before its twin
    EXPECT_EQ(Items(l.ptr), (Strings{"Zed", "apple", "banana", "fig", "fig", "pear", "zoo"}));
    EXPECT_EQ(VXLIBSzListFind(l.ptr, "pear"), 5);
    EXPECT_EQ(VXLIBSzListFind(l.ptr, "grape"), -1);
    ExpectConsistent(l.ptr);
}

TEST(SzList, CaseSortedListUsesUnicodeOrder) {
    ListHolder l({"cherry", "Banana", "éclair", "apple", "Apple", "ÉCLAIR", "Eclair"},
                 VXLIB_SZLIST_CASE_SORTED);
    // root collation ignoring case; é sorts with e, after plain e; equal items keep their order
    EXPECT_EQ(Items(l.ptr),
              (Strings{"apple", "Apple", "Banana", "cherry", "Eclair", "éclair", "ÉCLAIR"}));
    // The new string goes before the equal "Banana", so its position is 2, after the two spellings
    // of "apple".
    EXPECT_EQ(VXLIBSzListInsert(&l.ptr, 0, "BANANA"), 2);
    const int found = VXLIBSzListCaseFind(l.ptr, "ÉclaiR");
    // The insert moved the two accented spellings from 5 and 6 to 6 and 7. They compare equal, so
    // the binary search may stop at either.
    EXPECT_TRUE(found == 6 || found == 7) << found;
    EXPECT_EQ(VXLIBSzListCaseFind(l.ptr, "date"), -1);
}

TEST(SzList, FindAndCaseFindRefuseTheOtherSortedMode) {
    ListHolder bytes({"a"}, VXLIB_SZLIST_SORTED);
    ListHolder caseless({"a"}, VXLIB_SZLIST_CASE_SORTED);
    VXLIBErrSet(0, nullptr, 0);
    // A binary search needs the order it compares by, so a list sorted the other way is refused
    // even when the string is present. The result is -1 as for a missing string; only the error
    // code tells the two apart.
    EXPECT_EQ(VXLIBSzListFind(caseless.ptr, "a"), -1);
    ExpectError(ERR_BAD_PARAMETER);
    VXLIBErrSet(0, nullptr, 0);
    EXPECT_EQ(VXLIBSzListCaseFind(bytes.ptr, "a"), -1);
    ExpectError(ERR_BAD_PARAMETER);
    EXPECT_EQ(VXLIBSzListFind(nullptr, "a"), -1);
    EXPECT_EQ(VXLIBSzListFind(bytes.ptr, nullptr), -1);
    EXPECT_EQ(VXLIBSzListCaseFind(nullptr, "a"), -1);
    // not found is no error
    VXLIBErrSet(0, nullptr, 0);
    EXPECT_EQ(VXLIBSzListFind(bytes.ptr, "b"), -1);
    ExpectError(0);
}

TEST(SzList, UnsortedCaseFindScansWithUnicodeComparison) {
    ListHolder l({"Über", "ärger", "\xff\xfe"}, 0);
    // Case is ignored for non-ASCII letters too, but accents still count: "über" matches item 0
    // and "uber" matches nothing. The last item is not valid UTF-8, and the failed search has to
    // pass over it.
    EXPECT_EQ(VXLIBSzListCaseFind(l.ptr, "ÄRGER"), 1);
    EXPECT_EQ(VXLIBSzListCaseFind(l.ptr, "über"), 0);
    EXPECT_EQ(VXLIBSzListCaseFind(l.ptr, "uber"), -1);
    EXPECT_EQ(VXLIBSzListFind(l.ptr, "\xff\xfe"), 2);
}

// Relabelling a list sorted one way as sorted the other way would break every binary search.
TEST(SzList, SortIntoTheOtherSortedModeSortsAgain) {
    ListHolder l({"b", "B", "a", "C"}, VXLIB_SZLIST_SORTED);
    EXPECT_EQ(Items(l.ptr), (Strings{"B", "C", "a", "b"}));
    VXLIBSzListSort(l.ptr, VXLIB_SZLIST_CASE_SORTED);
    EXPECT_EQ(l.ptr->mode, VXLIB_SZLIST_CASE_SORTED);
    // "B" precedes "b" because they are equal when case is ignored and the sort keeps their
    // previous order, which was the byte order "B", "C", "a", "b".
    EXPECT_EQ(Items(l.ptr), (Strings{"a", "B", "b", "C"}));
    EXPECT_EQ(VXLIBSzListCaseFind(l.ptr, "c"), 3);
    // relabelling as unsorted keeps the order; sorting back sorts again
    VXLIBSzListSort(l.ptr, VXLIB_SZLIST_UNSORTED);
    EXPECT_EQ(Items(l.ptr), (Strings{"a", "B", "b", "C"}));
    VXLIBSzListSort(l.ptr, VXLIB_SZLIST_SORTED);
    EXPECT_EQ(Items(l.ptr), (Strings{"B", "C", "a", "b"}));
    VXLIBSzListSort(nullptr, VXLIB_SZLIST_SORTED);
}

TEST(SzList, OrOrdersResultByModes) {
    struct Case {
        const char *name;
        Strings dst;
        int dstMode;
        Strings src;
        int srcMode;
        // Expected items when the union is written into dst. It keeps dst's mode, so additions are
        // appended to an unsorted list and placed in order in a sorted one. Duplicates already in
        // dst stay, while strings from src are added once.
        Strings inPlace;
        // Expected items of a separate result list. If just one input is sorted, its items come
        // first and the other's missing ones follow: src {"a", "c"} and dst {"z", "b", "a"} give
        // "a", "c", "z", "b". That order is no longer sorted, so freshMode is 0.
        Strings fresh;
        int freshMode;
    } cases[] = {
        {"both unsorted",
         {"a", "b", "a"},
         0,
         {"c", "b", "c", "d"},
         0,
         {"a", "b", "a", "c", "d"},
         {"a", "b", "a", "c", "d"},
         0},
        {"dst unsorted, src sorted",
         {"z", "b", "a"},
         0,
         {"c", "a"},
         VXLIB_SZLIST_SORTED,
         {"z", "b", "a", "c"},
         {"a", "c", "z", "b"},
         0},
        {"dst sorted, src unsorted",
         {"c", "a"},
         VXLIB_SZLIST_SORTED,
         {"d", "a", "b", "d"},
         0,
         {"a", "b", "c", "d"},
         {"a", "c", "d", "b"},
         0},
        {"both sorted",
         {"c", "a"},
         VXLIB_SZLIST_SORTED,
         {"e", "c", "b"},
         VXLIB_SZLIST_SORTED,
         {"a", "b", "c", "e"},
         {"a", "b", "c", "e"},
         VXLIB_SZLIST_SORTED},
        {"both case sorted",
         {"apple"},
         VXLIB_SZLIST_CASE_SORTED,
         {"APPLE", "Banana"},
         VXLIB_SZLIST_CASE_SORTED,
         {"apple", "Banana"},
         {"apple", "Banana"},
         VXLIB_SZLIST_CASE_SORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One src serves both variants below, so the first union must leave it intact for the
        // second. Each variant builds its own dst because the in-place form changes it.
        ListHolder src(c.src, c.srcMode);
        {
            ListHolder dst(c.dst, c.dstMode);
            const Strings dstBefore = Items(dst.ptr);
            const int freeBefore = dst.ptr->free;
            VXLIBSzList *result = VXLIBSzListOr(&dst.ptr, src.ptr, VXLIB_SZLIST_OR_NEW);
            ASSERT_NE(result, nullptr);
            EXPECT_NE(result, dst.ptr);
            EXPECT_EQ(Items(result), c.fresh);
            EXPECT_EQ(result->mode, c.freshMode);
            EXPECT_EQ(Items(dst.ptr), dstBefore);
            EXPECT_EQ(dst.ptr->free, freeBefore);
            ExpectConsistent(result);
            // A new list belongs to the caller and needs its own free. The in-place result below
            // is the holder's own block and must not be freed separately.
            VXLIBSzListFree(result);
        }
        {
            ListHolder dst(c.dst, c.dstMode);
            VXLIBSzList *result = VXLIBSzListOr(&dst.ptr, src.ptr, 0);
            // The union may replace the block, so the returned pointer is compared with dst.ptr as
            // it stands after the call.
            ASSERT_EQ(result, dst.ptr);
            EXPECT_EQ(Items(result), c.inPlace);
            EXPECT_EQ(result->mode, c.dstMode);
            ExpectConsistent(result);
        }
    }
}

TEST(SzList, OrSkipsGapItemsAndGrowsInPlace) {
    ListHolder dst;
    ASSERT_EQ(VXLIBSzListInsert(&dst.ptr, 2, "x"), 2);
    ListHolder src;
    ASSERT_EQ(VXLIBSzListInsert(&src.ptr, 1, "y"), 1);
    Strings many;
    for (int i = 0; i < 100; i++) {
        many.push_back("key-" + std::to_string(i));
        ASSERT_GE(VXLIBSzListPush(&src.ptr, many.back().c_str()), 0);
    }
    // dst has gaps at 0 and 1 and src has one at 0. None of them reach the result, which starts
    // directly with "x" and "y".
    VXLIBSzList *fresh = VXLIBSzListOr(&dst.ptr, src.ptr, VXLIB_SZLIST_OR_NEW);
    ASSERT_NE(fresh, nullptr);
    Strings expected{"x", "y"};
    expected.insert(expected.end(), many.begin(), many.end());
    EXPECT_EQ(Items(fresh), expected);
    VXLIBSzListFree(fresh);

    VXLIBSzList *inPlace = VXLIBSzListOr(&dst.ptr, src.ptr, 0);
    ASSERT_EQ(inPlace, dst.ptr);
    EXPECT_EQ(Items(dst.ptr), expected);
    // The 102 pointers alone take 816 bytes, so the original 512-byte block cannot hold the union.
    EXPECT_GT(dst.ptr->size, 512);
    ExpectConsistent(dst.ptr);
    // with itself: only compaction
    EXPECT_EQ(VXLIBSzListOr(&dst.ptr, dst.ptr, 0), dst.ptr);
    EXPECT_EQ(Items(dst.ptr), expected);
}

TEST(SzList, OrRefusesBadArgumentsAndMixedSortedModes) {
    ListHolder bytes({"a"}, VXLIB_SZLIST_SORTED);
    ListHolder caseless({"a"}, VXLIB_SZLIST_CASE_SORTED);
    VXLIBSzList *none = nullptr;
    // Both forms must refuse the same inputs. Two different sort orders have no common order to
    // merge by, even though the lists hold the same string.
    for (int flags : {0, VXLIB_SZLIST_OR_NEW}) {
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(VXLIBSzListOr(&bytes.ptr, caseless.ptr, flags), nullptr);
        ExpectError(ERR_BAD_PARAMETER);
        EXPECT_EQ(VXLIBSzListOr(nullptr, caseless.ptr, flags), nullptr);
        EXPECT_EQ(VXLIBSzListOr(&none, caseless.ptr, flags), nullptr);
        EXPECT_EQ(VXLIBSzListOr(&bytes.ptr, nullptr, flags), nullptr);
    }
    EXPECT_EQ(Items(bytes.ptr), Strings{"a"});
}

TEST(SzList, Dump2StrJoinsWithinBuffer) {
    ListHolder l({"a", "b", "c"}, 0);
    char buf[16];
    // The joined text has 7 characters and needs 8 bytes with its NUL. At size 7 the text ends
    // after "b", because a separator and its item are written together or not at all. Size 4 holds
    // only "a", since "a, b" needs 5, and size 1 holds just the NUL.
    struct Case {
        int size;
        int result;
        const char *text;
    } cases[] = {{16, 7, "a, b, c"}, {8, 7, "a, b, c"}, {7, -1, "a, b"}, {4, -1, "a"}, {1, -1, ""}};
    for (const Case &c : cases) {
        std::memset(buf, 'X', sizeof buf);
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(VXLIBSzListDump2Str(l.ptr, ", ", buf, c.size), c.result) << c.size;
        EXPECT_STREQ(buf, c.text) << c.size;
        ExpectError(c.result < 0 ? ERR_RESULT_TOO_LONG : 0);
        // Bytes from the stated size onward must still hold the filler, which shows that even a
        // shortened result stays within the limit.
        for (int i = c.size; i < static_cast<int>(sizeof buf); i++) {
            EXPECT_EQ(buf[i], 'X') << "wrote beyond the buffer at " << i;
        }
    }
    ListHolder empty;
    EXPECT_EQ(VXLIBSzListDump2Str(empty.ptr, ",", buf, 1), 0);
    EXPECT_STREQ(buf, "");
    ASSERT_EQ(VXLIBSzListInsert(&empty.ptr, 2, "z"), 2);
    // Gaps are joined as empty strings and keep their separators, so two gaps and "z" give ",,z"
    // with length 3.
    EXPECT_EQ(VXLIBSzListDump2Str(empty.ptr, ",", buf, sizeof buf), 3);
    EXPECT_STREQ(buf, ",,z");
}

TEST(SzList, Dump2StrRefusesBadArgumentsWithLogLine) {
    ListHolder l({"a"}, 0);
    char buf[8];
    struct Case {
        const VXLIBSzList *list;
        const char *sep;
        char *buf;
        // Size 0 is refused as a bad parameter rather than reported as too long, because not even
        // the terminating NUL would fit.
        int size;
    } cases[] = {{nullptr, ",", buf, 8},
                 {l.ptr, nullptr, buf, 8},
                 {l.ptr, ",", nullptr, 8},
                 {l.ptr, ",", buf, 0},
                 {l.ptr, ",", buf, -1}};
    for (const Case &c : cases) {
        VXLIBErrSet(0, nullptr, 0);
        EXPECT_EQ(VXLIBSzListDump2Str(c.list, c.sep, c.buf, c.size), -1);
        ExpectError(ERR_BAD_PARAMETER);
    }
    // A refusal also writes to the system log at error priority, with the source position at the
    // start of the message. One matching line is enough here; the loop above checks the result and
    // error code of each case.
    vexotest::SyslogLine line = vexotest::WaitForSyslog("Parameter error");
    EXPECT_EQ(line.priority, LOG_ERR);
    EXPECT_TRUE(vexotest::StartsWithSourceLine(line.message)) << line.message;
}

}  // namespace
