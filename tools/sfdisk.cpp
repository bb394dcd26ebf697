// sfdisk: the platform's partition lister, as the updater calls it:
//   sfdisk -l [-uS] [-N<n>] DEVICE
// prints one line per partition (only partition n with -N): device, start sector, end sector,
// size in sectors, type (hexadecimal) and the type's name, separated by blanks. It reads the
// DOS partition table of the device itself, logical partitions of an extended one included.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/owner.h"

namespace {

struct Partition {
    int number;
    uint64_t start;
    uint64_t sectors;
    unsigned type;
};

constexpr unsigned kSector = 512;

bool ReadSector(int fd, uint64_t lba, unsigned char *buf) {
    return pread(fd, buf, kSector, static_cast<off_t>(lba * kSector)) == kSector &&
           buf[510] == 0x55 && buf[511] == 0xAA;
}

uint32_t Le32(const unsigned char *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool IsExtended(unsigned type) {
    return type == 0x05 || type == 0x0f || type == 0x85;
}

const char *TypeName(unsigned type) {
    switch (type) {
        case 0x05:
            return "Extended";
        case 0x0b:
            return "W95 FAT32";
        case 0x0c:
            return "W95 FAT32 (LBA)";
        case 0x0f:
            return "W95 Ext'd (LBA)";
        case 0x82:
            return "Linux swap / Solaris";
        case 0x83:
            return "Linux";
        case 0x85:
            return "Linux extended";
        case 0xef:
            return "EFI (FAT-12/16/32)";
        case 0xfd:
            return "Linux raid autodetect";
        default:
            return "Unknown";
    }
}

std::vector<Partition> ReadTable(int fd) {
    std::vector<Partition> parts;
    unsigned char mbr[kSector];
    if (!ReadSector(fd, 0, mbr)) {
        return parts;
    }
    uint64_t extStart = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned char *e = mbr + 446 + 16 * i;
        Partition p{i + 1, Le32(e + 8), Le32(e + 12), e[4]};
        if (p.type == 0) {
            continue;
        }
        parts.push_back(p);
        if (IsExtended(p.type) && extStart == 0) {
            extStart = p.start;
        }
    }
    // Logical partitions: a chain of extended boot records inside the extended partition.
    uint64_t ebr = extStart;
    for (int number = 5; ebr != 0 && number < 5 + 60; ++number) {
        unsigned char buf[kSector];
        if (!ReadSector(fd, ebr, buf)) {
            break;
        }
        const unsigned char *e = buf + 446;
        if (e[4] != 0) {
            parts.push_back({number, ebr + Le32(e + 8), Le32(e + 12), e[4]});
        }
        const unsigned char *next = buf + 446 + 16;
        ebr = next[4] != 0 && Le32(next + 8) != 0 ? extStart + Le32(next + 8) : 0;
    }
    return parts;
}

[[noreturn]] void Usage() {
    std::fprintf(stderr, "usage: sfdisk -l [-uS] [-N<n>] DEVICE\n");
    std::exit(1);
}

}  // namespace

int main(int argc, char **argv) {
    bool list = false;
    int only = 0;
    const char *device = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-l") {
            list = true;
        } else if (a == "-uS") {
            // sectors are the only unit this lister prints
        } else if (a.rfind("-N", 0) == 0 && a.size() > 2) {
            only = std::atoi(a.c_str() + 2);
        } else if (a[0] != '-' && device == nullptr) {
            device = argv[i];
        } else {
            Usage();
        }
    }
    if (!list || device == nullptr) {
        Usage();
    }
    vxlib::Fd fd(open(device, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        std::fprintf(stderr, "sfdisk: cannot open %s: %s\n", device, std::strerror(errno));
        return 1;
    }
    std::vector<Partition> parts = ReadTable(fd.Get());
    bool found = false;
    for (const auto &p : parts) {
        if (only != 0 && p.number != only) {
            continue;
        }
        found = true;
        std::printf("%s%d %llu %llu %llu %x %s\n", device, p.number,
                    static_cast<unsigned long long>(p.start),
                    static_cast<unsigned long long>(p.start + p.sectors - (p.sectors ? 1 : 0)),
                    static_cast<unsigned long long>(p.sectors), p.type, TypeName(p.type));
    }
    if (!found && only != 0) {
        std::fprintf(stderr, "sfdisk: %s: no partition %d\n", device, only);
        return 1;
    }
    return 0;
}
