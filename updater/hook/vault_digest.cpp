// The digests of the unit's identity and the vault's key and nonce made of them.
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "core/conf.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/serial.h"
#include "updater/hook/vault.h"
#include "updater/hook/vault_internal.h"

namespace {

constexpr const char *kNetifCountFile = "/proc/sys/kernel/vexo_internal_netif_num";
constexpr const char *kMacFile = "/proc/sys/kernel/vexo_mac_addresses";
constexpr const char *kCpuinfoFile = "/proc/cpuinfo";
// The list holds bare hex with no separators, so one address is 12 digits for 6 bytes.
constexpr size_t kMacBytes = 6;
constexpr size_t kMacDigits = 2 * kMacBytes;
constexpr long kMaxNetifs = 65535;

// Lines of "/proc/cpuinfo" whose values change while the unit runs; they stay out of the key.
constexpr const char *kCpuinfoVolatile[] = {"cpu MHz\t\t:", "bogomips\t:"};

// Every public digest calls this before it reads its source, so a null buffer or a length that
// libsodium's generic hash does not accept fails without opening a file.
bool LengthOk(const unsigned char *out, size_t len) {
    if (out == nullptr || len < crypto_generichash_BYTES_MIN ||
        len > crypto_generichash_BYTES_MAX) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return false;
    }
    return true;
}

// Unkeyed one-shot BLAKE2b. The output length goes into the hash itself, so a shorter digest of
// the same input is not a prefix of a longer one.
bool Hash(unsigned char *out, size_t len, const void *in, size_t inLen) {
    return crypto_generichash(out, len, static_cast<const unsigned char *>(in), inLen, nullptr,
                              0) == 0;
}

// The count of internal network interfaces: a decimal number from 1 to 65535, with or without
// a line end. -1 (logged) otherwise.
long NetifCount() {
    vxlib::Fd fd(open(kNetifCountFile, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        VXLIB_LOG("Failed to open %s [%m]", kNetifCountFile);
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    char text[16] = {};
    ssize_t got = vxlib::ReadFull(fd.Get(), text, sizeof text - 1);
    size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    if (n > 0 && text[n - 1] == '\n') {
        text[--n] = '\0';
    }
    long count = -1;
    bool digits = n > 0 && n < 6 && std::strspn(text, "0123456789") == n;
    if (digits) {
        count = std::strtol(text, nullptr, 10);
    }
    if (count < 1 || count > kMaxNetifs) {
        VXLIB_LOG("No usable count of internal network interfaces in %s", kNetifCountFile);
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    return count;
}

// One line of the address list, "xxxxxxxxxxxx\n", into its 6 bytes.
bool ParseMacLine(const char *line, unsigned char *out) {
    // Exactly 12 digits and a line end, 13 characters in all; a last line without its line end is
    // refused.
    if (std::strlen(line) != kMacDigits + 1 || line[kMacDigits] != '\n') {
        return false;
    }
    // every digit must parse: without an end pointer a partial parse fails
    size_t n = 0;
    return sodium_hex2bin(out, kMacBytes, line, kMacDigits, nullptr, &n, nullptr) == 0 &&
           n == kMacBytes;
}

// `raw` must hold `count` times 6 bytes. Fewer lines than `count` is a failure, and lines after
// the first `count` are not read.
bool ReadMacAddresses(vault::GuardedBytes &raw, size_t count) {
    FILE *fp = std::fopen(kMacFile, "re");
    if (fp == nullptr) {
        VXLIB_LOG("Failed to open %s [%m]", kMacFile);
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return false;
    }
    char line[kMacDigits + 4];
    bool ok = true;
    for (size_t i = 0; ok && i < count; ++i) {
        // Addresses are packed in file order without gaps: the third line (i = 2) lands at offset
        // 12.
        if (std::fgets(line, sizeof line, fp) == nullptr ||
            !ParseMacLine(line, raw.data() + i * kMacBytes)) {
            VXLIB_LOG("No MAC address in line %zu of %s", i + 1, kMacFile);
            VXLIB_ERR_SET(ERR_BAD_FORMAT);
            ok = false;
        }
    }
    std::fclose(fp);
    sodium_memzero(line, sizeof line);
    return ok;
}

// Matches the text anywhere in the line, tabs included, so a change in the kernel's spacing would
// let the value into the digest.
bool HasVolatileValue(const char *line) {
    for (const char *v : kCpuinfoVolatile) {
        if (std::strstr(line, v) != nullptr) {
            return true;
        }
    }
    return false;
}

// The two kinds differ only in the processor part: CpuDigest for the current key, CpuinfoDigest
// for the legacy one.
enum class KeyKind { kCurrent, kLegacy };

// The digest state and the part being added, kept in guarded memory while the key is built.
struct KeyState {
    crypto_generichash_state state;
    unsigned char part[PKI_VAULT_PART_SIZE];
};

// Hashes three fixed-size digests into one key. `out` is written only by the final step, so a part
// that fails leaves it untouched.
bool DeriveKey(KeyKind kind, unsigned char *out) {
    if (out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return false;
    }
    // Creating the guarded block also runs sodium_init, and its destructor wipes state and part on
    // every return path.
    vault::Guarded<KeyState> s;
    if (!s) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return false;
    }
    using Digest = bool (*)(unsigned char *, size_t);
    // The order is part of the key: swapping two entries gives a different key, and vaults already
    // sealed would no longer open.
    const Digest parts[] = {SerialDigest, MacDigest,
                            kind == KeyKind::kCurrent ? CpuDigest : CpuinfoDigest};
    if (crypto_generichash_init(&s->state, nullptr, 0, PKI_VAULT_KEY_SIZE) != 0) {
        return false;
    }
    for (Digest digest : parts) {
        if (!digest(s->part, sizeof s->part) ||
            crypto_generichash_update(&s->state, s->part, sizeof s->part) != 0) {
            return false;
        }
    }
    return crypto_generichash_final(&s->state, out, PKI_VAULT_KEY_SIZE) == 0;
}

}  // namespace

extern "C" {

bool SerialDigest(unsigned char *out, size_t len) {
    if (!LengthOk(out, len)) {
        return false;
    }
    // Models that can run as a high-availability pair seal with the pair's serial number, so
    // that either server of the pair opens the vault.
    char serial[VEXO_SERIAL_MAX + 1] = {};
    // Only an answer of exactly 1 selects the pair's serial number; any other result falls back to
    // the unit's own.
    int rc = VXLIBConfIsYes("support_xa") == 1 ? VEXOSerialNumberGetHA(serial, sizeof serial)
                                               : VEXOSerialNumberGet(serial, sizeof serial);
    bool ok = rc == 0 && Hash(out, len, serial, std::strlen(serial));
    sodium_memzero(serial, sizeof serial);
    return ok;
}

// The digest covers the packed binary addresses, so letter case in the list has no effect, but the
// order and number of interfaces do.
bool MacDigest(unsigned char *out, size_t len) {
    if (!LengthOk(out, len)) {
        return false;
    }
    long count = NetifCount();
    if (count < 0) {
        return false;
    }
    // The count is capped at 65535, so this asks for at most 393210 bytes.
    vault::GuardedBytes raw(static_cast<size_t>(count) * kMacBytes);
    if (!raw) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return false;
    }
    return ReadMacAddresses(raw, static_cast<size_t>(count)) &&
           Hash(out, len, raw.data(), raw.size());
}

bool CpuDigest(unsigned char *out, size_t len) {
    if (!LengthOk(out, len)) {
        return false;
    }
#if defined(__x86_64__) || defined(__i386__)
    // The processor signature (leaf 1, EAX) followed by the brand string of leaves 0x80000002
    // to 0x80000004 (EAX, EBX, ECX, EDX each), which ends at its terminator or after 48 bytes.
    unsigned char id[4 + 48] = {};
    unsigned a = 0, b = 0, c = 0, d = 0;
    // __cpuid in the loop below does not check that a leaf exists, so the highest extended leaf is
    // tested first.
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 ||
        static_cast<unsigned>(__get_cpuid_max(0x80000000, nullptr)) < 0x80000004u) {
        VXLIB_LOG("Processor identification not available");
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        return false;
    }
    // The signature must be saved before the loop, which overwrites `a`.
    std::memcpy(id, &a, 4);
    for (unsigned leaf = 0; leaf < 3; ++leaf) {
        __cpuid(0x80000002 + leaf, a, b, c, d);
        const unsigned regs[] = {a, b, c, d};
        // The three leaves land at offsets 4, 20 and 36 and fill the buffer to its 52 bytes.
        std::memcpy(id + 4 + 16 * leaf, regs, sizeof regs);
    }
    // A brand string that uses all 48 bytes has no terminator, hence the bounded length.
    size_t brand = strnlen(reinterpret_cast<const char *>(id + 4), 48);
    bool ok = Hash(out, len, id, 4 + brand);
    sodium_memzero(id, sizeof id);
    return ok;
#else
    VXLIB_LOG("Processor identification is only read on x86 processors");
    VXLIB_ERR_SET(ERR_SYSTEM_CALL);
    return false;
#endif
}

