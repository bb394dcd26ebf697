// The enclosure list cache over simulated SAS hardware: the file written from the ordered list
// and read back field for field, its exact layout (a golden file), images that must not be
// followed, the retries and the size limit of the serialization, the enclosure ids, and two
// writers at once.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_cache.h"
#include "enclosure/enclosure_order.h"
#include "tests/enclosure/sas_fixture.h"
#include "tests/support/child.h"
#include "tests/support/eventually.h"
#include "tests/support/sandbox.h"
#include "tests/support/sas_sim.h"

using namespace vexotest;

namespace {

// Builds the value from the highest byte down, so bytes 2c 02 read with a width of 2 give 0x022c,
// 556. at() throws when the range runs past the end, so a file that came out short fails the test
// instead of being read out of bounds.
uint64_t Le(const std::string &b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(b.at(at + static_cast<size_t>(i)));
    }
    return v;
}

// The inverse of Le(), lowest byte first. Operator [] does not check the range, so the caller
// keeps at + bytes inside the string; a negative number goes in as its two's complement.
void PutLe(std::string *b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        (*b)[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    }
}

// Writes 32 bytes to a line in lower case, the only case Unhex() takes, so a dump printed by a
// failed comparison can be read back by it. The last line ends in a newline even when it is short.
std::string Hexdump(const std::string &b) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(b[i]));
        out += two;
        if (i % 32 == 31 || i + 1 == b.size()) {
            out += '\n';
        }
    }
    return out;
}

// A value of -1 in hi means that no first digit is pending. Whatever is not 0-9 or a-f is skipped,
// newlines and upper case included, so words in the input would add stray digits through their
// letters a to f. An odd digit at the end is dropped.
std::string Unhex(const std::string &text) {
    std::string b;
    int hi = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0) {
            continue;
        }
        if (hi < 0) {
            hi = v;
        } else {
            b += static_cast<char>(hi << 4 | v);
            hi = -1;
        }
    }
    return b;
}

std::string Trailer() {
    // The length is given because the constructor without it would stop at the first zero byte.
    return std::string(reinterpret_cast<const char *>(VEXOEnclosureCacheTrailer),
                       ENC_CACHE_TRAILER_SIZE);
}

// Collects the items without owning them; a null start gives an empty vector. The limit of 64 ends
// the walk on a list that closes into a ring, so the size checks of the tests fail instead of
// hanging.
template <typename T>
std::vector<const T *> Chain(const T *item) {
    std::vector<const T *> v;
    for (; item != nullptr && v.size() < 64; item = item->next) {
        v.push_back(item);
    }
    return v;
}

