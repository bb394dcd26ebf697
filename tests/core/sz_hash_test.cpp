// The string hash: slot function, probing, tombstones, growth and ownership of strings.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/sz_hash.h"
#include "core/sz_list.h"

namespace {

struct HashGuard {
    VXLIBSzHash *h;
    explicit HashGuard(int size = 0) : h(VXLIBSzHashAlloc(size)) {}
    ~HashGuard() { VXLIBSzHashFree(h); }
};

// "`prefix``n`", built by appending (GCC 12 at -O3 warns wrongly about prepending to a string).
std::string Numbered(const char *prefix, int n) {
    std::string s = prefix;
    s += std::to_string(n);
    return s;
}

}  // namespace

TEST(SzHash, NewBlockLayout) {
    for (int size : {-7, 0, 100, 512, 4000}) {
        HashGuard g(size);
        ASSERT_NE(g.h, nullptr);
        EXPECT_EQ(g.h->slotCount, 31);
        EXPECT_EQ(g.h->itemCount, 0);
        EXPECT_EQ(g.h->poolSize, size > 512 ? size : 512) << size;
        EXPECT_EQ(g.h->poolFree, g.h->poolSize);
        // The pool follows the 24-byte header and the 16-byte slots.
        EXPECT_EQ(g.h->poolNext, reinterpret_cast<char *>(g.h) + 24 + 16 * 31);
    }
}

TEST(SzHash, HomeSlotIsWordSumModuloSlotCount) {
    struct Case {
        std::string key;
        int slot;
    };
    // "abcd" = 0x64636261; "abcde" adds 0x65; five 0xff bytes wrap around to 0xfe.
    const Case cases[] = {
        {"", 0},
        {"a", 97 % 31},
        {"abcd", 0x64636261 % 31},
        {"abcde", (0x64636261 + 0x65) % 31},
        {"\xff\xff\xff\xff\xff", 0xfe % 31},
        {"support_disk_compatibility", 28},
    };
    for (const Case &c : cases) {
        HashGuard g;
        EXPECT_EQ(VXLIBSzHashSetValue(&g.h, c.key.c_str(), "v"), c.slot) << c.key;
        EXPECT_STREQ(VXLIBSzHashGetValue(g.h, c.key.c_str()), "v");
    }
}

TEST(SzHash, CollisionsProbeLinearlyAndWrap) {
    HashGuard g;
    // "a" (97) and "\x80" (128 = 97 + 31) share slot 4; slot 30 wraps to slot 0.
    EXPECT_EQ(VXLIBSzHashSetValue(&g.h, "a", "1"), 4);
    EXPECT_EQ(VXLIBSzHashSetValue(&g.h, "\x80", "2"), 5);
    EXPECT_EQ(VXLIBSzHashSetValue(&g.h, "\x1e", "3"), 30);  // 30
    EXPECT_EQ(VXLIBSzHashSetValue(&g.h, "=", "4"), 0);      // 61 = 30 + 31
    EXPECT_EQ(VXLIBSzHashSetValue(&g.h, "\\", "5"), 1);     // 92 = 30 + 62
    EXPECT_STREQ(VXLIBSzHashGetValue(g.h, "\\"), "5");
    EXPECT_STREQ(VXLIBSzHashGetValue(g.h, "\x80"), "2");
    EXPECT_EQ(VXLIBSzHashGetValue(g.h, "\x9f"), nullptr);  // 159 = slot 4, not present
}

