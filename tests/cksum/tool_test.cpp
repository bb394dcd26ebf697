// The checksum tool "/usr/bin/cksum -o 3" and its CRC-32 code, against references: the
// definition computed bit by bit, the published check value, and Python's zlib.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "lib/cksum/crc32.h"
#include "tests/cksum/cksum_test_util.h"
#include "tests/support/sandbox.h"

using namespace vexotest;
using namespace cksumtest;

namespace {

// Checks the CRC-32 engines in-process against ReferenceCrc, and the installed tool by running it
// and comparing its output, errors and status. The expected output is put together by Line or
// produced by Python's zlib, in the form of checksum, size and name separated by blanks. The tool
// tests share a fixture that installs the tool first, since they run it at its fixed path.
std::string Line(uint32_t crc, size_t size, const std::string &name) {
    return std::to_string(crc) + " " + std::to_string(size) + " " + name + "\n";
}

class CksumTool : public ::testing::Test {
  protected:
    void SetUp() override { InstallTool(); }
};

}  // namespace

// Every engine the CPU has, over lengths around each engine's block sizes and starting at
// unaligned addresses, in one piece and split in two.
TEST(Crc32, EnginesMatchTheDefinition) {
    // Just long enough for the largest case: offset 3 plus length 69997 is 70000, so substr never
    // cuts a piece short.
    const std::string data = Bytes(70000, 7);
    std::vector<vexocrc::Engine> engines = {vexocrc::Engine::kTable};
    for (auto e :
         {vexocrc::Engine::kClmul, vexocrc::Engine::kVclmul256, vexocrc::Engine::kVclmul512}) {
        // Relies on the engines being declared in rising order, with BestEngine as the highest the
        // CPU can run; an engine above it is left out of the test. The table engine is always
        // tested.
        if (e <= vexocrc::BestEngine()) {
            engines.push_back(e);
        }
    }
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 1100; ++n) {
        lengths.push_back(n);
    }
    for (size_t n : {2047u, 2048u, 4095u, 4096u, 65535u, 65536u, 69997u}) {
        lengths.push_back(n);
    }
    for (auto e : engines) {
        for (size_t n : lengths) {
            for (size_t off : {0u, 1u, 3u}) {
                std::string part = data.substr(off, n);
                uint32_t want = ReferenceCrc(part);
                // UpdateWith takes and returns the raw register: the caller starts it at
                // 0xFFFFFFFF and inverts it once at the end. For length 0 the register is
                // unchanged and the result is 0.
                ASSERT_EQ(~vexocrc::UpdateWith(e, 0xFFFFFFFFu, part.data(), part.size()), want)
                    << "engine " << static_cast<int>(e) << " length " << n << " offset " << off;
                // For length 100 the pieces are 33 and 67 bytes; for lengths 1 and 2 the first
                // piece is empty.
                size_t cut = n / 3;
                uint32_t crc = vexocrc::UpdateWith(e, 0xFFFFFFFFu, part.data(), cut);
                // The register goes on to the second piece without being inverted in between;
                // inverting it here would give a different checksum.
                crc = vexocrc::UpdateWith(e, crc, part.data() + cut, n - cut);
                ASSERT_EQ(~crc, want) << "split, engine " << static_cast<int>(e) << " length " << n;
            }
        }
    }
    // the check value of the CRC-32 of ISO/IEC 8802-3
    EXPECT_EQ(vexocrc::Crc32("123456789", 9), 0xCBF43926u);
}

TEST_F(CksumTool, PrintsChecksumSizeAndNameAsPythonZlib) {
    if (access("/usr/bin/python3", X_OK) != 0) {
        GTEST_SKIP() << "no /usr/bin/python3 for the reference";
    }
    MakeDirs("/tmp/t");
    std::vector<std::string> args = {kTool, "-o", "3"};
    std::vector<std::pair<std::string, size_t>> files = {
        {"empty", 0}, {"one", 1}, {"small", 4096}, {"odd", 200003}, {"big", 3u << 20}};
    // The index serves as the seed, so the files differ in content as well as in length.
    for (size_t i = 0; i < files.size(); ++i) {
        WriteFile("/tmp/t/" + files[i].first, Bytes(files[i].second, static_cast<uint32_t>(i)));
        args.push_back(files[i].first);
    }
    // Both programs get bare names and print them as given, so they have to run in this folder.
    // The names passed to Python must stay in the order of the list above for the outputs to
    // match.
    ASSERT_EQ(chdir("/tmp/t"), 0);
    RunResult r = RunProgram(args);
    RunResult ref = RunProgram({"/usr/bin/python3", "-c",
                                "import sys, zlib\n"
                                "for n in sys.argv[1:]:\n"
                                "    d = open(n, 'rb').read()\n"
                                "    print(zlib.crc32(d), len(d), n)\n",
                                "empty", "one", "small", "odd", "big"});
    // Comes before the ASSERT on Python's status, which would otherwise leave the test in the
    // wrong folder.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(ref.status, 0) << ref.err;
    EXPECT_EQ(r.out, ref.out);
    EXPECT_EQ(r.err, "");
}

TEST_F(CksumTool, KnownValuesStandardInputAndOptionForms) {
    WriteFile("/tmp/check", "123456789");
    WriteFile("/tmp/empty", "");
    EXPECT_EQ(RunProgram({kTool, "-o", "3", "/tmp/check", "/tmp/empty"}).out,
              Line(0xCBF43926u, 9, "/tmp/check") + Line(0, 0, "/tmp/empty"));
    // The value may be joined to the option, and "--" ends the options without being taken for a
    // file.
    EXPECT_EQ(RunProgram({kTool, "-o3", "--", "/tmp/check"}).out,
              Line(0xCBF43926u, 9, "/tmp/check"));
    // without a file: standard input, no name
    RunResult in = RunProgram({"/bin/sh", "-c", "printf 123456789 | /usr/bin/cksum -o 3"});
    // 3421780262 is 0xCBF43926 in decimal. With no name to print, the line ends right after the
    // size.
    EXPECT_EQ(in.out, "3421780262 9\n");
}

TEST_F(CksumTool, ReportsUnreadableFilesAndGoesOn) {
    WriteFile("/tmp/check", "123456789");
    MakeDirs("/tmp/adir");
    // The readable file stands between two bad ones, so its line shows that the tool went on after
    // the first error. The status is still 1, and the errors stay out of the standard output.
    RunResult r = RunProgram({kTool, "-o", "3", "/tmp/missing", "/tmp/check", "/tmp/adir"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Line(0xCBF43926u, 9, "/tmp/check"));
    EXPECT_NE(r.err.find("cksum: /tmp/missing: No such file or directory"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("cksum: /tmp/adir: Is a directory"), std::string::npos) << r.err;
}

TEST_F(CksumTool, RefusesOtherAlgorithmsAndOptions) {
    WriteFile("/tmp/check", "123456789");
    // In turn: no -o at all, another algorithm number, an unknown option, and -o without its
    // value. The file named in the first three is readable, so the empty output comes from the
    // refusal.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{kTool, "/tmp/check"},
                                               {kTool, "-o", "1", "/tmp/check"},
                                               {kTool, "-x", "/tmp/check"},
                                               {kTool, "-o"}}) {
        RunResult r = RunProgram(args);
        EXPECT_EQ(r.status, 1) << args.size();
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: cksum -o 3"), std::string::npos);
    }
}
