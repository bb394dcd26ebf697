// The vault's keys worked out by the tests on their own, straight from the unit's identity
// texts and libsodium, so that a vault written here checks the product's derivations.
#pragma once

#include <string>

namespace vaulttest {

// The identity the keys are made of, as the kernel entries and "/proc/cpuinfo" hold it.
struct Identity {
    std::string serial;   // the serial number entry
    std::string netifs;   // the count of internal network interfaces
    std::string macs;     // the MAC address list, one address a line
    std::string cpuinfo;  // "/proc/cpuinfo"
};

// The default profile's identity, read from the profile's own files in the source tree.
Identity ProfileIdentity();

// 32-byte keys and the 24-byte nonce. The current key reads the processor's identification
// here, like the unit does.
std::string LegacyKey(const Identity &id);
std::string CurrentKey(const Identity &id);
std::string Nonce(const Identity &id);

// The 512-byte vault file of a 496-byte secret, and back (false when the tag does not verify).
std::string Seal(const std::string &secret, const std::string &key, const std::string &nonce);
bool Unseal(const std::string &vault, const std::string &key, const std::string &nonce,
            std::string *secret);

// 496 bytes that differ from call to call.
std::string RandomSecret();

}  // namespace vaulttest