TEST(SzHash, TombstonesKeepProbeChainsAndAreReusedAfterTheHome) {
    HashGuard g;
    ASSERT_EQ(VXLIBSzHashSetValue(&g.h, "a", "1"), 4);
    ASSERT_EQ(VXLIBSzHashSetValue(&g.h, "\x80", "2"), 5);
    ASSERT_EQ(VXLIBSzHashSetValue(&g.h, "\x9f", "3"), 6);
    EXPECT_STREQ(VXLIBSzHashRemoveKey(g.h, "\x80"), "2");
    EXPECT_EQ(g.h->itemCount, 2);
    EXPECT_EQ(g.h->slots[5].key, nullptr);
    EXPECT_NE(g.h->slots[5].value, nullptr);
    // The lookup of a key behind the removed slot passes over it.
    EXPECT_STREQ(VXLIBSzHashGetValue(g.h, "\x9f"), "3");
    EXPECT_EQ(VXLIBSzHashRemoveKey(g.h, "\x80"), nullptr);
    // A new key takes the first free slot after its home: the tombstone.
    EXPECT_EQ(VXLIBSzHashSetValue(&g.h, "\xbe", "4"), 5);  // 190 = 4 + 6 * 31
    // A tombstone in the home slot itself is passed over.
    EXPECT_STREQ(VXLIBSzHashRemoveKey(g.h, "a"), "1");
    EXPECT_EQ(VXLIBSzHashSetValue(&g.h, "a", "5"), 7);
    EXPECT_EQ(g.h->itemCount, 3);
}

TEST(SzHash, ReplacingValues) {
    HashGuard g;
    ASSERT_GE(VXLIBSzHashSetValue(&g.h, "k", "long value"), 0);
    const char *old = VXLIBSzHashGetValue(g.h, "k");
    int freeBefore = g.h->poolFree;
    // Not longer: overwritten in place.
    EXPECT_EQ(VXLIBSzHashSetValue(&g.h, "k", "short"), 107 % 31);
    EXPECT_EQ(VXLIBSzHashGetValue(g.h, "k"), old);
    EXPECT_STREQ(old, "short");
    EXPECT_EQ(g.h->poolFree, freeBefore);
    // Longer: appended to the pool.
    EXPECT_GE(VXLIBSzHashSetValue(&g.h, "k", "a longer value than before"), 0);
    EXPECT_STREQ(VXLIBSzHashGetValue(g.h, "k"), "a longer value than before");
    EXPECT_EQ(g.h->poolFree, freeBefore - 27);
    EXPECT_EQ(g.h->itemCount, 1);
    // A value taken from the hash itself may be stored under another key or the same key.
    const char *v = VXLIBSzHashGetValue(g.h, "k");
    EXPECT_GE(VXLIBSzHashSetValue(&g.h, "k", v + 2), 0);
    EXPECT_STREQ(VXLIBSzHashGetValue(g.h, "k"), "longer value than before");
}

TEST(SzHash, GrowsAt25thKeyAnd91stKeyKeepingEveryKey) {
    HashGuard g;
    std::vector<std::string> keys;
    for (int i = 0; i < 400; ++i) {
        keys.push_back(Numbered("key", i));
        ASSERT_GE(VXLIBSzHashSetValue(&g.h, keys.back().c_str(), Numbered("value", i).c_str()), 0);
        int n = i + 1;
        // The free share of slots is checked before each new key: below 0.25 the table grows.
        int expected = n <= 24 ? 31 : n <= 90 ? 119 : n <= 354 ? 471 : 1879;
        ASSERT_EQ(g.h->slotCount, expected) << n << " keys";
        ASSERT_EQ(g.h->itemCount, n);
    }
    for (int i = 0; i < 400; ++i) {
        ASSERT_STREQ(VXLIBSzHashGetValue(g.h, keys[static_cast<size_t>(i)].c_str()),
                     Numbered("value", i).c_str());
    }
}

