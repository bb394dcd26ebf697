// The package builder: a good package verifies against its own manifest, and bad input is
// refused before anything is written.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/cksum/cksum.h"
#include "tests/cksum/cksum_test_util.h"
#include "tests/support/sandbox.h"

using namespace vexotest;
using namespace cksumtest;

namespace {

// Runs the package builder on a folder filled by the fixture and checks what it leaves behind:
// exit status, error text, the VERSION file and the manifest checksum.vexo. SetUp puts in three
// files that are enough for a build without --partial; a test then adds, removes or changes
// entries and calls BuildPackage. Full builds are read back and tried with CksumCheckDir, while
// refused ones are judged by their message and often by the absence of a manifest. Options handed
// to BuildPackage replace its default --partial, so a test with its own list has to name --partial
// again to get it.
constexpr const char *kPkg = "/volume1/upd@te";

// The two paths reach the shell as $0 and $1, not as part of the command text, so no character in
// them is parsed as shell syntax. With -c, xz writes to standard output and keeps the source file.
void Xz(const std::string &from, const std::string &to) {
    RunResult r = RunProgram({"/bin/sh", "-c", "/usr/bin/xz -c -T1 \"$0\" > \"$1\"", from, to});
    ASSERT_EQ(r.status, 0) << r.err;
}

// The line end that closes the text adds no empty entry, so the size of the result is the number
// of lines in a manifest that ends with one.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        lines.push_back(l);
    }
    return lines;
}

class PackageBuild : public ::testing::Test {
  protected:
    // Only adds or overwrites its own three files; whatever else lies in the folder stays. A test
    // that calls this again for a fresh package has to remove the tree first.
    void SetUp() override {
        InstallTool();
        MakeDirs(kPkg);
        Put("zImage", Bytes(200000, 1));
        Put("rd.gz", Bytes(70000, 2));
        Put("grub_cksum.vexo", "grub\n");
    }
    // The path always holds a slash, because the folder and the name are joined with one; a name
    // such as "packages/more/b.vpk" gets its parent folders made here.
    static void Put(const std::string &name, const std::string &content) {
        std::string path = std::string(kPkg) + "/" + name;
        MakeDirs(path.substr(0, path.rfind('/')));
        WriteFile(path, content);
    }
};

}  // namespace