// Every field of a record read from the cache against the live one.
void ExpectSameEnclosure(const ENC_INFO *live, const ENC_INFO *c) {
    SCOPED_TRACE(testing::Message() << std::hex << live->unique);
    EXPECT_EQ(c->cached, 1);
    EXPECT_EQ(live->cached, 0);
    EXPECT_EQ(c->isInternal, live->isInternal);
    EXPECT_EQ(c->modelId, live->modelId);
    EXPECT_EQ((std::vector<int>{c->c1, c->c2, c->c3, c->c4, c->c5}),
              (std::vector<int>{live->c1, live->c2, live->c3, live->c4, live->c5}));
    EXPECT_EQ(c->unique, live->unique);
    EXPECT_STREQ(c->modelName, live->modelName);
    // The counts are asserted, not just expected: the copies and comparisons after them read that
    // many elements from both records. A failed ASSERT leaves this function only, and the calling
    // test goes on.
    ASSERT_EQ(c->diskMax, live->diskMax);
    EXPECT_EQ(std::vector<int>(c->disks, c->disks + c->diskMax),
              std::vector<int>(live->disks, live->disks + live->diskMax));
    ASSERT_EQ(c->cacheMax, live->cacheMax);
    EXPECT_EQ(std::vector<int>(c->cacheDisks, c->cacheDisks + c->cacheMax),
              std::vector<int>(live->cacheDisks, live->cacheDisks + live->cacheMax));
    ASSERT_EQ(c->widePortNumber, live->widePortNumber);
    // Compares raw memory, so padding inside the port structures has to match too.
    EXPECT_EQ(std::memcmp(c->ports, live->ports, sizeof(ENC_WIDE_PORT_INFO) * c->widePortNumber),
              0);
    auto hc = Chain(c->HBAInfoList);
    auto hl = Chain(live->HBAInfoList);
    ASSERT_EQ(hc.size(), hl.size());
    for (size_t i = 0; i < hc.size(); ++i) {
        // The comparison stops before next, the one member that must differ, since each list links
        // its own items. A field placed after next would go unchecked.
        EXPECT_EQ(std::memcmp(hc[i], hl[i], offsetof(ENC_HBA_INFO, next)), 0) << i;
    }
    auto ec = Chain(c->expanderInfoList);
    auto el = Chain(live->expanderInfoList);
    ASSERT_EQ(ec.size(), el.size());
    for (size_t i = 0; i < ec.size(); ++i) {
        EXPECT_EQ(std::memcmp(ec[i], el[i], offsetof(ENC_EXPANDER_INFO, next)), 0) << i;
    }
    EXPECT_EQ(c->hostId, live->hostId);
    EXPECT_EQ(c->handlerKind, live->handlerKind);
    // The image holds zero in place of the handlers (see GoldenFile), so for a live record that
    // has them a match means that the reader sets them again itself.
    EXPECT_EQ(c->ledSetOne, live->ledSetOne);
    EXPECT_EQ(c->ledSetAll, live->ledSetAll);
    EXPECT_EQ(c->isMultipath, live->isMultipath);
    EXPECT_EQ(c->pathCount, live->pathCount);
    EXPECT_EQ(c->paths[0], nullptr);
    EXPECT_EQ(c->paths[1], nullptr);
}

class EnclosureCache : public ::testing::Test {
  protected:
    // The cache and the id mapping are removed so that no test reads what an earlier one left. The
    // log is cleared last, so the messages found later come from the test's own steps. The limit
    // of 17 is what lets ListTooLargeForTenKiB go one unit too far.
    void SetUp() override {
        WriteCapabilities({{"sas_enclosure_max", "17"}});
        SetHardware("HU09");
        MakeDirs(VEXO_SAS_RUN_DIR);
        std::remove(ENC_LIST_CACHE_FILE);
        std::remove(ENC_ID_MAPPING_FILE);
        ClearSyslog();
    }
    // The ids of the units' expanders by their SCSI generic nodes.
    static void MapIds(const std::vector<std::pair<std::string, int>> &ids) {
        // Call it after LayOut(): the node is that of the unit's first path, and at(0) throws for
        // a unit without one. A pair {eu1, 7} becomes a line made of the node, "=" and 7.
        std::string text;
        for (const auto &[label, id] : ids) {
            text += SasPaths(label).at(0).node + "=" + std::to_string(id) + "\n";
        }
        WriteFile(ENC_ID_MAPPING_FILE, text);
    }
};

