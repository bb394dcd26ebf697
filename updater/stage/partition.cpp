// How much the system partition holds: its size from the RAID device or the partition table,
// and whether the disk layout lets the next release grow it.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/conf.h"
#include "core/error.h"
#include "core/proc.h"
#include "updater/stage/stage.h"

namespace {

constexpr const char *kSystemDisk = "/dev/sda";
constexpr const char *kRaidDevice = "/dev/md0";
// What a resizable system partition counts as, in KiB.
constexpr unsigned long kResizedCapacityKiB = 361431;
// A partition after the system partition that starts this low leaves it no room to grow.
constexpr unsigned long long kLastFixedStart = 1333331;
constexpr long long kResizableSizes[] = {530082, 273042};

// The whole field must be a number of `base`; a field that runs into a line end is not one.
bool ParseField(const char *text, int base, unsigned long long *value) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    for (const char *p = text; *p != '\0'; ++p) {
        if (base == 10 ? !(*p >= '0' && *p <= '9')
                       : std::strchr("0123456789abcdefABCDEF", *p) == nullptr) {
            return false;
        }
    }
    errno = 0;
    char *end = nullptr;
    *value = std::strtoull(text, &end, base);
    return errno == 0 && end != nullptr && *end == '\0';
}

}  // namespace

extern "C" {

long long RCPartitionConfigs(int n, const char *disk, unsigned long long *start, unsigned *type) {
    if (n < 1 || disk == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const char *name = std::strncmp(disk, "/dev/", 5) == 0 ? disk + 5 : disk;
    char number[16];
    char device[256];
    std::snprintf(number, sizeof number, "-N%d", n);
    std::snprintf(device, sizeof device, "/dev/%s", name);
    FILE *fp = VXLIBPopenl("/sbin/sfdisk", "r", "-l", "-uS", number, device, nullptr);
    if (fp == nullptr) {
        return -1;
    }
    char line[256];
    long long size = -1;
    if (VXLIBProcFgets(line, sizeof line, fp) != nullptr) {
        // Fields: device, start, end, sectors, type, then the type's name. Only blanks and
        // tabs separate them, and the type must be followed by one: a line that ends with
        // the type is not a complete record.
        const char *fields[5] = {};
        int count = 0;
        bool typeEnded = false;
        char *p = line;
        while (count < 5) {
            p += std::strspn(p, " \t");
            if (*p == '\0') {
                break;
            }
            fields[count++] = p;
            p += std::strcspn(p, " \t");
            if (*p == '\0') {
                break;
            }
            *p++ = '\0';
            typeEnded = count == 5;
        }
        unsigned long long first = 0, sectors = 0, kind = 0;
        if (count == 5 && typeEnded && ParseField(fields[1], 10, &first) &&
            ParseField(fields[3], 10, &sectors) && ParseField(fields[4], 16, &kind) &&
            sectors <= static_cast<unsigned long long>(LLONG_MAX)) {
            if (start != nullptr) {
                *start = first;
            }
            if (type != nullptr) {
                *type = static_cast<unsigned>(kind);
            }
            size = static_cast<long long>(sectors);
        }
    }
    VXLIBPclose(fp);
    return size;
}

namespace {

bool ResizableLayout(long long sectors, unsigned long long nextStart) {
    if (nextStart <= kLastFixedStart) {
        return false;
    }
    for (long long s : kResizableSizes) {
        if (sectors == s) {
            return true;
        }
    }
    return false;
}

}  // namespace

int SystemPartitionResizable(long long sectors) {
    int next = UPDT_SYSTEM_NEXT_PARTITION(VXLIBConfAliQOR());
    unsigned long long start = 0;
    if (RCPartitionConfigs(next, kSystemDisk, &start, nullptr) == -1) {
        VXLIB_LOG("RCPartitionConfigs(/dev/sda%d) failed", next);
        return 0;
    }
    if (start <= kLastFixedStart) {
        VXLIB_LOG("System Partition is not resizeable. (%llu)", start);
        return 0;
    }
    return ResizableLayout(sectors, start) ? 1 : 0;
}

unsigned long UPDTSystemPartitionCapacityKiB(long long sectors, unsigned long long nextStart) {
    return ResizableLayout(sectors, nextStart) ? kResizedCapacityKiB
                                               : static_cast<unsigned long>(sectors / 2);
}

int SystemPartitionHasRoom(int64_t needKiB) {
    unsigned long capacity = 0;
    if (VXLIBConfSupportRAID()) {
        int fd = open(kRaidDevice, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            VXLIB_LOG("Failed to open [%s]", kRaidDevice);
            return 0;
        }
        unsigned long long bytes = 0;
        int rc = ioctl(fd, BLKGETSIZE64, &bytes);
        close(fd);
        if (rc != 0) {
            VXLIB_LOG("Failed to ioctl get size [BLKGETSIZE64]");
            return 0;
        }
        capacity = static_cast<unsigned long>(bytes >> 10);
    } else {
        int n = UPDT_SYSTEM_PARTITION(VXLIBConfAliQOR());
        long long size = RCPartitionConfigs(n, kSystemDisk, nullptr, nullptr);
        if (size == -1) {
            VXLIB_LOG("RCPartitionConfigs(/dev/sda%d) failed", n);
            return 0;
        }
        capacity = SystemPartitionResizable(size) == 1 ? kResizedCapacityKiB
                                                       : static_cast<unsigned long>(size / 2);
    }
    long long wanted = 0;
    if (__builtin_add_overflow(static_cast<long long>(needKiB), UPDT_SPACE_RESERVE_KIB, &wanted)) {
        wanted = LLONG_MAX;
    }
    if (static_cast<long long>(capacity) < wanted) {
        VXLIB_LOG("System Partition is not sufficient. (%lu < %lld)", capacity, wanted);
        return 0;
    }
    return 1;
}

}  // extern "C"