TEST(SzHash, PoolGrowthFormula) {
    HashGuard g;
    // No items yet: the pool grows by n per slot plus n.
    std::string big(600, 'x');
    ASSERT_GE(VXLIBSzHashSetValue(&g.h, "k", big.c_str()), 0);
    EXPECT_EQ(g.h->slotCount, 31);
    EXPECT_EQ(g.h->poolSize, 512 + 603 * 31 + 603);
    EXPECT_EQ(g.h->poolFree, g.h->poolSize - 603);

    // With items: by poolSize / itemCount per free slot, plus n.
    HashGuard h;
    ASSERT_GE(VXLIBSzHashSetValue(&h.h, "a", std::string(400, 'y').c_str()), 0);  // 403 bytes
    ASSERT_GE(VXLIBSzHashSetValue(&h.h, "b", std::string(100, 'z').c_str()), 0);  // 103 bytes
    ASSERT_EQ(h.h->poolSize, 512);
    ASSERT_EQ(h.h->poolFree, 6);
    ASSERT_GE(VXLIBSzHashSetValue(&h.h, "c", "w"), 0);  // 4 bytes: 4 < 6, no growth
    ASSERT_EQ(h.h->poolSize, 512);
    ASSERT_GE(VXLIBSzHashSetValue(&h.h, "d", "w"), 0);  // 4 bytes: not below 2 free
    EXPECT_EQ(h.h->poolSize, 512 + (512 / 3) * (31 - 3) + 4);
    for (const char *k : {"a", "b", "c", "d"}) {
        EXPECT_NE(VXLIBSzHashGetValue(h.h, k), nullptr) << k;
    }

    // Slots and pool at once: the free slots counted are those of the table before it grows.
    HashGuard both;
    for (int i = 0; i < 24; ++i) {
        std::string k = Numbered("k", 10 + i);  // 4 bytes and 17 bytes each
        ASSERT_GE(VXLIBSzHashSetValue(&both.h, k.c_str(), "0123456789abcdef"), 0);
    }
    ASSERT_EQ(both.h->poolFree, 512 - 24 * 21);
    ASSERT_GE(VXLIBSzHashSetValue(&both.h, "k99", "vvvv"), 0);  // 9 bytes, 8 free
    EXPECT_EQ(both.h->slotCount, 119);
    EXPECT_EQ(both.h->poolSize, 512 + (512 / 24) * (31 - 24) + 9);
}

TEST(SzHash, GrowthCopiesArgumentsThatPointIntoTheHash) {
    HashGuard g;
    for (int i = 0; i < 24; ++i) {
        std::string k = Numbered("k", i);
        ASSERT_GE(VXLIBSzHashSetValue(&g.h, k.c_str(), k.c_str()), 0);
    }
    VXLIBSzHash *before = g.h;
    // The 25th key moves the block while the key ("10", the tail of "k10") and the value still
    // point into the old one.
    const char *k10 = nullptr;
    for (int i = 0; i < g.h->slotCount; ++i) {
        if (g.h->slots[i].key != nullptr && std::strcmp(g.h->slots[i].key, "k10") == 0) {
            k10 = g.h->slots[i].key;
        }
    }
    ASSERT_NE(k10, nullptr);
    ASSERT_GE(VXLIBSzHashSetValue(&g.h, k10 + 1, VXLIBSzHashGetValue(g.h, "k7")), 0);
    EXPECT_NE(g.h, before);
    EXPECT_EQ(g.h->slotCount, 119);
    EXPECT_STREQ(VXLIBSzHashGetValue(g.h, "10"), "k7");
    EXPECT_STREQ(VXLIBSzHashGetValue(g.h, "k10"), "k10");

    // A longer value for an existing key, taken from the hash, when the pool must grow.
    std::string longValue(700, 'q');
    ASSERT_GE(VXLIBSzHashSetValue(&g.h, "long", longValue.c_str()), 0);
    for (int i = 0; g.h->poolFree > 650; ++i) {
        ASSERT_GE(VXLIBSzHashSetValue(&g.h, Numbered("f", i).c_str(), "filler"), 0);
    }
    before = g.h;
    ASSERT_GE(VXLIBSzHashSetValue(&g.h, "k3", VXLIBSzHashGetValue(g.h, "long")), 0);
    EXPECT_NE(g.h, before);
    EXPECT_EQ(VXLIBSzHashGetValue(g.h, "k3"), longValue);
}

