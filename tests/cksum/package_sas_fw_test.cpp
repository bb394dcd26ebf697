// The package builder and the expansion-unit firmware folder: a complete folder goes into the
// manifest like any other file; one that would fail a unit's update is refused before anything
// is written.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "lib/cksum/cksum.h"
#include "tests/cksum/cksum_test_util.h"
#include "tests/support/sandbox.h"

using namespace vexotest;
using namespace cksumtest;

namespace {

// Builds packages that contain a vexo_sas_exp_fw folder and checks that a complete one is listed
// and verifies, while a spoiled one stops the build. SetUp makes a complete folder from nothing;
// the second test calls it again before each case, damages one thing and looks for the matching
// message and no manifest. The packages hold no boot files, so they depend on the default
// --partial of BuildPackage.
constexpr const char *kPkg = "/volume1/upd@te";
const std::string kFw = std::string(kPkg) + "/vexo_sas_exp_fw";

class PackageSasFirmware : public ::testing::Test {
  protected:
    // The tree is removed first because this also runs between cases, where the folder may lack a
    // file, have a wrong mode or be a plain file.
    void SetUp() override {
        InstallTool();
        RemoveTree(kPkg);
        MakeDirs(kFw + "/EU04");
        WriteFile(kFw + "/EU04/sas3xfw.fw", Bytes(4000, 1));
        WriteFile(kFw + "/EU04/unit.bin", Bytes(2048, 2));
        WriteFile(kFw + "/sg_vpd", "#!/bin/sh\n", 0755);
    }
};

TEST_F(PackageSasFirmware, CompleteFolderIsListed) {
    RunResult r = BuildPackage(kPkg);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string manifest = ReadFile(std::string(kPkg) + "/checksum.vexo");
    // The leading blank ties each name to the start of its field, so a longer path that merely
    // ends the same way does not match.
    for (const char *name : {" vexo_sas_exp_fw/EU04/sas3xfw.fw", " vexo_sas_exp_fw/EU04/unit.bin",
                             " vexo_sas_exp_fw/sg_vpd"}) {
        EXPECT_NE(manifest.find(name), std::string::npos) << name;
    }
    EXPECT_EQ(CksumCheckDir(kPkg, 1), 0);
}

TEST_F(PackageSasFirmware, IncompleteFolderIsRefused) {
    struct Case {
        const char *what;
        // A plain function pointer is enough, since the lambdas capture nothing and reach kFw at
        // namespace scope.
        void (*spoil)();
        // The size cases mark both ends: 0 bytes is refused, and so is exactly 8 MiB, 8 << 20 =
        // 8388608 bytes.
        const char *message;
    } cases[] = {
        {"no sg_vpd", [] { unlink((kFw + "/sg_vpd").c_str()); }, "sg_vpd is missing"},
        {"sg_vpd not executable", [] { chmod((kFw + "/sg_vpd").c_str(), 0644); },
         "not an executable file"},
        {"no configuration image", [] { unlink((kFw + "/EU04/unit.bin").c_str()); },
         "EU04/unit.bin is missing"},
        {"empty firmware image", [] { WriteFile(kFw + "/EU04/sas3xfw.fw", ""); }, "holds 0 bytes"},
        {"image of 8 MiB", [] { WriteFile(kFw + "/EU04/unit.bin", std::string(8 << 20, 'x')); },
         "holds 8388608 bytes"},
        {"a file instead of the folder",
         [] {
             // The folder has to go before a file can be written at the same path.
             RemoveTree(kFw);
             WriteFile(kFw, "x");
         },
         "vexo_sas_exp_fw is not a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.spoil();
        RunResult r = BuildPackage(kPkg);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(std::string(kPkg) + "/checksum.vexo"));
    }
}

}  // namespace
