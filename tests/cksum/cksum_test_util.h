// Shared set-up of the checksum tests: the project's checksum tool at the platform's path, and
// small builders of files and manifests.
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace cksumtest {

constexpr const char *kTool = "/usr/bin/cksum";

// Puts the build's checksum tool at "/usr/bin/cksum" unless it is there already (the
// appliance's /usr is private to the test).
inline void InstallTool() {
    std::string built = vexotest::BinaryPath("tools/cksum");
    struct stat a {
    }, b{};
    if (stat(built.c_str(), &a) == 0 && stat(kTool, &b) == 0 && a.st_dev == b.st_dev &&
        a.st_ino == b.st_ino) {
        return;
    }
    if (vexotest::FileExists(kTool) && vexotest::ReadFile(kTool) == vexotest::ReadFile(built)) {
        return;
    }
    vexotest::RunResult r = vexotest::RunProgram({"/bin/cp", "-f", built, kTool});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Puts another program (or none) at the tool's path, also when the appliance has bound the
// build's tool there.
inline void ReplaceTool(const char *script) {
    umount2(kTool, MNT_DETACH);
    unlink(kTool);
    if (script != nullptr) {
        vexotest::WriteFile(kTool, script, 0755);
    }
}

// Deterministic bytes of `n` length, different for each `seed`.
inline std::string Bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto &c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// Byte-at-a-time CRC-32 of ISO/IEC 8802-3, straight from the definition.
inline uint32_t ReferenceCrc(const std::string &data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
        }
    }
    return ~crc;
}

// Builds a package in `dir` with the package builder; `extra` are more options.
inline vexotest::RunResult BuildPackage(const std::string &dir,
                                        std::vector<std::string> extra = {"--partial"}) {
    std::vector<std::string> args = {vexotest::BinaryPath("tools/vexo_package_build"),
                                     "--unique",
                                     "vexo_x86_64_vs3600",
                                     "--major",
                                     "7",
                                     "--minor",
                                     "2",
                                     "--build",
                                     "42962"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(dir);
    return vexotest::RunProgram(args);
}

}  // namespace cksumtest