TEST(SzHash, LargeBlocksReusedAfterFreeStartEmpty) {
    // Large blocks freed by one hash are handed to the next one: nothing of the old one shows.
    for (int round = 0; round < 3; ++round) {
        HashGuard g;
        for (int i = 0; i < 1500; ++i) {
            std::string k = std::to_string(round) + "/" + std::to_string(i);
            ASSERT_GE(VXLIBSzHashSetValue(&g.h, k.c_str(), k.c_str()), 0);
        }
        EXPECT_EQ(g.h->itemCount, 1500);
        int used = 0;
        for (int i = 0; i < g.h->slotCount; ++i) {
            if (g.h->slots[i].key != nullptr) {
                ++used;
                EXPECT_EQ(g.h->slots[i].key[0], '0' + round);
            } else {
                EXPECT_EQ(g.h->slots[i].value, nullptr) << "no tombstones in a new table";
            }
        }
        EXPECT_EQ(used, 1500);
        EXPECT_EQ(VXLIBSzHashGetValue(g.h, (std::to_string(round) + "/1499").c_str()),
                  std::to_string(round) + "/1499");
        HashGuard fresh(100000);
        EXPECT_EQ(fresh.h->itemCount, 0);
        for (int i = 0; i < fresh.h->slotCount; ++i) {
            EXPECT_EQ(fresh.h->slots[i].key, nullptr);
            EXPECT_EQ(fresh.h->slots[i].value, nullptr);
        }
    }
}

TEST(SzHash, EnumKeyInSlotOrder) {
    HashGuard g;
    VXLIBSzList *list = VXLIBSzListAlloc(0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(VXLIBSzHashEnumKey(g.h, &list), 0);
    for (const char *k : {"abcde", "a", "\x80", "support_disk_compatibility"}) {
        ASSERT_GE(VXLIBSzHashSetValue(&g.h, k, "v"), 0);
    }
    VXLIBSzHashRemoveKey(g.h, "\x80");
    EXPECT_EQ(VXLIBSzHashEnumKey(g.h, nullptr), 3);
    EXPECT_EQ(VXLIBSzHashEnumKey(g.h, &list), 3);
    ASSERT_EQ(list->count, 3);
    EXPECT_STREQ(VXLIBSzListGet(list, 0), "a");                           // slot 4
    EXPECT_STREQ(VXLIBSzListGet(list, 1), "abcde");                       // slot 21
    EXPECT_STREQ(VXLIBSzListGet(list, 2), "support_disk_compatibility");  // slot 28
    VXLIBSzListFree(list);
}

TEST(SzHash, NullArguments) {
    HashGuard g;
    VXLIBSzHash *none = nullptr;
    EXPECT_EQ(VXLIBSzHashGetValue(nullptr, "k"), nullptr);
    EXPECT_EQ(VXLIBSzHashGetValue(g.h, nullptr), nullptr);
    EXPECT_EQ(VXLIBSzHashSetValue(nullptr, "k", "v"), -1);
    EXPECT_EQ(VXLIBSzHashSetValue(&none, "k", "v"), -1);
    EXPECT_EQ(VXLIBSzHashSetValue(&g.h, nullptr, "v"), -1);
    EXPECT_EQ(VXLIBSzHashSetValue(&g.h, "k", nullptr), -1);
    EXPECT_EQ(VXLIBSzHashRemoveKey(nullptr, "k"), nullptr);
    EXPECT_EQ(VXLIBSzHashRemoveKey(g.h, nullptr), nullptr);
    EXPECT_EQ(VXLIBSzHashRemoveKey(g.h, "absent"), nullptr);
    EXPECT_EQ(VXLIBSzHashEnumKey(nullptr, nullptr), -1);
    VXLIBSzList *nolist = nullptr;
    ASSERT_GE(VXLIBSzHashSetValue(&g.h, "k", "v"), 0);
    EXPECT_EQ(VXLIBSzHashEnumKey(g.h, &nolist), -1);
    VXLIBSzHashFree(nullptr);
    // An empty key is a key like any other.
    EXPECT_EQ(VXLIBSzHashSetValue(&g.h, "", ""), 0);
    EXPECT_STREQ(VXLIBSzHashGetValue(g.h, ""), "");
}
