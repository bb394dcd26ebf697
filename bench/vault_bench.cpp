// The key vault migration's own work (the current-vault check, the unseal with the legacy key,
// the seal with the current key and the synced replacement of the vault, each deriving its key
// and nonce from the unit's identity) against libsodium's bare secret box sealing the same 496
// bytes with a ready key, plus one synced write of the 512 bytes to the same boot partition.
// Runs inside the appliance, which supplies the identity and boot partition 2:
//   build/release/sim/appliance-run -- build/release/bench/vault_bench
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "boot/boot_lock.h"
#include "updater/hook/vault.h"

namespace {

constexpr const char *kBareFile = "/tmp/bootmnt/bench.box";

// Boot partition 2 taken for one benchmark, as the hook holds it while it migrates.
class Partition {
  public:
    explicit Partition(benchmark::State &state) {
        taken_ = access("/sandbox/profile", F_OK) == 0 && sodium_init() >= 0 &&
                 VEXOBootPartitionTake(PKI_VAULT_PARTITION) == 0;
        if (!taken_) {
            state.SkipWithError("run it inside the appliance (sim/appliance-run)");
        }
    }
    ~Partition() {
        if (taken_) {
            unlink(kBareFile);
            VEXOBootPartitionRelease(PKI_VAULT_PARTITION);
        }
    }
    explicit operator bool() const { return taken_; }

  private:
    bool taken_ = false;
};

unsigned char gSecret[PKI_VAULT_DATA_SIZE];

bool WriteAll(const char *path, const unsigned char *data, size_t size, bool sync) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0400);
    if (fd < 0) {
        return false;
    }
    bool ok = write(fd, data, size) == static_cast<ssize_t>(size) && (!sync || fsync(fd) == 0);
    return close(fd) == 0 && ok;
}

// A vault sealed with the legacy key, as an old release left it.
bool PutLegacyVault() {
    unsigned char key[PKI_VAULT_KEY_SIZE], nonce[PKI_VAULT_NONCE_SIZE];
    unsigned char sealed[PKI_VAULT_FILE_SIZE];
    bool ok = PKIVaultDeriveLegacyKey(key) && PKIVaultDeriveNonce(nonce) &&
              crypto_secretbox_easy(sealed, gSecret, sizeof gSecret, nonce, key) == 0;
    sodium_memzero(key, sizeof key);
    return ok && WriteAll(PKI_VAULT_FILE, sealed, sizeof sealed, false);
}

void BM_Migration(benchmark::State &state) {
    Partition partition(state);
    if (!partition) {
        return;
    }
    randombytes_buf(gSecret, sizeof gSecret);
    unsigned char buf[PKI_VAULT_DATA_SIZE];
    for (auto _ : state) {
        state.PauseTiming();
        bool put = PutLegacyVault();
        state.ResumeTiming();
        if (!put || PKIVaultIsCurrent() || !PKIVaultLoadLegacy(buf, sizeof buf) ||
            !PKIVaultFlush(buf, sizeof buf)) {
            state.SkipWithError("migration failed");
            break;
        }
    }
}
BENCHMARK(BM_Migration)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The whole hook for context: the partition's take (lock and mount) and release come on top.
void BM_Hook(benchmark::State &state) {
    if (access("/sandbox/profile", F_OK) != 0 || sodium_init() < 0) {
        state.SkipWithError("run it inside the appliance (sim/appliance-run)");
        return;
    }
    randombytes_buf(gSecret, sizeof gSecret);
    for (auto _ : state) {
        state.PauseTiming();
        bool put = VEXOBootPartitionTake(PKI_VAULT_PARTITION) == 0;
        if (put) {
            put = PutLegacyVault();
            VEXOBootPartitionRelease(PKI_VAULT_PARTITION);
        }
        state.ResumeTiming();
        if (!put || UpdateVexoPKIVaultKey() != 0) {
            state.SkipWithError("hook failed");
            break;
        }
    }
}
BENCHMARK(BM_Hook)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Flush(benchmark::State &state) {
    Partition partition(state);
    if (!partition) {
        return;
    }
    for (auto _ : state) {
        if (!PKIVaultFlush(gSecret, sizeof gSecret)) {
            state.SkipWithError("flush failed");
            break;
        }
    }
}
BENCHMARK(BM_Flush)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Derivations(benchmark::State &state) {
    unsigned char key[PKI_VAULT_KEY_SIZE], legacy[PKI_VAULT_KEY_SIZE];
    unsigned char nonce[PKI_VAULT_NONCE_SIZE];
    for (auto _ : state) {
        if (!PKIVaultDeriveKey(key) || !PKIVaultDeriveLegacyKey(legacy) ||
            !PKIVaultDeriveNonce(nonce)) {
            state.SkipWithError("derivation failed");
            break;
        }
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_Derivations)->Unit(benchmark::kMicrosecond);

// Each digest of the unit's identity alone (0 serial, 1 MAC addresses, 2 processor, 3 cpuinfo).
void BM_Digest(benchmark::State &state) {
    using Digest = bool (*)(unsigned char *, size_t);
    const Digest digests[] = {SerialDigest, MacDigest, CpuDigest, CpuinfoDigest};
    Digest digest = digests[state.range(0)];
    unsigned char out[PKI_VAULT_PART_SIZE];
    for (auto _ : state) {
        if (!digest(out, sizeof out)) {
            state.SkipWithError("digest failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Digest)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The floor: the secret box with a key at hand, alone (0) and with one synced write of its 512
// bytes to the boot partition (1).
void BM_BareSeal(benchmark::State &state) {
    const bool write = state.range(0) == 1;
    std::optional<Partition> partition;
    if (write && !partition.emplace(state)) {
        return;
    }
    if (sodium_init() < 0) {
        state.SkipWithError("sodium_init");
        return;
    }
    unsigned char key[crypto_secretbox_KEYBYTES], nonce[crypto_secretbox_NONCEBYTES];
    randombytes_buf(key, sizeof key);
    randombytes_buf(nonce, sizeof nonce);
    unsigned char sealed[PKI_VAULT_FILE_SIZE];
    for (auto _ : state) {
        if (crypto_secretbox_easy(sealed, gSecret, sizeof gSecret, nonce, key) != 0 ||
            (write && !WriteAll(kBareFile, sealed, sizeof sealed, true))) {
            state.SkipWithError("seal or write failed");
            break;
        }
        benchmark::DoNotOptimize(sealed);
    }
}
BENCHMARK(BM_BareSeal)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
