// vexo_package_build's parts: the settings its options give, and what each part offers the
// program's entry (main.cpp).
#pragma once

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

}  // namespace package_build
