// vexo_package_build's parts: the settings its options give, and what each part offers the
// program's entry (main.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace package_build {

constexpr const char *kProgram = "vexo_package_build";

// What the command line asks for.
struct Settings {
    std::string folder;
    std::string unique, major, minor, build, productVersion, buildPhase = "0";
    std::string extractSize, packageSize, indexdbSize, hdpackSize;
    std::vector<std::pair<std::string, std::string>> extra;
    bool partial = false;
    std::string secretKeyFile, passwordFile, verifyKeyFile;
    bool legacySignature = false;
    bool check = false;                 // --check: lint the package instead of building it
    std::vector<std::string> profiles;  // the units --check measures it against
};

// A name below the package folder that no manifest can list, and why.
struct NameProblem {
    std::string name;
    std::string why;
};

// Prints "vexo_package_build: " and the message to standard error and exits with status 1.
[[noreturn]] void Fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

std::string Join(const std::string &dir, const std::string &name);

// options.cpp: the command line, checked; exits on a usage error or after --help.
Settings ParseOptions(int argc, char **argv);

// build.cpp: writes the package record, the checksum manifest and, with a key, the signature.
int BuildPackage(const Settings &s);

// build.cpp: the offline check of a signed package with one public key.
int VerifyPackage(const Settings &s);

// build.cpp: helpers the check shares with the build.
bool Exists(const std::string &path);
uint64_t KiB(uint64_t bytes);
// The uncompressed size of an xz file from its index (through xz), or -1 when it is none.
long long XzUncompressedBytes(const std::string &path);
// The space the files below `dir` take, each file's size rounded up to KiB.
uint64_t TreeKiB(const std::string &dir);
// The files below `folder` that "checksum.vexo" lists, by relative name in name order: all but
// the manifests and what a write of them may have left. A name no manifest can carry stops the
// program, or with `problems` is left out and noted there.
std::vector<std::string> ManifestNames(const std::string &folder,
                                       std::vector<NameProblem> *problems);
// CRC-32 and byte count of a regular file, read as the checksum tool reads it, and with
// `blake2b` its BLAKE2b-256 from the same read.
void FileChecksum(const std::string &path, uint32_t *crc, uint64_t *count, unsigned char *blake2b);
// The text of a small file (at most 64 KiB are kept); exits when it cannot be opened.
std::string ReadSmallFile(const std::string &path, const char *what);

// check/check.cpp: everything the updater checks of the package, offline. 0 when it is clean.
int CheckPackage(const Settings &s);

}  // namespace package_build
