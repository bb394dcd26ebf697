// The pre-update hook job ("updater -k pre") through the real program on the active server of a
// running high-availability pair (profile ha_pair, two booted units): the pair's hooks reach
// the passive server, and the key vault of a model that can run as a pair ("support_xa") is
// migrated under the pair's serial number.
//
// Sandbox profile: ha_pair
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot/boot_lock.h"
#include "ha/ha.h"
#include "tests/support/pair.h"
#include "tests/support/sandbox.h"
#include "tests/support/updater.h"
#include "tests/updater/vault_test_keys.h"
#include "updater/hook/pre_lib_ha.h"

using namespace vexotest;
using namespace vaulttest;

namespace {

constexpr const char *kSetting = "/var/lib/vexo-sim/spectre_meltdown";
constexpr const char *kLook = "/tmp/vault-test-look";
constexpr const char *kPairSerial = "2150HAPAIR0001";  // "ha_sn" of the pair's configuration

// The running build in the release record.
void SetBuild(const std::string &build) {
    std::string version = ReadFile("/etc.defaults/VERSION");
    size_t at = version.find("buildnumber=\"");
    ASSERT_NE(at, std::string::npos);
    at += 13;
    version.replace(at, version.find('"', at) - at, build);
    WriteFile("/etc.defaults/VERSION", version);
}

// This unit's identity as its kernel entries and "/proc/cpuinfo" hold it, with `serial`.
Identity UnitIdentity(const std::string &serial) {
    return {serial, ReadFile("/proc/sys/kernel/vexo_internal_netif_num"),
            ReadFile("/proc/sys/kernel/vexo_mac_addresses"), ReadFile("/proc/cpuinfo")};
}

// Boot partition 2 mounted for a look of the test's own, while no hook runs.
class Boot2 {
  public:
    Boot2() {
        MakeDirs(kLook);
        EXPECT_EQ(mount(VEXO_BOOT_DEVICE_2, kLook, "ext2", 0, nullptr), 0) << strerror(errno);
    }
    ~Boot2() { umount(kLook); }
    std::string Vault() const { return std::string(kLook) + "/Dido.9"; }
};

class PairHookJob : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(PeerAddress().empty()) << "not the active server of a simulated pair";
        ASSERT_TRUE(FileExists("/initrd")) << "the pair's members are booted units";
        ClearSyslog();
    }
};

TEST_F(PairHookJob, PreHooksReachThePassiveServer) {
    WriteFile("/tmp/ha/info_hd.remote", "disk info of the peer\n");
    WriteFile(kSetting, "true\n");
    PeerWriteFile(kSetting, "false\n");
    RunResult r = Updater({"-k", "pre"});
    EXPECT_EQ(r.status, 0) << r.out << SyslogDump();
    // the handler copy with its new case went to the passive server, which was told to run it
    const std::string copy = ReadFile(HA_HANDLER_COPY);
    EXPECT_NE(copy.find("\"UPDT_PRE\")"), std::string::npos);
    EXPECT_EQ(PeerReadFile(HA_HANDLER_COPY), copy);
    EXPECT_TRUE(PeerWaitForCall("deliver /tmp/ha/handle_ais.sh UPDT_PRE"));
    EXPECT_EQ(ReadFile("/var/lib/ha/info_hd.remote"), "disk info of the peer\n");
    EXPECT_EQ(PeerReadFile(kSetting), "true\n");
    EXPECT_TRUE(Logged("execute hook action for version: 25000")) << SyslogDump();
    EXPECT_FALSE(Logged("pre-hook of version")) << "no hook failed";
}

TEST_F(PairHookJob, VaultOfAPairModelTakesThePairsSerialNumber) {
    SetBuild("23000");  // the vault's migration is for builds up to 23722
    WriteFile("/etc.defaults/vexoinfo.conf",
              ReadFile("/etc.defaults/vexoinfo.conf") + "support_xa=\"yes\"\n");
    const Identity pair = UnitIdentity(kPairSerial);
    const Identity own = UnitIdentity(ReadFile("/proc/sys/kernel/vexo_serial"));
    const std::string secret = RandomSecret();
    {
        Boot2 boot;
        WriteFile(boot.Vault(), Seal(secret, LegacyKey(pair), Nonce(pair)), 0400);
    }
    RunResult r = Updater({"-k", "pre"});
    EXPECT_EQ(r.status, 0) << r.out << SyslogDump();
    Boot2 boot;
    const std::string vault = ReadFile(boot.Vault());
    std::string opened;
    EXPECT_TRUE(Unseal(vault, CurrentKey(pair), Nonce(pair), &opened)) << SyslogDump();
    EXPECT_EQ(opened, secret);
    // sealed for the pair, not for this server alone: either server opens it
    EXPECT_FALSE(Unseal(vault, CurrentKey(own), Nonce(own), &opened));
}

}  // namespace
