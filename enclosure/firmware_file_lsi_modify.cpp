// Configuration images of the SAS3x expanders carry placeholders for the expander's own SAS
// address and module serial number, each guarded by an 8-bit additive checksum byte in front of
// it. These patch a copy of the image for one expander. Only the start of an image is searched.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/error.h"
#include "enclosure/enclosure_fw.h"
#include "enclosure/enclosure_internal.h"

namespace {

using vexoenc::Fd;

// The address field: the high 32-bit word first, each word little-endian.
constexpr int kAddrLen = 8;
// The checksum bytes lie this far before the start of their field.
constexpr int kAddrChecksumBack = 7;
constexpr int kSnChecksumBack = 11;

void AddressField(unsigned long long addr, uint8_t out[kAddrLen]) {
    uint32_t words[2] = {static_cast<uint32_t>(addr >> 32), static_cast<uint32_t>(addr)};
    for (int w = 0; w < 2; ++w) {
        for (int b = 0; b < 4; ++b) {
            out[w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
        }
    }
}

uint8_t ByteSum(const uint8_t *p, size_t n) {
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += p[i];
    }
    return static_cast<uint8_t>(sum);
}

ssize_t ReadAt(int fd, void *buf, size_t n, off_t off) {
    ssize_t r;
    do {
        r = pread(fd, buf, n, off);
    } while (r < 0 && errno == EINTR);
    return r;
}

bool WriteAt(int fd, const void *buf, size_t n, off_t off) {
    ssize_t r;
    do {
        r = pwrite(fd, buf, n, off);
    } while (r < 0 && errno == EINTR);
    return r == static_cast<ssize_t>(n);
}

}  // namespace

extern "C" {

int VEXOFirmwareFileLsiSasAddrModify(unsigned long long oldAddr, unsigned long long newAddr,
                                     const char *path) {
    if (path == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    uint8_t oldField[kAddrLen];
    uint8_t newField[kAddrLen];
    AddressField(oldAddr, oldField);
    AddressField(newAddr, newField);
    auto delta = static_cast<uint8_t>(ByteSum(newField, kAddrLen) - ByteSum(oldField, kAddrLen));

    Fd f(open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!f) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        VXLIB_LOG("Failed to open file %s.\n", path);
        return -1;
    }
    uint8_t window[ENC_CONFIG_SEARCH_WINDOW];
    ssize_t n = ReadAt(f.Get(), window, sizeof window, 0);
    if (n <= 0) {
        VXLIB_ERR_SET(ERR_READ_FAILED);
        VXLIB_LOG("Configuration image %s is empty or unreadable", path);
        return -1;
    }
    int patched = 0;
    for (ssize_t off = 0; off + kAddrLen <= n; off += kAddrLen) {
        if (std::memcmp(window + off, oldField, kAddrLen) != 0) {
            continue;
        }
        if (off < kAddrChecksumBack) {
            // The field needs its checksum byte in front; a changed address without it would
            // leave an image the expander rejects.
            VXLIB_LOG("Placeholder address at offset %zd of %s has no checksum byte, left as it is",
                      off, path);
            continue;
        }
        uint8_t sum = 0;
        if (!WriteAt(f.Get(), newField, kAddrLen, off) ||
            ReadAt(f.Get(), &sum, 1, off - kAddrChecksumBack) != 1) {
            VXLIB_ERR_SET(ERR_WRITE_FAILED);
            VXLIB_LOG("Failed to patch %s at %zd [%m]", path, off);
            return -1;
        }
        sum = static_cast<uint8_t>(sum + delta);
        uint8_t check[kAddrLen];
        if (!WriteAt(f.Get(), &sum, 1, off - kAddrChecksumBack) ||
            ReadAt(f.Get(), check, kAddrLen, off) != kAddrLen) {
            VXLIB_ERR_SET(ERR_WRITE_FAILED);
            VXLIB_LOG("Failed to patch %s at %zd [%m]", path, off);
            return -1;
        }
        unsigned long long value = 0;
        for (int b = kAddrLen - 1; b >= 0; --b) {
            value = value << 8 | check[b];
        }
        VXLIB_LOG("pattern become %llx, cksum:%x @ %d\n", value, sum, static_cast<int>(off));
        ++patched;
    }
    return patched > 0 ? 0 : -1;
}

int VEXOFirmwareFileLsiSnModify(const char *oldSn, const char *newSn, const char *path) {
    if (oldSn == nullptr || newSn == nullptr || path == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad Parameter");
        return -1;
    }
    if (std::strlen(oldSn) != ENC_CONFIG_SN_LEN || std::strlen(newSn) != ENC_CONFIG_SN_LEN) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Incorrect SN length");
        return -1;
    }
    auto delta =
        static_cast<uint8_t>(ByteSum(reinterpret_cast<const uint8_t *>(newSn), ENC_CONFIG_SN_LEN) -
                             ByteSum(reinterpret_cast<const uint8_t *>(oldSn), ENC_CONFIG_SN_LEN));

    Fd f(open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!f) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        VXLIB_LOG("Failed to open file %s.\n", path);
        return -1;
    }
    // A placeholder that begins within the window is found whole, even when it runs past it.
    uint8_t window[ENC_CONFIG_SEARCH_WINDOW + ENC_CONFIG_SN_LEN - 1];
    ssize_t n = ReadAt(f.Get(), window, sizeof window, 0);
    if (n < 0) {
        VXLIB_ERR_SET(ERR_READ_FAILED);
        VXLIB_LOG("Fail to read from %s.\n", path);
        return -1;
    }
    ssize_t at = -1;
    for (ssize_t i = 0; i < ENC_CONFIG_SEARCH_WINDOW && i + ENC_CONFIG_SN_LEN <= n; ++i) {
        if (std::memcmp(window + i, oldSn, ENC_CONFIG_SN_LEN) == 0) {
            at = i;
            break;
        }
    }
    if (at < 0) {
        VXLIB_ERR_SET(ERR_KEY_NOT_FOUND);
        VXLIB_LOG("Can't find default SN in %s.\n", path);
        return -1;
    }
    if (at < kSnChecksumBack) {
        // Refused before anything is written: a new serial without its checksum byte would
        // leave an image the expander rejects.
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        VXLIB_LOG("lseek checksum position fail");
        return -1;
    }
    if (!WriteAt(f.Get(), newSn, ENC_CONFIG_SN_LEN, at)) {
        VXLIB_ERR_SET(ERR_WRITE_FAILED);
        VXLIB_LOG("write new SN fail");
        return -1;
    }
    off_t checksumAt = at - kSnChecksumBack;
    uint8_t sum = 0;
    if (ReadAt(f.Get(), &sum, 1, checksumAt) != 1) {
        VXLIB_ERR_SET(ERR_READ_FAILED);
        VXLIB_LOG("read check sum fail");
        return -1;
    }
    sum = static_cast<uint8_t>(sum + delta);
    if (!WriteAt(f.Get(), &sum, 1, checksumAt)) {
        VXLIB_ERR_SET(ERR_WRITE_FAILED);
        VXLIB_LOG("write new checksum fail");
        return -1;
    }
    return 0;
}

}  // extern "C"
