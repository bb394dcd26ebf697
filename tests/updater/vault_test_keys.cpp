/*
 * Hashes the serial number's text, the MAC addresses' bytes and a processor part to 16 bytes each
 * with BLAKE2b, then hashes the 48 joined bytes to a 32-byte key. The two keys differ in the
 * processor part alone: filtered cpuinfo text for the legacy key, CPUID output for the current
 * one. The nonce depends on the serial number only, so both keys share it. Failures inside the
 * helpers are reported as gtest expectations.
 */
#include "tests/updater/vault_test_keys.h"

#include <cpuid.h>
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace vaulttest {

namespace {

std::string Blake2b(const std::string &in, size_t len) {
    std::string out(len, '\0');
    EXPECT_EQ(crypto_generichash(reinterpret_cast<unsigned char *>(out.data()), len,
                                 reinterpret_cast<const unsigned char *>(in.data()), in.size(),
                                 nullptr, 0),
              0);
    return out;
}

std::string SerialText(const Identity &id) {
    // The cut comes before the line end is removed: 13 characters and a line end give 13, while a
    // longer text gives at most 35.
    std::string s = id.serial.substr(0, 35);
    if (!s.empty() && s.back() == '\n') {
        s.pop_back();
    }
    return s;
}

std::string MacBytes(const Identity &id) {
    size_t count = std::stoul(id.netifs);
    std::istringstream lines(id.macs);
    std::string line, raw;
    for (size_t i = 0; i < count && std::getline(lines, line); ++i) {
        for (size_t b = 0; b < 12; b += 2) {
            // The key takes the address as bytes, not text: "001132AA0001" gives six bytes, the
            // same as in lower case.
            raw.push_back(static_cast<char>(std::stoul(line.substr(b, 2), nullptr, 16)));
        }
    }
    return raw;
}

std::string CpuinfoKept(const Identity &id) {
    std::istringstream lines(id.cpuinfo);
    std::string line, kept;
    while (std::getline(lines, line)) {
        if (line.find("cpu MHz\t\t:") == std::string::npos &&
            line.find("bogomips\t:") == std::string::npos) {
            kept += line + "\n";
        }
    }
    return kept;
}

std::string ProcessorId() {
    unsigned a, b, c, d;
    EXPECT_TRUE(__get_cpuid(1, &a, &b, &c, &d));
    std::string id(reinterpret_cast<const char *>(&a), 4);
    std::string brand;
    // Three leaves of 16 bytes each make up the processor's brand string, padded with zeros that
    // are cut off below.
    for (unsigned leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
        EXPECT_TRUE(__get_cpuid(leaf, &a, &b, &c, &d));
        for (uint32_t r : {a, b, c, d}) {
            brand.append(reinterpret_cast<const char *>(&r), 4);
        }
    }
    return id + brand.substr(0, brand.find('\0'));
}

std::string Key(const Identity &id, const std::string &processorPart) {
    return Blake2b(Blake2b(SerialText(id), 16) + Blake2b(MacBytes(id), 16) + processorPart, 32);
}

}  // namespace

Identity ProfileIdentity() {
    // Edits to the sandbox's "/proc" do not show here.
    auto file = [](const char *rel) {
        return vexotest::ReadFile(vexotest::SourcePath(std::string("sim/profiles/default/") + rel));
    };
    return {file("kernel/vexo_serial"), file("kernel/vexo_internal_netif_num"),
            file("kernel/vexo_mac_addresses"), file("proc/cpuinfo")};
}

std::string LegacyKey(const Identity &id) {
    return Key(id, Blake2b(CpuinfoKept(id), 16));
}

std::string CurrentKey(const Identity &id) {
    return Key(id, Blake2b(ProcessorId(), 16));
}

std::string Nonce(const Identity &id) {
    return Blake2b(SerialText(id), 24);
}

std::string Seal(const std::string &secret, const std::string &key, const std::string &nonce) {
    std::string vault(secret.size() + crypto_secretbox_MACBYTES, '\0');
    EXPECT_EQ(
        crypto_secretbox_easy(reinterpret_cast<unsigned char *>(vault.data()),
                              reinterpret_cast<const unsigned char *>(secret.data()), secret.size(),
                              reinterpret_cast<const unsigned char *>(nonce.data()),
                              reinterpret_cast<const unsigned char *>(key.data())),
        0);
    return vault;
}

bool Unseal(const std::string &vault, const std::string &key, const std::string &nonce,
            std::string *secret) {
    // Without this check the subtraction below would wrap around for a vault shorter than the tag.
    if (vault.size() < crypto_secretbox_MACBYTES) {
        return false;
    }
    secret->assign(vault.size() - crypto_secretbox_MACBYTES, '\0');
    return crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(secret->data()),
                                      reinterpret_cast<const unsigned char *>(vault.data()),
                                      vault.size(),
                                      reinterpret_cast<const unsigned char *>(nonce.data()),
                                      reinterpret_cast<const unsigned char *>(key.data())) == 0;
}

std::string RandomSecret() {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    EXPECT_GE(sodium_init(), 0);
    std::string s(496, '\0');
    randombytes_buf(s.data(), s.size());
    return s;
}

}  // namespace vaulttest
