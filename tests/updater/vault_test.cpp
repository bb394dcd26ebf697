// The key vault's migration to the current key on the sandbox's boot partition 2, with the
// profile's serial number, MAC addresses and "/proc/cpuinfo", against vaults sealed by the
// tests' own derivation of the keys.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sodium.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot/boot_lock.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"
#include "tests/updater/vault_test_keys.h"
#include "updater/hook/vault.h"

using namespace vexotest;
using namespace vaulttest;

namespace {

constexpr const char *kLook = "/tmp/vault-test-look";
const std::string kVault = std::string(kLook) + "/Dido.9";
// The new vault is written under this name and then renamed to the vault's own. Both names are in
// one directory of one file system, so the rename replaces the old vault in a single step.
const std::string kVaultTmp = std::string(kLook) + "/Dido.9.tmp";

// The tests compare LibraryCopiesLeft() with a literal 8, the number of paths here, so a path
// added or removed changes those checks too.
const char *const kLibraryCopies[] = {
    "/var/packages/Docker/target/lib/libvexopki.so",
    "/var/packages/Docker/target/lib/libvexopki.so.6",
    "/var/packages/Virtualization/target/lib/libvexopki.so",
    "/var/packages/Virtualization/target/lib/libvexopki.so.6",
    "/var/packages/PostHub-Server/target/lib/libvexopki.so",
    "/var/packages/PostHub-Server/target/lib/libvexopki.so.6",
    "/var/packages/BriskoServer/target/lib/libvexopki.so",
    "/var/packages/BriskoServer/target/lib/libvexopki.so.6",
};

// Boot partition 2 mounted for a look of the test's own, while no hook runs.
class Boot2 {
  public:
    // A constructor cannot hold an ASSERT, so a failed mount is only recorded and the test goes
    // on, with its files landing in the plain directory under "/tmp".
    Boot2() {
        MakeDirs(kLook);
        EXPECT_EQ(mount(VEXO_BOOT_DEVICE_2, kLook, "ext2", 0, nullptr), 0) << strerror(errno);
    }
    // Callers keep the object inside a helper or a block of its own, so that this unmount comes
    // before the next call of the hook or the next Boot2.
    ~Boot2() { umount(kLook); }
};

// The vault as a test finds it: its bytes ("" when missing), mode, inode, and the new vault's
// file when one was left.
struct VaultFile {
    bool exists = false;
    std::string bytes;
    // The whole st_mode, file type included, which lets a test apply S_ISREG to it as well as
    // check the permission bits.
    mode_t mode = 0;
    ino_t inode = 0;
    bool tmpLeft = false;
    std::string tmpBytes;
};

VaultFile LookAtVault() {
    Boot2 boot;
    VaultFile v;
    struct stat st;
    if (stat(kVault.c_str(), &st) == 0) {
        v.exists = true;
        // Only a regular file is read: opening a pipe for reading would block until a writer came,
        // and a directory has no bytes to read. Both are still told apart from a missing vault by
        // `exists` and the inode.
        v.bytes = S_ISREG(st.st_mode) ? ReadFile(kVault) : "";
        v.mode = st.st_mode;
        v.inode = st.st_ino;
    }
    v.tmpLeft = FileExists(kVaultTmp);
    if (v.tmpLeft) {
        v.tmpBytes = ReadFile(kVaultTmp);
    }
    return v;
}

void PutVault(const std::string &bytes) {
    Boot2 boot;
    WriteFile(kVault, bytes, 0400);
}

std::string LegacyVault(const std::string &secret) {
    Identity id = ProfileIdentity();
    return Seal(secret, LegacyKey(id), Nonce(id));
}

void PutLibraryCopies() {
    for (const char *path : kLibraryCopies) {
        std::string p = path;
        MakeDirs(p.substr(0, p.rfind('/')));
        WriteFile(p, "library");
    }
}

int LibraryCopiesLeft() {
    int n = 0;
    for (const char *path : kLibraryCopies) {
        n += FileExists(path);
    }
    return n;
}

bool Mounted(const char *path) {
    struct stat mnt, tmp;
    // A mounted partition has a device number of its own, while a bare mount point is expected to
    // share that of "/tmp". A path that does not exist counts as not mounted.
    return stat(path, &mnt) == 0 && stat("/tmp", &tmp) == 0 && mnt.st_dev != tmp.st_dev;
}

// After the hook: nothing mounted, the lock free, no user counted.
void ExpectPartitionReleased() {
    EXPECT_FALSE(Mounted(VEXO_BOOT_MOUNT_POINT));
    // With zero semaphores and no flags, semget finds an existing set but never creates one. If
    // the set is missing, semctl fails with -1, which also differs from the 1 of a free lock.
    EXPECT_EQ(semctl(semget(VEXO_BOOT_SEM_KEY, 0, 0), 0, GETVAL), 1);
    EXPECT_EQ(ReadFile(VEXO_BOOT_INSTALL_FLAG), "0");
}

int PriorityOf(const std::string &needle) {
    // Tests that also count lines call this first, so that the counting starts once the awaited
    // line has arrived.
    return WaitForSyslog(needle).priority;
}

// "/proc/cpuinfo" of the profile with `edit` applied to each of its lines.
std::string EditedCpuinfo(const std::function<std::string(const std::string &)> &edit) {
    std::istringstream in(ProfileIdentity().cpuinfo);
    std::string line, out;
    while (std::getline(in, line)) {
        std::string edited = edit(line);
        // An empty result drops the line, but a line that was blank to begin with stays. The blank
        // lines of "/proc/cpuinfo" go into the legacy key, so losing one would change the key and
        // spoil the case being tested.
        if (!edited.empty() || line.empty()) {
            out += edited + "\n";
        }
    }
    return out;
}

std::string Hex(const std::string &bin) {
    // sodium_bin2hex also writes a terminating zero and needs room for it: a 32-byte key takes 65
    // bytes here, and the pop_back below leaves its 64 digits.
    std::string hex(bin.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char *>(bin.data()),
                   bin.size());
    hex.pop_back();
    return hex;
}

std::string Bytes(const unsigned char *p, size_t n) {
    return std::string(reinterpret_cast<const char *>(p), n);
}

TEST(Vault, LegacyVaultIsResealedUnderTheCurrentKeyOnce) {
    Identity id = ProfileIdentity();
    std::string secret = RandomSecret();
    PutVault(LegacyVault(secret));
    // The copies show how far a run got: they are gone after a finished migration, and all still
    // there when the run failed or had nothing to do.
    PutLibraryCopies();

    ASSERT_EQ(UpdateVexoPKIVaultKey(), 0) << SyslogDump();
    ExpectPartitionReleased();
    VaultFile v = LookAtVault();
    // 496 bytes of secret and the 16-byte tag of the secretbox.
    ASSERT_EQ(v.bytes.size(), 512u);
    EXPECT_TRUE(S_ISREG(v.mode));
    EXPECT_EQ(v.mode & 07777, 0400u);
    EXPECT_FALSE(v.tmpLeft);
    std::string opened;
    ASSERT_TRUE(Unseal(v.bytes, CurrentKey(id), Nonce(id), &opened));
    EXPECT_EQ(opened, secret);
    // Unseal overwrites `opened` even when it fails, so the comparison with the secret has to come
    // before this call.
    EXPECT_FALSE(Unseal(v.bytes, LegacyKey(id), Nonce(id), &opened));
    EXPECT_EQ(LibraryCopiesLeft(), 0);

    // Neither key nor nonce reached the log, raw or in hex.
    std::vector<SyslogLine> lines = SyslogLinesSoFar();
    // The search goes by the strings' lengths, so a key that holds zero bytes is still looked for
    // as a whole. The hexadecimal form is matched in lower case, as Hex writes it.
    for (const std::string &s : {CurrentKey(id), LegacyKey(id), Nonce(id)}) {
        for (const auto &l : lines) {
            EXPECT_EQ(l.raw.find(s), std::string::npos);
            EXPECT_EQ(l.raw.find(Hex(s)), std::string::npos);
        }
    }

    // A second run finds the vault current and touches nothing.
    PutLibraryCopies();
    ASSERT_EQ(UpdateVexoPKIVaultKey(), 0);
    EXPECT_EQ(PriorityOf("new vault, skip update"), LOG_ERR);
    VaultFile again = LookAtVault();
    EXPECT_EQ(again.bytes, v.bytes);
    // Equal bytes alone would not prove that the vault was left alone: sealing the same secret
    // again with the same key and nonce gives the same 512 bytes. A vault replaced through a
    // rename would show another inode.
    EXPECT_EQ(again.inode, v.inode);
    EXPECT_EQ(LibraryCopiesLeft(), 8);
    ExpectPartitionReleased();
}

TEST(Vault, RoutinesOnTheTakenPartition) {
    Identity id = ProfileIdentity();
    std::string secret = RandomSecret();
    PutVault(Seal(secret, CurrentKey(id), Nonce(id)));

    // The routines below work on the partition that this call mounts, so they all run before
    // PKIVaultClose gives it back.
    ASSERT_TRUE(PKIVaultOpen());
    EXPECT_TRUE(Mounted(VEXO_BOOT_MOUNT_POINT));
    EXPECT_TRUE(PKIVaultIsCurrent());
    // One byte more than the secret, so that the calls with a size one too large still point at
    // memory of this array.
    unsigned char buf[PKI_VAULT_DATA_SIZE + 1] = {};
    EXPECT_TRUE(PKIVaultLoad(buf, PKI_VAULT_DATA_SIZE));
    EXPECT_EQ(Bytes(buf, PKI_VAULT_DATA_SIZE), secret);
    // The pattern replaces the secret loaded before. Finding it whole after the failed legacy load
    // shows that the load left the caller's buffer alone.
    std::memset(buf, 0x5a, sizeof buf);
    EXPECT_FALSE(PKIVaultLoadLegacy(buf, PKI_VAULT_DATA_SIZE));
    EXPECT_EQ(PriorityOf("fail to decrypt vault"), LOG_ERR);
    EXPECT_EQ(Bytes(buf, PKI_VAULT_DATA_SIZE), std::string(PKI_VAULT_DATA_SIZE, 0x5a));
    // Only the exact size is accepted, for loading and for flushing alike. The size is 496, as the
    // comparison with the secret shows, so 495 and 497 are tried.
    for (size_t size : {PKI_VAULT_DATA_SIZE - 1, PKI_VAULT_DATA_SIZE + 1}) {
        EXPECT_FALSE(PKIVaultLoad(buf, size));
        EXPECT_FALSE(PKIVaultFlush(buf, size));
    }
    EXPECT_FALSE(PKIVaultLoad(nullptr, PKI_VAULT_DATA_SIZE));

    // The key, the legacy key and the nonce are those of the tests' own derivation.
    unsigned char key[PKI_VAULT_KEY_SIZE], nonce[PKI_VAULT_NONCE_SIZE];
    ASSERT_TRUE(PKIVaultDeriveKey(key));
    EXPECT_EQ(Bytes(key, sizeof key), CurrentKey(id));
    ASSERT_TRUE(PKIVaultDeriveLegacyKey(key));
    EXPECT_EQ(Bytes(key, sizeof key), LegacyKey(id));
    ASSERT_TRUE(PKIVaultDeriveNonce(nonce));
    EXPECT_EQ(Bytes(nonce, sizeof nonce), Nonce(id));
    EXPECT_TRUE(PKIVaultClose());
    ExpectPartitionReleased();
}

TEST(Vault, DigestLengthsFrom16To64) {
    using Digest = bool (*)(unsigned char *, size_t);
    const Digest digests[] = {SerialDigest, MacDigest, CpuDigest, CpuinfoDigest};
    // 16 and 64 bytes are the shortest and longest digests that libsodium's crypto_generichash
    // makes. The array has 65 bytes so that the request for one too many still names a real
    // buffer.
    unsigned char out[65];
    for (Digest d : digests) {
        EXPECT_FALSE(d(out, 15));
        EXPECT_TRUE(d(out, 16));
        EXPECT_TRUE(d(out, 64));
        EXPECT_FALSE(d(out, 65));
        EXPECT_FALSE(d(nullptr, 32));
    }
    // The serial digest is BLAKE2b of the serial number's text, at any length.
    std::string serial = "2150PDN123456";
    std::string want(40, '\0');
    crypto_generichash(reinterpret_cast<unsigned char *>(want.data()), want.size(),
                       reinterpret_cast<const unsigned char *>(serial.data()), serial.size(),
                       nullptr, 0);
    // BLAKE2b mixes the digest's length into the hash, so a 40-byte digest is not the start of a
    // 64-byte one. The expected value is therefore hashed at 40 bytes too.
    ASSERT_TRUE(SerialDigest(out, 40));
    EXPECT_EQ(Bytes(out, 40), want);
}

TEST(Vault, ModelsOfAPairTakeTheSerialNumberFromThePairQuery) {
    // With "support_xa" the serial number comes from the pair's query, which has none for a
    // dual-controller unit outside a pair; without it the kernel's entry serves alone.
    struct Case {
        bool supportXa;
        bool ok;
    };
    const std::string conf = ReadFile("/etc.defaults/vexoinfo.conf");
    // Both cases create the same marker files and differ in the "support_xa" line alone, so the
    // different outcome comes from that line.
    for (const Case &c : {Case{false, true}, Case{true, false}}) {
        // in a child each: a process reads the capability flags once
        int rc = InChild([&] {
            WriteFile("/etc.defaults/vexoinfo.conf",
                      conf + (c.supportXa ? "support_xa=\"yes\"\n" : ""));
            WriteFile("/tmp/.dualhead", "");
            WriteFile("/tmp/.ha.not.running", "");
            unsigned char out[16];
            return SerialDigest(out, sizeof out) ? 0 : 1;
        });
        EXPECT_EQ(rc, c.ok ? 0 : 1) << c.supportXa;
    }
    // The child's memory is gone, but the files it wrote remain in the sandbox, so the parent puts
    // the configuration back for the tests that follow.
    WriteFile("/etc.defaults/vexoinfo.conf", conf);
    unlink("/tmp/.dualhead");
}

TEST(Vault, SpeedLinesOfCpuinfoStayOutOfTheLegacyKey) {
    auto startsWith = [](const std::string &line, const char *prefix) {
        return line.rfind(prefix, 0) == 0;
    };
    struct Case {
        const char *name;
        std::function<std::string(const std::string &)> edit;
        bool migrates;
    };
    // A line stays out of the key only when it has the exact label, tabs and colon. "cpu MHz :
    // 799.987" has a space where "cpu MHz\t\t:" has tabs, so it is hashed, the legacy key changes
    // and the vault no longer opens.
    const Case cases[] = {
        {"speed values changed",
         [&](const std::string &l) {
             return startsWith(l, "cpu MHz\t\t:")  ? std::string("cpu MHz\t\t: 799.987")
                    : startsWith(l, "bogomips\t:") ? std::string("bogomips\t: 1600.00")
                                                   : l;
         },
         true},
        {"speed lines gone",
         [&](const std::string &l) {
             return startsWith(l, "cpu MHz") || startsWith(l, "bogomips") ? std::string() : l;
         },
         true},
        {"speed line spelt otherwise",
         [&](const std::string &l) {
             return startsWith(l, "cpu MHz\t\t:") ? std::string("cpu MHz : 799.987") : l;
         },
         false},
        {"model name changed",
         [&](const std::string &l) {
             return startsWith(l, "model name") ? std::string("model name\t: Other CPU") : l;
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClearSyslog();
        // The vault is sealed with the unedited profile, which is read from the source tree. The
        // hook then derives its key from the edited "/proc/cpuinfo", so it can open the vault only
        // if the edit does not reach the key.
        std::string sealed = LegacyVault(RandomSecret());
        PutVault(sealed);
        WriteFile("/proc/cpuinfo", EditedCpuinfo(c.edit));
        EXPECT_EQ(UpdateVexoPKIVaultKey(), c.migrates ? 0 : -1);
        VaultFile v = LookAtVault();
        if (c.migrates) {
            EXPECT_NE(v.bytes, sealed);
        } else {
            EXPECT_EQ(PriorityOf("fail to decrypt vault"), LOG_ERR);
            EXPECT_EQ(v.bytes, sealed);
        }
        // Each case starts from the profile's text again, so edits do not add up.
        WriteFile("/proc/cpuinfo", ProfileIdentity().cpuinfo);
    }
}

TEST(Vault, VaultOfAnotherSizeOrKindIsRefusedAndKept) {
    std::string sealed = LegacyVault(RandomSecret());
    struct Case {
        const char *name;
        std::function<void()> make;
        const char *message;
    };
    const Case cases[] = {
        {"511 bytes", [&] { PutVault(sealed.substr(0, 511)); }, "invalid Vault: st_size"},
        {"513 bytes", [&] { PutVault(sealed + "x"); }, "invalid Vault: st_size"},
        {"a directory",
         [&] {
             Boot2 boot;
             // A failed ASSERT in a lambda leaves only the lambda. The checks in the loop below
             // still run for the case.
             ASSERT_EQ(mkdir(kVault.c_str(), 0700), 0);
         },
         "invalid Vault: !S_ISREG"},
        {"a pipe",
         [&] {
             Boot2 boot;
             ASSERT_EQ(mkfifo(kVault.c_str(), 0600), 0);
         },
         "invalid Vault: !S_ISREG"},
        {"missing", [] {}, "unable to load the Vault (open), No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ClearSyslog();
        {
            // The block ends the mount before `make` mounts the partition at the same place.
            // RemoveTree is used because the case before may have left a directory instead of a
            // file.
            Boot2 boot;
            RemoveTree(kVault);
        }
        c.make();
        VaultFile before = LookAtVault();
        PutLibraryCopies();
        EXPECT_EQ(UpdateVexoPKIVaultKey(), -1);
        EXPECT_EQ(PriorityOf("UpdateVexoPKIVaultKey fail (load)"), LOG_ERR);
        EXPECT_EQ(PriorityOf(c.message), LOG_CRIT);
        // logged by the legacy load only: the check for a current vault is quiet about it
        EXPECT_EQ(SyslogCountSoFar(c.message), 1);
        VaultFile after = LookAtVault();
        // For the missing vault both looks give false, no bytes and inode 0, so the same three
        // comparisons also show that the run did not create one.
        EXPECT_EQ(after.exists, before.exists);
        EXPECT_EQ(after.bytes, before.bytes);
        EXPECT_EQ(after.inode, before.inode);
        EXPECT_FALSE(after.tmpLeft);
        EXPECT_EQ(LibraryCopiesLeft(), 8);
        ExpectPartitionReleased();
    }
}

TEST(Vault, VaultThatOpensWithNeitherKeyIsKept) {
    Identity id = ProfileIdentity();
    // Size, file kind and nonce are all right, so the key is the only reason for the failure.
    std::string otherKey(32, '\x42');
    std::string sealed = Seal(RandomSecret(), otherKey, Nonce(id));
    PutVault(sealed);
    PutLibraryCopies();
    EXPECT_EQ(UpdateVexoPKIVaultKey(), -1);
    EXPECT_EQ(PriorityOf("UpdateVexoPKIVaultKey fail (load)"), LOG_ERR);
    // One line, although the vault opens under neither of the two keys.
    EXPECT_EQ(SyslogCountSoFar("fail to decrypt vault"), 1);
    VaultFile v = LookAtVault();
    EXPECT_EQ(v.bytes, sealed);
    EXPECT_FALSE(v.tmpLeft);
    EXPECT_EQ(LibraryCopiesLeft(), 8);
    ExpectPartitionReleased();
}

TEST(Vault, NetworkInterfaceEntriesOfTheKernel) {
    const std::string profileMacs = ProfileIdentity().macs;
    struct Case {
        const char *count;
        std::string macs;
        bool ok;
    };
    // Only as many lines as the count says are looked at, so with a count of 2 the third line may
    // be anything. Hexadecimal digits may be in either case, and the count may lack its line end,
    // but an address line may not.
    const Case cases[] = {
        {"2", profileMacs, true},
        {"1\n", profileMacs, true},  // only the first address counts
        {"2\n", "001132AA0001\n001132aa0002\nnot an address\n", true},
        {"0\n", profileMacs, false},
        {"65536\n", profileMacs, false},
        {"-1\n", profileMacs, false},
        {"two\n", profileMacs, false},
        {"", profileMacs, false},
        {"3\n", profileMacs, false},                      // fewer lines than interfaces
        {"2\n", "001132aa0001\n001132aa002\n", false},    // eleven digits
        {"2\n", "001132aa0001\n001132aa00021\n", false},  // thirteen
        {"2\n", "001132aa0001\n001132aa000g\n", false},   // not hexadecimal
        {"2\n", "001132aa0001\n001132aa0002", false},     // no line end
        {"2\n", "001132aa0001,001132aa0002\n", false},    // one line
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("count [") + c.count + "] addresses [" + c.macs + "]");
        WriteFile("/proc/sys/kernel/vexo_internal_netif_num", c.count);
        WriteFile("/proc/sys/kernel/vexo_mac_addresses", c.macs);
        unsigned char out[32];
        EXPECT_EQ(MacDigest(out, 16), c.ok);
        EXPECT_EQ(PKIVaultDeriveKey(out), c.ok);
        // This call comes last so that `out` holds the legacy key for the comparison below, and it
        // is an ASSERT because after a failure there would be no key to compare.
        ASSERT_EQ(PKIVaultDeriveLegacyKey(out), c.ok);
        // The expected key is worked out for valid entries only: the tests' own derivation parses
        // the count with std::stoul, which throws on "two" or an empty text.
        if (c.ok) {
            Identity id = ProfileIdentity();
            id.netifs = c.count;
            id.macs = c.macs;
            EXPECT_EQ(Bytes(out, 32), LegacyKey(id));
        }
    }

    // A unit that reports no interfaces derives neither key: the vault stays as it is.
    WriteFile("/proc/sys/kernel/vexo_internal_netif_num", "0\n");
    WriteFile("/proc/sys/kernel/vexo_mac_addresses", profileMacs);
    std::string sealed = LegacyVault(RandomSecret());
    PutVault(sealed);
    // The cases above derived keys as well, so the log is emptied to make the counts below cover
    // this run alone.
    ClearSyslog();
    EXPECT_EQ(UpdateVexoPKIVaultKey(), -1);
    EXPECT_EQ(PriorityOf("UpdateVexoPKIVaultKey fail (load)"), LOG_ERR);
    EXPECT_EQ(SyslogCountSoFar("fail to get legacy key"),
              2);  // the current-vault check and the load
    EXPECT_EQ(LookAtVault().bytes, sealed);
    ExpectPartitionReleased();
    WriteFile("/proc/sys/kernel/vexo_internal_netif_num", ProfileIdentity().netifs);
}

// Kills the calling process when it renames a file: a crash right before the rename.
void DieAtRename() {
    // Jump offsets count from the next instruction: the rename tests at 4, 5 and 6 skip 3, 2 and 1
    // to reach the kill at 8, so an instruction added between them shifts the offsets. The
    // architecture is checked first because system call numbers differ between architectures. Once
    // installed, the filter cannot be removed, so this belongs in a child process.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rename, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // SIGSYS from the filter would otherwise dump core.
    rlimit noCore{0, 0};
    // The kernel takes a filter from an unprivileged process only after no_new_privs is set, so
    // that call precedes the filter's.
    if (setrlimit(RLIMIT_CORE, &noCore) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
        // 99 is neither a result of the child's body nor 128 + SIGSYS, so a filter that could not
        // be installed is not mistaken for the crash.
        _exit(99);
    }
}

TEST(Vault, CrashBetweenSealAndRenameLeavesTheOldVault) {
    Identity id = ProfileIdentity();
    std::string secret = RandomSecret();
    std::string sealed = LegacyVault(secret);
    PutVault(sealed);
    PutLibraryCopies();

    int rc = InChild([] {
        DieAtRename();
        return UpdateVexoPKIVaultKey() == 0 ? 0 : 1;
    });
    ASSERT_EQ(rc, 128 + SIGSYS);
    // The killed child never unmounted the partition. Linux lets the same device be mounted at a
    // second place, so this look still works and sees the same files.
    VaultFile v = LookAtVault();
    EXPECT_EQ(v.bytes, sealed);
    std::string opened;
    EXPECT_TRUE(Unseal(v.bytes, LegacyKey(id), Nonce(id), &opened));
    EXPECT_EQ(opened, secret);
    // the new vault was sealed and written whole when the process died
    ASSERT_TRUE(v.tmpLeft);
    EXPECT_TRUE(Unseal(v.tmpBytes, CurrentKey(id), Nonce(id), &opened));
    // The copies are removed only after the rename, so a crash before it keeps them.
    EXPECT_EQ(LibraryCopiesLeft(), 8);

    // The next run (the dead holder's mount still in place) migrates and clears the leftover.
    ASSERT_EQ(UpdateVexoPKIVaultKey(), 0) << SyslogDump();
    v = LookAtVault();
    EXPECT_TRUE(Unseal(v.bytes, CurrentKey(id), Nonce(id), &opened));
    EXPECT_EQ(opened, secret);
    EXPECT_FALSE(v.tmpLeft);
    EXPECT_EQ(LibraryCopiesLeft(), 0);
    ExpectPartitionReleased();
}

TEST(Vault, VaultThatCannotBeWrittenKeepsTheOldOne) {
    std::string sealed = LegacyVault(RandomSecret());
    PutVault(sealed);
    PutLibraryCopies();
    {
        // something that is not a leftover file of ours where the new vault goes
        Boot2 boot;
        // A directory cannot be opened for writing, and the entry inside it keeps a plain rmdir
        // from clearing the way.
        MakeDirs(kVaultTmp + "/keep");
    }
    EXPECT_EQ(UpdateVexoPKIVaultKey(), -1);
    EXPECT_EQ(PriorityOf("unable to flush the Vault (open)"), LOG_CRIT);
    EXPECT_EQ(PriorityOf("UpdateVexoPKIVaultKey fail (flush)"), LOG_ERR);
    VaultFile v = LookAtVault();
    EXPECT_EQ(v.bytes, sealed);
    EXPECT_EQ(LibraryCopiesLeft(), 8);
    ExpectPartitionReleased();
}

TEST(Vault, PartitionThatCannotBeTakenIsTriedFiveTimesAndNeverReleased) {
    PutVault(LegacyVault(RandomSecret()));
    // With its device node renamed, the partition cannot be mounted in any attempt. The vault has
    // to be put there before this.
    const std::string hidden = std::string(VEXO_BOOT_DEVICE_2) + ".hidden";
    ASSERT_EQ(rename(VEXO_BOOT_DEVICE_2, hidden.c_str()), 0);
    // These checks are EXPECTs so that a failure still reaches the rename that brings the device
    // back.
    EXPECT_EQ(UpdateVexoPKIVaultKey(), -1);
    EXPECT_EQ(PriorityOf("UpdateVexoPKIVaultKey fail (open)"), LOG_ERR);
    EXPECT_EQ(SyslogCountSoFar("failed to mount boot device"), 5);
    EXPECT_EQ(SyslogCountSoFar("UpdateVexoPKIVaultKey fail (close)"), 0);
    ASSERT_EQ(rename(hidden.c_str(), VEXO_BOOT_DEVICE_2), 0);
    ExpectPartitionReleased();
}

}  // namespace