TEST_F(EnclosureCache, RoundTripKeepsEveryField) {
    LayOut(ChainConf(2));
    MapIds({{"eu1", 7}});  // eu2 has no id yet
    ASSERT_EQ(VEXOEnclosureListCacheUpdate(), 0) << SyslogDump();
    EXPECT_TRUE(
        Logged("VEXOSAS: Failed to get enclosure id, it may not be assigned yet "
               "5001c4500002003f"));
    struct stat st;
    // lstat() does not follow links, so a link at the cache's name would fail the check for a
    // regular file.
    ASSERT_EQ(lstat(ENC_LIST_CACHE_FILE, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_FALSE(FileExists(ENC_LIST_CACHE_TMP_FILE));
    EXPECT_FALSE(FileExists(ENC_LIST_CACHE_VAR_FILE));  // no multipath support

    ENC_LIST *live = nullptr;
    int valid = 0;
    ASSERT_EQ(VEXOEnclosureEnumByValidLink(&live, &valid), 0);
    ENC_LIST *cached = nullptr;
    ASSERT_EQ(VEXOEnclosureListGetFromFile(&cached, ENC_LIST_CACHE_FILE), 0) << SyslogDump();
    auto l = Chain(live);
    auto c = Chain(cached);
    ASSERT_EQ(c.size(), 3u);
    ASSERT_EQ(l.size(), 3u);
    // In list order: the head unit, eu1 with its mapped id, and eu2, whose missing id is stored as
    // 0 and does not make the update fail.
    const int ids[] = {0, 7, 0};
    for (size_t i = 0; i < c.size(); ++i) {
        // Blocks are packed in the file: the second starts at byte 764, which is 4 past a multiple
        // of 8. A reader that only pointed into a plain copy of the image would hand out a
        // misaligned node here.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c[i]) % 8, 0u) << "node " << i << " unaligned";
        EXPECT_EQ(c[i]->linkError, l[i]->linkError);
        EXPECT_EQ(c[i]->keepInfo, 1);
        ExpectSameEnclosure(l[i]->info, c[i]->info);
        int id = -1;
        EXPECT_EQ(VEXOEnclosureIdGet(c[i]->info, &id), 0);
        EXPECT_EQ(id, ids[i]);
    }
    VEXOEnclosureListFree(live);
    VEXOEnclosureListFree(cached);

    // one buffer: free() releases it too
    ASSERT_EQ(VEXOEnclosureListCacheGet(&cached), 0);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->info->cached, 1);
    // Callers may rely on this, so nodes and records must stay in a single allocation that starts
    // at the first node.
    std::free(cached);
}

TEST_F(EnclosureCache, GoldenFile) {
    // The layout is shared with other programs: the bytes of a fixed topology never change.
    LayOut(ChainConf(2));
    // Both units get an id because the id is part of the image, in the last four bytes of each
    // block; without the mapping the bytes would differ from the golden file.
    MapIds({{"eu1", 1}, {"eu2", 2}});
    ASSERT_EQ(VEXOEnclosureListCacheUpdate(), 0) << SyslogDump();
    const std::string got = ReadFile(ENC_LIST_CACHE_FILE);
    const std::string golden =
        Unhex(ReadFile(SourcePath("tests/enclosure/enclosure_cache_golden.hex")));
    EXPECT_EQ(got, golden) << "the file now holds:\n" << Hexdump(got);

    // The fields at the offsets the layout gives them. Head unit HU09: 24 disks, no cache
    // disks, 1 port, 4 host adapters; units EU04: 12 disks, 2 ports, 1 expander.
    const size_t head = 248 + 4 * 24 + 32 + 4 * 96 + 4;
    // A block is a 24-byte node, a 224-byte record, then its arrays and the id. The head comes to
    // 248 + 96 + 32 + 384 + 4 = 764 bytes, a unit to 248 + 48 + 64 + 192 + 4 = 556, and the whole
    // file with its trailer to 764 + 1112 + 32 = 1908.
    const size_t unit = 248 + 4 * 12 + 2 * 32 + 192 + 4;
    ASSERT_EQ(got.size(), head + 2 * unit + 32);
    EXPECT_EQ(Le(got, 0, 8), 24u);
    // The link to the next block is a distance from the start of the current one, not a position
    // in the file; zero marks the last block.
    EXPECT_EQ(Le(got, 8, 8), head);
    EXPECT_EQ(Le(got, 16, 4), 0u);       // linkError
    EXPECT_EQ(Le(got, 20, 4), 1u);       // keepInfo
    EXPECT_EQ(Le(got, 24 + 4, 4), 15u);  // modelId
    EXPECT_EQ(Le(got, 24 + 32, 8), kFirstHostAddress);
    EXPECT_EQ(got.substr(24 + 40, 14), std::string("Vexotron-HU09\0", 14));
    // References inside a record count from the record's own start: 224 here is byte 24 + 224 =
    // 248 of the file.
    EXPECT_EQ(Le(got, 24 + 112, 8), 224u);            // disks
    // An empty array still has a reference. It takes no room, so it equals the reference of the
    // ports that follow.
    EXPECT_EQ(Le(got, 24 + 128, 8), 224u + 96);       // cache disks (none)
    EXPECT_EQ(Le(got, 24 + 152, 8), 224u + 96);       // ports
    EXPECT_EQ(Le(got, 24 + 136, 8), 224u + 96 + 32);  // host adapters
    EXPECT_EQ(Le(got, 24 + 144, 8), 0u);              // no expander
    EXPECT_EQ(Le(got, 24 + 176, 8), 0u);              // LED handlers are not stored
    EXPECT_EQ(Le(got, 24 + 216, 4), 1u);              // cached
    // In the image the link of a host adapter is a flag, not an offset: the entries lie side by
    // side, 96 bytes each, and the fourth and last holds 0.
    EXPECT_EQ(Le(got, 248 + 96 + 32 + 88, 8), 1u);    // another host adapter follows
    EXPECT_EQ(Le(got, 248 + 96 + 32 + 3 * 96 + 88, 8), 0u);
    EXPECT_EQ(Le(got, head - 4, 4), 0u);  // the head unit's id
    const size_t u1 = head;
    EXPECT_EQ(Le(got, u1, 8), 24u);
    EXPECT_EQ(Le(got, u1 + 8, 8), unit);
    EXPECT_EQ(Le(got, u1 + 24 + 32, 8), UnitAddress(1));
    EXPECT_EQ(Le(got, u1 + 24 + 144, 8), 224u + 48 + 64);  // expander
    EXPECT_EQ(got.substr(u1 + 248 + 48 + 64 + 48, 14), "expander-3:0" + std::string(2, '\0'));
    EXPECT_EQ(Le(got, u1 + unit - 4, 4), 1u);
    EXPECT_EQ(Le(got, u1 + unit + 8, 8), 0u);  // the last block
    EXPECT_EQ(Le(got, u1 + 2 * unit - 4, 4), 2u);
    EXPECT_EQ(got.substr(got.size() - 32), Trailer());
}

TEST_F(EnclosureCache, ImagesThatAreNotFollowed) {
    LayOut(ChainConf(2));
    ASSERT_EQ(VEXOEnclosureListCacheUpdate(), 0) << SyslogDump();
    const std::string good = ReadFile(ENC_LIST_CACHE_FILE);
    const size_t head = 764;  // the first block
    const size_t data = good.size() - 32;
    ENC_LIST *list = nullptr;
    // The untouched image has to be accepted first; otherwise the refusals below could have a
    // cause other than the damage done to each copy.
    ASSERT_EQ(VEXOEnclosureListFromFileForm(good.data(), good.size(), &list), 0);
    VEXOEnclosureListFree(list);

    struct Case {
        const char *name;
        std::string image;
    };
    // Each call changes a fresh copy of the good image, so a case carries one fault only.
    auto patched = [&](size_t at, uint64_t v, int bytes) {
        std::string b = good;
        PutLe(&b, at, v, bytes);
        return b;
    };
    // The bytes follow from their index, so every run tests the same garbage: byte 1 is 7919 % 251
    // = 138.
    std::string garbage(2000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) {
        garbage[i] = static_cast<char>(i * 7919 % 251);
    }
    std::string noEnd = good;
    // Fills record offsets 40 to 103, which leaves the name without a zero byte and the array
    // references from offset 112 on intact, so the string is the only fault.
    std::memset(&noEnd[24 + 40], 'A', 64);
    // Several values are chosen to land on something plausible. Minus 764 leads from the second
    // block back to the first, an endless loop if followed; 556 in the last block points at byte
    // 1876, where the trailer starts; 100 falls inside the first block; an array reference of 8
    // points into the record itself.
    const Case cases[] = {
        {"truncated", good.substr(0, 700) + Trailer()},
        {"cut inside the second block", good.substr(0, head + 300) + Trailer()},
        {"next block outside the image", patched(8, 1 << 20, 8)},
        {"next block backwards",
         patched(head + 8, static_cast<uint64_t>(-static_cast<int64_t>(head)), 8)},
        {"next block inside its own block", patched(8, 100, 8)},
        {"last block claims a next one", patched(head + 556 + 8, 556, 8)},
        {"record offset other than 24", patched(0, 48, 8)},
        {"disk count that does not fit", patched(24 + 20, 100000, 4)},
        {"negative port count", patched(24 + 24, 0xffffffff, 4)},
        {"array reference out of place", patched(24 + 112, 8, 8)},
        {"array reference beyond the image", patched(24 + 152, 1 << 30, 8)},
        {"a counted array without reference", patched(24 + 112, 0, 8)},
        {"host adapter list that runs on", patched(248 + 96 + 32 + 3 * 96 + 88, 1, 8)},
        {"string without its end", noEnd},
        {"record not marked cached", patched(24 + 216, 0, 4)},
        {"bytes between the last block and the trailer",
         good.substr(0, data) + std::string(8, '\0') + Trailer()},
        {"the trailer alone", Trailer()},
        {"garbage with the trailer", garbage + Trailer()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null start value, never dereferenced, shows that the function itself clears the
        // pointer when it refuses an image.
        list = reinterpret_cast<ENC_LIST *>(1);
        EXPECT_EQ(VEXOEnclosureListFromFileForm(c.image.data(), c.image.size(), &list), -1);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(VXLIBErrGet(), ERR_BAD_FORMAT);
    }

    // Read from a file, such an image gives way to a live list, with a warning.
    ClearSyslog();
    WriteFile("/run/vexosas/bad", patched(8, 1 << 20, 8));
    ASSERT_EQ(VEXOEnclosureListGetFromFile(&list, "/run/vexosas/bad"), 0);
    ASSERT_NE(list, nullptr);
    // The return value is 0 for a cached and for a live list alike; only this flag tells which one
    // came back.
    EXPECT_EQ(list->info->cached, 0);
    EXPECT_EQ(Chain(list).size(), 3u);
    VEXOEnclosureListFree(list);
    EXPECT_EQ(WaitForSyslog("VEXOSAS: failed to transfer list info from read buffer").priority,
              LOG_WARNING);
}

TEST_F(EnclosureCache, ForeignTrailerFallsBackToALiveList) {
    LayOut(ChainConf(1));
    ASSERT_EQ(VEXOEnclosureListCacheUpdate(), 0);
    std::string file = ReadFile(ENC_LIST_CACHE_FILE);
    file[file.size() - 12] = 3;  // the layout version
    // Eight bytes, fewer than the trailer's 32, so there is no whole trailer to compare. It must
    // end in the same warning as a wrong version.
    const std::string shortFile = "VeXoTrOn";
    for (const std::string &content : {file, shortFile}) {
        ClearSyslog();
        WriteFile(ENC_LIST_CACHE_FILE, content);
        ENC_LIST *list = nullptr;
        ASSERT_EQ(VEXOEnclosureListCacheGet(&list), 0);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->info->cached, 0);
        EXPECT_EQ(Chain(list).size(), 2u);
        VEXOEnclosureListFree(list);
        EXPECT_EQ(WaitForSyslog("VEXOSAS: Cache header is not the newest version, not using "
                                "cache.")
                      .priority,
                  LOG_WARNING);
    }
    ENC_LIST *list = nullptr;
    // Unlike a damaged file, a missing one is an error here and no live list takes its place;
    // making the cache is left to VEXOEnclosureListCacheGet().
    EXPECT_EQ(VEXOEnclosureListGetFromFile(&list, "/run/vexosas/none"), -1);
    EXPECT_TRUE(Logged("Failed to stat /run/vexosas/none"));
    EXPECT_EQ(VEXOEnclosureListGetFromFile(nullptr, ENC_LIST_CACHE_FILE), -1);
    EXPECT_TRUE(Logged("error parameters"));
}

// By the sizes in GoldenFile, 16 units need 764 + 16 * 556 + 32 = 9692 bytes, and 17 need 10248,
// just 8 over the 10240 of 10 KiB. A larger block would lower the number of units that fit.
TEST_F(EnclosureCache, ListTooLargeForTenKiB) {
    // 16 units fit in 10 KiB; a 17th does not
    LayOut(ChainConf(17));
    void *buf = nullptr;
    EXPECT_EQ(VEXOEnclosureSerializedListGet(&buf), -1);
    EXPECT_EQ(buf, nullptr);
    EXPECT_TRUE(Logged("serialize too many times, exceed our default limit 10"));
    EXPECT_EQ(VEXOEnclosureListCacheUpdate(), -1);
    EXPECT_FALSE(FileExists(ENC_LIST_CACHE_FILE));

    // The hardware still has 17 units; the lower limit cuts the list to 16, and it takes effect
    // within the running process.
    WriteCapabilities({{"sas_enclosure_max", "16"}});
    int size = VEXOEnclosureSerializedListGet(&buf);
    EXPECT_EQ(size, 764 + 16 * 556 + 32);
    std::free(buf);

    // the serializer itself: too small a buffer, and lists it cannot hold
    ENC_LIST *list = nullptr;
    int valid = 0;
    ASSERT_EQ(VEXOEnclosureEnumByValidLink(&list, &valid), 0);
    // Room for the head's block of 764 bytes but not for the first unit's, which would end at
    // 1320, so the serializer runs out in the middle of the list.
    std::vector<unsigned char> small(1024);
    EXPECT_EQ(VEXOEnclosureListSerialize(list, small.data(), small.size()), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(VEXOEnclosureListSerialize(nullptr, small.data(), small.size()), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    ENC_INFO *info = list->info;
    list->info = nullptr;
    EXPECT_EQ(VEXOEnclosureListSerialize(list, small.data(), small.size()), -1);
    EXPECT_EQ(VXLIBErrGet(), ERR_BAD_PARAMETER);
    // The record goes back before the list is freed; otherwise it would leak.
    list->info = info;
    VEXOEnclosureListFree(list);
}

TEST_F(EnclosureCache, TenEnumerationsWithLinkErrors) {
    LayOut(ChainConf(1));
    SasFault("eu1", "smp", "errno 5");  // every DISCOVER LIST fails
    WriteFile("/sandbox/timewarp", "1000\n");
    ASSERT_EQ(VEXOEnclosureListCacheUpdate(), 0) << SyslogDump();
    std::remove("/sandbox/timewarp");
    // Ten enumerations have nine waits between them, so the last count logged is 9. Giving up is
    // reported once, and the update still succeeds.
    EXPECT_EQ(SyslogCountSoFar("Enclosure list not ready yet. Retry after 500ms. Count:"), 9);
    EXPECT_TRUE(Logged("Count:9"));
    EXPECT_EQ(SyslogCountSoFar("Enclosure enumernation retry up to limit. Be aware of incompelete "
                               "information."),
              1);
    const std::string file = ReadFile(ENC_LIST_CACHE_FILE);
    EXPECT_EQ(Le(file, 16, 4), 1u);  // the list is cached as it came, linkError and all
}

// The cache lives in a folder of root's alone and is read only from a regular file there: a
// link in place of the folder, a folder others may write to, and a FIFO, a link or a device at
// the cache's name are neither written through nor read (a live list is handed out instead).
TEST_F(EnclosureCache, FolderAndFilesThatAreNotOurs) {
    LayOut(ChainConf(1));
    ASSERT_EQ(VEXOEnclosureListCacheUpdate(), 0);
    const std::string image = ReadFile(ENC_LIST_CACHE_FILE);
    struct Case {
        const char *name;
        const char *setup;  // shell text
        bool folder;        // the folder itself is refused (else only the file)
    } cases[] = {
        {"link in place of the folder",
         "mv /run/vexosas /tmp/elsewhere && ln -s /tmp/elsewhere /run/vexosas", true},
        {"folder others may write to", "chmod 1777 /run/vexosas", true},
        {"another user's folder", "chown 1234 /run/vexosas", true},
        {"FIFO at the cache's name", "rm -f /run/vexosas/.encList && mkfifo /run/vexosas/.encList",
         false},
        {"link at the cache's name",
         "mv /run/vexosas/.encList /tmp/elsewhere.cache && "
         "ln -s /tmp/elsewhere.cache /run/vexosas/.encList",
         false},
        {"device at the cache's name",
         "rm -f /run/vexosas/.encList && mknod /run/vexosas/.encList c 1 5", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a new folder, since the one before may have left a link, a FIFO
        // or a foreign owner. Removing a link does not remove its target, so the places under /tmp
        // are named as well.
        RunProgram({"/bin/sh", "-c",
                    "rm -rf /run/vexosas /tmp/elsewhere /tmp/elsewhere.cache && mkdir -m 755 "
                    "/run/vexosas"});
        // The image is a valid one, so where it can still be reached through the link or the
        // refused folder, reading it would succeed and show up as cached == 1.
        WriteFile(ENC_LIST_CACHE_FILE, image);
        ASSERT_EQ(RunProgram({"/bin/sh", "-c", c.setup}).status, 0);
        ClearSyslog();
        if (c.folder) {
            EXPECT_EQ(VEXOEnclosureListCacheUpdate(), -1);
            EXPECT_TRUE(Logged("Fail to mkdir /run/vexosas/")) << SyslogDump();
            EXPECT_FALSE(FileExists("/tmp/elsewhere/encListTmp"));
        }
        alarm(60);  // a reader held by a FIFO ends the test here
        ENC_LIST *list = nullptr;
        EXPECT_EQ(VEXOEnclosureListCacheGet(&list), 0) << SyslogDump();
        // Cancelled before the next ASSERT, which could leave the test with the alarm still
        // running and kill a later one.
        alarm(0);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->info->cached, 0) << "read from a file that is not the cache";
        EXPECT_EQ(Chain(list).size(), 2u);
        VEXOEnclosureListFree(list);
        if (c.folder) {
            EXPECT_TRUE(Logged("/run/vexosas/ cannot hold the cache, not using cache"));
        } else {
            EXPECT_TRUE(Logged("VEXOSAS: Cache header is not the newest version"));
        }
    }
    RunProgram({"/bin/sh", "-c",
                "rm -rf /run/vexosas /tmp/elsewhere /tmp/elsewhere.cache && mkdir -m 755 "
                "/run/vexosas"});
}

TEST_F(EnclosureCache, CacheGetMakesAMissingCache) {
    LayOut(ChainConf(1));
    ENC_LIST *list = nullptr;
    ASSERT_EQ(VEXOEnclosureListCacheGet(&list), 0) << SyslogDump();
    ASSERT_NE(list, nullptr);
    // The flag is set, so the list was read back from the file just made and not handed out
    // straight from the enumeration.
    EXPECT_EQ(list->info->cached, 1);
    EXPECT_EQ(Chain(list).size(), 2u);
    VEXOEnclosureListFree(list);
    EXPECT_TRUE(FileExists(ENC_LIST_CACHE_FILE));
    // without any enclosure the cache cannot be made
    LayOut("host host0 board=\"Eval Board\" address=0x500605b000a10000\n");
    // The cache made above has to go first, or it would be read and the missing hardware never
    // noticed.
    std::remove(ENC_LIST_CACHE_FILE);
    EXPECT_EQ(VEXOEnclosureListCacheGet(&list), -1);
    EXPECT_TRUE(Logged("Failed to stat shared status file."));
}

// True once some process waits for a flock (a "->" line of /proc/locks).
bool SomeoneWaitsForAFlock() {
    std::istringstream in(ReadFile("/proc/locks"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_F(EnclosureCache, WriterThatWaitedNeverWritesIntoThePublishedFile) {
    LayOut(ChainConf(1));
    // another writer holds the temporary file
    int held = open(ENC_LIST_CACHE_TMP_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(write(held, "OLD", 3), 3);
    // Locked before the writer starts, so the writer is sure to find the temporary file taken and
    // has to wait.
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    Child writer([] { return VEXOEnclosureListCacheUpdate() == 0 ? 0 : 1; });
    ASSERT_GE(writer.pid(), 0);
    Eventually(SomeoneWaitsForAFlock, std::chrono::seconds(30), std::chrono::milliseconds(10));
    ASSERT_TRUE(SomeoneWaitsForAFlock());
    // ... and publishes it, then lets go
    ASSERT_EQ(rename(ENC_LIST_CACHE_TMP_FILE, ENC_LIST_CACHE_FILE), 0);
    // An explicit unlock, because a flock belongs to the open file and not to the process: closing
    // the descriptor here would not release it while a forked child still has a copy.
    ASSERT_EQ(flock(held, LOCK_UN), 0);
    EXPECT_EQ(writer.Wait(), 0) << SyslogDump();
    // the published file was left alone; the waiting writer published a whole file of its own
    char old[8] = {};
    // The descriptor still reaches the old file after another took its name. Exactly 3 bytes out
    // of a possible 8 show that it was neither truncated nor written further.
    EXPECT_EQ(pread(held, old, sizeof old, 0), 3);
    EXPECT_STREQ(old, "OLD");
    close(held);
    const std::string file = ReadFile(ENC_LIST_CACHE_FILE);
    ENC_LIST *list = nullptr;
    ASSERT_EQ(VEXOEnclosureListFromFileForm(file.data(), file.size(), &list), 0);
    EXPECT_EQ(Chain(list).size(), 2u);
    VEXOEnclosureListFree(list);
}

TEST_F(EnclosureCache, TwoWritersAtOnceLeaveOneWholeFile) {
    LayOut(ChainConf(2));
    ASSERT_EQ(VEXOEnclosureListCacheUpdate(), 0);
    // The same topology gives the same bytes, so whichever writer comes last must leave exactly
    // this content.
    const std::string whole = ReadFile(ENC_LIST_CACHE_FILE);
    std::vector<Child> writers;
    // Room for both up front, so adding the second does not move the first while its process runs.
    writers.reserve(2);
    for (int n = 0; n < 2; ++n) {
        writers.emplace_back([] {
            int failed = 0;
            for (int i = 0; i < 8; ++i) {
                // Counts the failed updates, 0 to 8, and hands the number back through Wait().
                failed += VEXOEnclosureListCacheUpdate() != 0;
            }
            return failed;
        });
        ASSERT_GE(writers.back().pid(), 0);
    }
    // read along while they write: every read is a whole cache
    int reads = 0;
    int whole_reads = 0;
    // The state of the writers is taken after each read, so at least one read happens even if both
    // have already ended.
    for (bool running = true; running;) {
        ENC_LIST *list = nullptr;
        ASSERT_EQ(VEXOEnclosureListGetFromFile(&list, ENC_LIST_CACHE_FILE), 0);
        ++reads;
        // A torn file would still return 0, with a live list in its place; the cached flag is what
        // proves that the file itself was whole.
        whole_reads += list != nullptr && list->info->cached == 1 && Chain(list).size() == 3;
        VEXOEnclosureListFree(list);
        running = false;
        for (Child &w : writers) {
            running |= !w.Ended();
        }
    }
    for (Child &w : writers) {
        EXPECT_EQ(w.Wait(), 0) << "updates that failed";
    }
    EXPECT_EQ(whole_reads, reads);
    EXPECT_EQ(ReadFile(ENC_LIST_CACHE_FILE), whole);
    EXPECT_FALSE(FileExists(ENC_LIST_CACHE_TMP_FILE));
}

}  // namespace