TEST_F(PackageBuild, AFullPackageVerifies) {
    WriteFile("/tmp/root.tar", Bytes(300000, 3));  // 292.97 KiB: rounds up to 293
    Xz("/tmp/root.tar", std::string(kPkg) + "/hda1.tgz");
    // 5000 bytes are 4.88 KiB, which gives the indexdbextractsize of 5 below.
    WriteFile("/tmp/indexdb", Bytes(5000, 4));
    Xz("/tmp/indexdb", std::string(kPkg) + "/indexdb.txz");
    Put("packages/a.vpk", Bytes(1500, 5));     // 2 KiB
    Put("packages/more/b.vpk", Bytes(10, 6));  // 1 KiB
    // This file is listed in the manifest but enters none of the sizes: packageextractsize stays
    // 3, the sum of the two .vpk files rounded up one by one (2 + 1). Rounding their 1510 bytes
    // together would give 2.
    Put("sas_fw_upgrade_tool/flash", Bytes(4096, 7));
    Put("updater", Bytes(9000, 8));
    ASSERT_EQ(symlink("rd.gz", (std::string(kPkg) + "/ramdisk").c_str()), 0);
    ASSERT_EQ(mkfifo((std::string(kPkg) + "/pipe").c_str(), 0600), 0);

    RunResult r = BuildPackage(kPkg, {"--product-version", "7.2.0", "--build-phase", "GM", "--set",
                                      "smallfixnumber=0", "--set", "buildnumber=42963"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole text is compared, so the order of keys counts too. A --set of a key that is
    // already there replaces its value in place (42963 instead of the 42962 from BuildPackage),
    // while the new key smallfixnumber goes to the end.
    EXPECT_EQ(ReadFile(std::string(kPkg) + "/VERSION"),
              "unique=\"vexo_x86_64_vs3600\"\n"
              "majorversion=\"7\"\n"
              "minorversion=\"2\"\n"
              "productversion=\"7.2.0\"\n"
              "buildphase=\"GM\"\n"
              "buildnumber=\"42963\"\n"
              "extractsize=\"293\"\n"
              "packageextractsize=\"3\"\n"
              "indexdbextractsize=\"5\"\n"
              "vexohdpackimgextractsize=\"0\"\n"
              "smallfixnumber=\"0\"\n");

    std::vector<std::string> lines = Lines(ReadFile(std::string(kPkg) + "/checksum.vexo"));
    // Names are in byte order, so the capital V comes first. The manifest does not list itself;
    // the one line beyond these names is the closing "# Vexocksum " line.
    const std::vector<std::string> names = {
        "VERSION",        "grub_cksum.vexo",           "hda1.tgz", "indexdb.txz",
        "packages/a.vpk", "packages/more/b.vpk",       "pipe",     "ramdisk",
        "rd.gz",          "sas_fw_upgrade_tool/flash", "updater",  "zImage"};
    ASSERT_EQ(lines.size(), names.size() + 1);
    EXPECT_EQ(lines.back().rfind("# Vexocksum ", 0), 0u) << lines.back();
    // fields 1 to 3 are what the platform's tool prints in the package folder
    ASSERT_EQ(chdir(kPkg), 0);
    for (size_t i = 0; i < names.size(); ++i) {
        std::istringstream in(lines[i]);
        std::string crc, size, name;
        in >> crc >> size >> name;
        EXPECT_EQ(name, names[i]);
        std::string expected;
        // The expected lines of the pipe and the link are written out by hand. Nobody writes to
        // the pipe, so a program opening it to read would wait. The link has checksum 0 and, as
        // its size, the 5 characters of its text "rd.gz".
        if (name == "pipe") {
            expected = "0 0 pipe\n";
        } else if (name == "ramdisk") {
            expected = "0 5 ramdisk\n";
        } else {
            expected = RunProgram({kTool, "-o", "3", name}).out;
        }
        EXPECT_EQ(crc + " " + size + " " + name + "\n", expected);
    }
    // The working directory belongs to the whole process, so it is put back for what follows. The
    // loop uses EXPECT, not ASSERT, so a wrong line does not keep control from getting here.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(CksumCheckDir(kPkg, 1), 0);

    // built again after a change: a fresh manifest, not one that lists the old one
    Put("zImage", Bytes(200000, 11));
    // The new zImage has the same 200000 bytes in length, so the old manifest has to fail on
    // content and not on size.
    EXPECT_NE(CksumCheckDir(kPkg, 1), 0);
    ASSERT_EQ(BuildPackage(kPkg).status, 0);
    // The count stays the same although checksum.vexo and VERSION were already in the folder:
    // VERSION was listed before, and the old manifest must not become an entry.
    EXPECT_EQ(Lines(ReadFile(std::string(kPkg) + "/checksum.vexo")).size(), names.size() + 1);
    EXPECT_EQ(CksumCheckDir(kPkg, 1), 0);
}

TEST_F(PackageBuild, SizesGivenInsteadOfComputed) {
    Put("hda1.tgz", "not an xz archive");
    RunResult bad = BuildPackage(kPkg);
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("hda1.tgz is not an xz archive"), std::string::npos) << bad.err;

    // The same unreadable archive is still in place; giving the sizes is what lets this build
    // succeed. The values land in VERSION unchanged.
    RunResult r = BuildPackage(kPkg, {"--extract-size", "1048576", "--package-size", "20480",
                                      "--indexdb-size", "1024", "--hdpack-size", "2048"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string version = ReadFile(std::string(kPkg) + "/VERSION");
    for (const char *line : {"extractsize=\"1048576\"\n", "packageextractsize=\"20480\"\n",
                             "indexdbextractsize=\"1024\"\n", "vexohdpackimgextractsize=\"2048\"\n",
                             "buildphase=\"0\"\n"}) {
        EXPECT_NE(version.find(line), std::string::npos) << line << version;
    }
    // Without --product-version the key is left out altogether, unlike buildphase, which is
    // written as "0" when no phase is given.
    EXPECT_EQ(version.find("productversion"), std::string::npos);
}

TEST_F(PackageBuild, BootFilesRequiredUnlessMarkedOrPartial) {
    ASSERT_EQ(unlink((std::string(kPkg) + "/rd.gz").c_str()), 0);
    RunResult r = BuildPackage(kPkg, {});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("/volume1/upd@te/rd.gz is missing"), std::string::npos) << r.err;
    // These two checks have to come before the first successful build below, which writes both
    // files.
    EXPECT_FALSE(FileExists(std::string(kPkg) + "/checksum.vexo"));
    EXPECT_FALSE(FileExists(std::string(kPkg) + "/VERSION"));

    EXPECT_EQ(BuildPackage(kPkg, {"--partial"}).status, 0);
    // An empty file is enough: its presence alone lifts the demand for rd.gz, with no --partial
    // given.
    Put("noflashupdate", "");
    EXPECT_EQ(BuildPackage(kPkg, {}).status, 0);
    EXPECT_EQ(CksumCheckDir(kPkg, 1), 0);
}

TEST_F(PackageBuild, RefusesBadInput) {
    // Each case spoils either a file name or an option. The long name has 200 + 1 + 60 = 261
    // characters while each of its parts stays below 255, so the file can be created and it is the
    // whole relative name that breaks the limit. Option cases run without --partial and therefore
    // need the complete set from SetUp.
    struct Case {
        const char *what;
        std::string file;  // a file to add to the package first, if any
        std::vector<std::string> options;
        const char *message;
    } cases[] = {
        {"a name with a blank", "release notes.txt", {"--partial"}, "holds a blank or a line end"},
        {"a name with a line end", "two\nlines", {"--partial"}, "holds a blank or a line end"},
        {"a name with a tab", "sub/a\tb", {"--partial"}, "holds a blank or a line end"},
        {"a name over 255 characters",
         std::string(200, 'd') + "/" + std::string(60, 'n'),
         {"--partial"},
         "longer than 255"},
        {"a major version of five digits", "", {"--major", "12345"}, "longer than 4"},
        {"a build number with letters", "", {"--build", "42a"}, "not a decimal number"},
        {"a quote in the unique", "", {"--unique", "vexo\"x"}, "double quote"},
        {"a line end in a value", "", {"--product-version", "7\n2"}, "control character"},
        {"a bad extra key", "", {"--set", "a b=1"}, "letters, digits and underscores"},
        {"a size with letters", "", {"--extract-size", "12k"}, "not a decimal number"},
    };
    for (const Case &c : cases) {
        // Without a fresh folder, the bad file of one case would still be there and could cause
        // the refusal of the next.
        RemoveTree(kPkg);
        SetUp();
        if (!c.file.empty()) {
            Put(c.file, "x");
        }
        RunResult r = BuildPackage(kPkg, c.options);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(FileExists(std::string(kPkg) + "/checksum.vexo")) << c.what;
    }

    RunResult noFolder = BuildPackage("/volume1/nowhere");
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_NE(noFolder.err.find("/volume1/nowhere is not a folder"), std::string::npos);

    // Called directly because BuildPackage always passes the version numbers that have to be
    // absent here.
    RunResult missing = RunProgram({BinaryPath("tools/vexo_package_build"), "--unique", "u", kPkg});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("are required"), std::string::npos) << missing.err;

    // a socket has no place in a package
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/sock", kPkg);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding creates the socket's entry in the folder; no listener is needed. The last case above
    // spoiled only an option, so the socket is the one bad entry left.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    RunResult sock = BuildPackage(kPkg);
    close(fd);
    EXPECT_EQ(sock.status, 1);
    EXPECT_NE(sock.err.find("sock is a socket"), std::string::npos) << sock.err;
}

TEST_F(PackageBuild, WarnsWhenANameIsFoundInAnotherLine) {
    // "rd.gz.sig" contains "rd.gz", which SetUp has put in the package, so one line holds both
    // names. This is a warning only: the build still returns 0.
    Put("rd.gz.sig", "signature");
    RunResult r = BuildPackage(kPkg);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: the line of rd.gz.sig also holds the name rd.gz"),
              std::string::npos)
        << r.err;
}
