// Shared set-up of the staging tests: capability and release files of the appliance, update
// packages (record, manifest, root archive) and the system disk's partition table.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/cksum/cksum.h"
#include "tests/support/sandbox.h"
#include "tests/support/updater.h"

namespace stagetest {

using vexotest::FileExists;
using vexotest::Logged;
using vexotest::ReadFile;
using vexotest::RunProgram;
using vexotest::RunResult;
using vexotest::Updater;
using vexotest::WriteFile;

// Sets `key` of a key/value file, replacing its line or adding one.
inline void SetKey(const std::string &file, const std::string &key, const std::string &value) {
    std::string text = FileExists(file) ? ReadFile(file) : "";
    std::string out;
    bool done = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? end : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (line.rfind(key + "=", 0) == 0) {
            if (!done) {
                out += key + "=\"" + value + "\"\n";
                done = true;
            }
            continue;
        }
        out += line + "\n";
    }
    if (!done) {
        out += key + "=\"" + value + "\"\n";
    }
    WriteFile(file, out);
}

// Capability flags are read once per process: set them before the code under test runs.
inline void SetCapability(const std::string &key, const std::string &value) {
    SetKey("/etc.defaults/vexoinfo.conf", key, value);
}

inline void SetSystemBuild(const std::string &root, int build) {
    SetKey(root + "/etc.defaults/VERSION", "buildnumber", std::to_string(build));
}

struct PackageSpec {
    std::string unique = "vexo_x86_64_vs3600";
    int major = 7;
    int minor = 2;
    int build = 42962;
    long long extractSize = 1024;  // KiB
    long long packageSize = 0;
    long long indexdbSize = 0;
    long long hdpackSize = 0;
};

inline std::string VersionText(const PackageSpec &p) {
    char text[512];
    std::snprintf(text, sizeof text,
                  "unique=\"%s\"\nmajorversion=\"%d\"\nminorversion=\"%d\"\nbuildphase=\"0\"\n"
                  "productversion=\"%d.%d.0\"\nbuildnumber=\"%d\"\nextractsize=\"%lld\"\n"
                  "packageextractsize=\"%lld\"\nindexdbextractsize=\"%lld\"\n"
                  "vexohdpackimgextractsize=\"%lld\"\n",
                  p.unique.c_str(), p.major, p.minor, p.major, p.minor, p.build, p.extractSize,
                  p.packageSize, p.indexdbSize, p.hdpackSize);
    return text;
}

// Every file below `dir` (relative names, sorted), the manifest itself left out.
inline void ListFiles(const std::string &dir, const std::string &prefix,
                      std::vector<std::string> *out) {
    DIR *d = opendir((dir + "/" + prefix).c_str());
    if (d == nullptr) {
        return;
    }
    while (dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        std::string rel = prefix.empty() ? name : prefix + "/" + name;
        struct stat st;
        if (lstat((dir + "/" + rel).c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            ListFiles(dir, rel, out);
        } else if (rel != CKSUM_MANIFEST_NAME) {
            out->push_back(rel);
        }
    }
    closedir(d);
    std::sort(out->begin(), out->end());
}

// The manifest line of `name` in `dir`, as a package manifest carries it.
inline std::string EntryLine(const std::string &dir, const std::string &name) {
    RunResult r = RunProgram(
        {"/bin/sh", "-c", "cd \"$1\" && exec /usr/bin/cksum -o 3 -- \"$2\"", "sh", dir, name});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string line = r.out.substr(0, r.out.find('\n'));
    long offset = -1, sample = 0, size = 0;
    EXPECT_EQ(CksumSample((dir + "/" + name).c_str(), &offset, &sample, &size), 0) << name;
    return line + " " + std::to_string(offset + size) + " " + std::to_string(sample) + "\n";
}

// Writes the package record and the manifest of every file of `dir`: with the package builder
// once it is built, by hand until then.
inline void MakePackage(const std::string &dir, const PackageSpec &p) {
    std::string builder = vexotest::BinaryPath("tools/vexo_package_build");
    if (access(builder.c_str(), X_OK) == 0) {
        RunResult r = RunProgram({builder,
                                  "--partial",
                                  "--unique",
                                  p.unique,
                                  "--major",
                                  std::to_string(p.major),
                                  "--minor",
                                  std::to_string(p.minor),
                                  "--build",
                                  std::to_string(p.build),
                                  "--product-version",
                                  std::to_string(p.major) + "." + std::to_string(p.minor) + ".0",
                                  "--extract-size",
                                  std::to_string(p.extractSize),
                                  "--package-size",
                                  std::to_string(p.packageSize),
                                  "--indexdb-size",
                                  std::to_string(p.indexdbSize),
                                  "--hdpack-size",
                                  std::to_string(p.hdpackSize),
                                  dir});
        ASSERT_EQ(r.status, 0) << r.err;
        return;
    }
    WriteFile(dir + "/VERSION", VersionText(p));
    std::vector<std::string> names;
    ListFiles(dir, "", &names);
    std::string manifest;
    for (const auto &n : names) {
        manifest += EntryLine(dir, n);
    }
    WriteFile(dir + "/" + CKSUM_MANIFEST_NAME, manifest);
}

// Deterministic bytes, compressible about 3:1 like system files: runs of a few symbols.
inline std::string Data(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto &c : s) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>('a' + (x >> 28));
    }
    return s;
}

// Packs `tree` with tar into `tarPath` and compresses it with xz in blocks of `blockSize`
// bytes into `archive`, as release archives are made: by the threaded compressor, which records
// each block's sizes so that the blocks can be decompressed in parallel.
inline void MakeRootArchive(const std::string &tree, const std::string &tarPath,
                            const std::string &archive, size_t blockSize = 256 * 1024) {
    RunResult r = RunProgram({"/usr/bin/tar", "-C", tree, "-cf", tarPath, "."});
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunProgram({"/bin/sh", "-c", "/usr/bin/xz -zc -1 -T2 --block-size=\"$1\" < \"$2\" > \"$3\"",
                    "sh", std::to_string(blockSize), tarPath, archive});
    ASSERT_EQ(r.status, 0) << r.err;
}

struct MbrEntry {
    int number;  // 1 to 4
    uint32_t start;
    uint32_t sectors;
    unsigned char type;
};

// Rewrites the primary partition table of the system disk "/dev/sda" (the run's own image).
inline void WritePartitionTable(const std::vector<MbrEntry> &entries) {
    int fd = open("/dev/sda", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    unsigned char mbr[512] = {};
    ASSERT_EQ(pread(fd, mbr, sizeof mbr, 0), 512);
    std::fill(mbr + 446, mbr + 510, 0);
    for (const auto &e : entries) {
        unsigned char *p = mbr + 446 + 16 * (e.number - 1);
        p[4] = e.type;
        for (int i = 0; i < 4; ++i) {
            p[8 + i] = static_cast<unsigned char>(e.start >> (8 * i));
            p[12 + i] = static_cast<unsigned char>(e.sectors >> (8 * i));
        }
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    ASSERT_EQ(pwrite(fd, mbr, sizeof mbr, 0), 512);
    fsync(fd);
    close(fd);
}

// Whether a file system is mounted at `path`.
inline bool Mounted(const std::string &path) {
    std::string mounts = ReadFile("/proc/mounts");
    return mounts.find(" " + path + " ") != std::string::npos;
}

}  // namespace stagetest
