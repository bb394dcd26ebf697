// The sampling rule: the second value beside the checksum, for each kind of file.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/error.h"
#include "lib/cksum/cksum.h"
#include "tests/cksum/cksum_test_util.h"
#include "tests/support/sandbox.h"

using namespace vexotest;
using namespace cksumtest;

namespace {

struct Sampled {
    int result;
    long offset, sample, size;
};

Sampled Sample(const std::string &path, long offset) {
    Sampled s{0, offset, -1, -1};
    s.result = CksumSample(path.c_str(), &s.offset, &s.sample, &s.size);
    return s;
}

long SumOf(const std::string &data, size_t at, size_t n) {
    long sum = 0;
    for (size_t i = at; i < at + n && i < data.size(); ++i) {
        sum += static_cast<unsigned char>(data[i]);
    }
    return sum;
}

}  // namespace

TEST(CksumSample, FilesAndTheWindow) {
    const std::string hundred = Bytes(100, 1);
    WriteFile("/tmp/hundred", hundred);
    WriteFile("/tmp/two", std::string("\x05\xf7", 2));
    WriteFile("/tmp/five", "\x01\x02\x03\x04\x05");
    WriteFile("/tmp/empty", "");
    struct Case {
        const char *path;
        long given;  // a manifest's field 4 (offset + size), or -1 for a writer
        long offset, sample, size;
    } cases[] = {
        // offset 98 is too close to the end: the window moves back by four
        {"/tmp/hundred", 198, 94, SumOf(hundred, 94, 4), 100},
        {"/tmp/hundred", 100, 0, SumOf(hundred, 0, 4), 100},
        {"/tmp/hundred", 196, 96, SumOf(hundred, 96, 4), 100},
        {"/tmp/hundred", 197, 93, SumOf(hundred, 93, 4), 100},
        // shorter than four bytes: every byte, from offset 0, whatever the offset
        {"/tmp/two", 3, 0, 0x05 + 0xf7, 2},
        {"/tmp/two", -1, 0, 0x05 + 0xf7, 2},
        // an offset of 3 or less near the end takes the last four bytes
        {"/tmp/five", 8, 1, 2 + 3 + 4 + 5, 5},
        {"/tmp/empty", 0, 0, 2767, 0},
        {"/tmp/empty", -1, 0, 2767, 0},
    };
    for (const Case &c : cases) {
        Sampled s = Sample(c.path, c.given);
        EXPECT_EQ(s.result, 0) << c.path << " " << c.given;
        EXPECT_EQ(s.offset, c.offset) << c.path << " " << c.given;
        EXPECT_EQ(s.sample, c.sample) << c.path << " " << c.given;
        EXPECT_EQ(s.size, c.size) << c.path << " " << c.given;
    }
}

TEST(CksumSample, SpecialFilesHaveFixedRecordsAndLinksAreNotFollowed) {
    ASSERT_EQ(mkfifo("/tmp/fifo", 0600), 0);
    ASSERT_EQ(mknod("/tmp/chr", S_IFCHR | 0600, makedev(1, 3)), 0);
    ASSERT_EQ(mknod("/tmp/blk", S_IFBLK | 0600, makedev(7, 0)), 0);
    WriteFile("/tmp/target", Bytes(5000, 2));
    ASSERT_EQ(symlink("target", "/tmp/link"), 0);  // link text of 6 characters
    struct Case {
        const char *path;
        long given, offset, sample, size;
    } cases[] = {
        {"/tmp/blk", -1, 117, 2552, 0},
        {"/tmp/chr", -1, 130, 1814, 0},
        {"/tmp/fifo", -1, 51, 1824, 0},
        {"/tmp/fifo", 999, 51, 1824, 0},
        // a link: its text length is the size and the offset is the sample
        {"/tmp/link", 6 + 3, 3, 3, 6},
    };
    for (const Case &c : cases) {
        Sampled s = Sample(c.path, c.given);
        EXPECT_EQ(s.result, 0) << c.path;
        EXPECT_EQ(s.offset, c.offset) << c.path;
        EXPECT_EQ(s.sample, c.sample) << c.path;
        EXPECT_EQ(s.size, c.size) << c.path;
    }
    Sampled w = Sample("/tmp/link", -1);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.size, 6);
    EXPECT_GE(w.offset, 0);
    EXPECT_LT(w.offset, 6);
    EXPECT_EQ(w.sample, w.offset);
}

TEST(CksumSample, Failures) {
    WriteFile("/tmp/hundred", Bytes(100, 1));
    MakeDirs("/tmp/dir/sub");
    // field 4 written as 99 (offset 40 in 59 bytes); the file has grown to 100 bytes since
    EXPECT_EQ(Sample("/tmp/hundred", 99).result, ERR_CKSUM_FILE_GREW);
    EXPECT_EQ(Sample("/tmp/missing", -1).result, ERR_STAT_FAILED);
    // a directory opens but does not read
    EXPECT_EQ(Sample("/tmp/dir", 4096 + 8).result, ERR_READ_FAILED);
    Sampled untouched = Sample("/tmp/missing", 77);
    EXPECT_EQ(untouched.offset, 77);
}

TEST(CksumSample, WriterOffsetsAreRandomAndKeepTheWindowInside) {
    const std::string data = Bytes(64, 3);
    WriteFile("/tmp/f", data);
    std::set<long> offsets;
    for (int i = 0; i < 200; ++i) {
        Sampled s = Sample("/tmp/f", -1);
        ASSERT_EQ(s.result, 0);
        ASSERT_GE(s.offset, 0);
        ASSERT_LE(s.offset + 4, 64);
        EXPECT_EQ(s.sample, SumOf(data, static_cast<size_t>(s.offset), 4));
        // a reader handed offset + size finds the same window
        Sampled r = Sample("/tmp/f", s.offset + s.size);
        EXPECT_EQ(r.offset, s.offset);
        EXPECT_EQ(r.sample, s.sample);
        offsets.insert(s.offset);
    }
    EXPECT_GT(offsets.size(), 10u);
}