// Hashes the text line by line as the kernel prints it, so the result depends on its wording and
// on how many processors it lists.
bool CpuinfoDigest(unsigned char *out, size_t len) {
    if (!LengthOk(out, len)) {
        return false;
    }
    vault::Guarded<crypto_generichash_state> state;
    if (!state) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return false;
    }
    FILE *fp = std::fopen(kCpuinfoFile, "re");
    if (fp == nullptr) {
        VXLIB_LOG("Failed to open %s [%m]", kCpuinfoFile);
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return false;
    }
    bool ok = crypto_generichash_init(state.get(), nullptr, 0, len) == 0;
    char *line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while (ok && (n = getline(&line, &cap, fp)) >= 0) {
        // A volatile line is left out whole, label and line end included.
        if (!HasVolatileValue(line)) {
            ok = crypto_generichash_update(state.get(), reinterpret_cast<unsigned char *>(line),
                                           static_cast<size_t>(n)) == 0;
        }
    }
    // getline returns -1 at the end of the file and on a read error alike; without this test a
    // partial read would yield a wrong digest as a success.
    if (ok && std::ferror(fp)) {
        VXLIB_LOG("Failed to read %s", kCpuinfoFile);
        VXLIB_ERR_SET(ERR_READ_FAILED);
        ok = false;
    }
    std::fclose(fp);
    if (line != nullptr) {
        // Wipes the full capacity, since a short line leaves the tail of a longer one behind it.
        sodium_memzero(line, cap);
        std::free(line);
    }
    return ok && crypto_generichash_final(state.get(), out, len) == 0;
}

bool PKIVaultDeriveKey(unsigned char out[PKI_VAULT_KEY_SIZE]) {
    return DeriveKey(KeyKind::kCurrent, out);
}

bool PKIVaultDeriveLegacyKey(unsigned char out[PKI_VAULT_KEY_SIZE]) {
    return DeriveKey(KeyKind::kLegacy, out);
}

// The nonce comes from the same function as the first key part, so a change to SerialDigest alters
// the nonce and both keys together.
bool PKIVaultDeriveNonce(unsigned char out[PKI_VAULT_NONCE_SIZE]) {
    return SerialDigest(out, PKI_VAULT_NONCE_SIZE);
}

}  // extern "C"
