// cksum: the platform's checksum tool as the updater runs it, "cksum -o 3 [file ...]": for each
// file (standard input without one) one line with the ISO/IEC 8802-3 CRC-32 in decimal, the byte
// count and the name as given ("crc size" alone for standard input).
//
// It is started once for every file that a manifest check verifies, so it stays small and
// starts quickly: no C++ runtime, no library of the project, no locale, and plain system calls
// for the I/O.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "lib/cksum/crc32.h"

namespace {

// Large enough to make the system calls rare, small enough to stay in the second-level cache
// while the checksum runs over what was just copied. (A mapping of the file avoids the copy but
// measured about three times slower on the development machines.)
constexpr size_t kBufSize = 128 << 10;

alignas(64) unsigned char gBuf[kBufSize];

// Output goes out in one write at the end (or when full), errors at once.
char gOut[8192];
size_t gOutLen = 0;
bool gOutFailed = false;

void Flush() {
    size_t done = 0;
    while (done < gOutLen && !gOutFailed) {
        ssize_t n = write(1, gOut + done, gOutLen - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            gOutFailed = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    gOutLen = 0;
}

void Put(const char *s, size_t len) {
    while (len > 0) {
        if (gOutLen == sizeof gOut) {
            Flush();
        }
        size_t n = sizeof gOut - gOutLen < len ? sizeof gOut - gOutLen : len;
        std::memcpy(gOut + gOutLen, s, n);
        gOutLen += n;
        s += n;
        len -= n;
    }
}

void PutStr(const char *s) {
    Put(s, std::strlen(s));
}

void PutNumber(uint64_t v) {
    char digits[24];
    int i = sizeof digits;
    do {
        digits[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    Put(digits + i, sizeof digits - static_cast<size_t>(i));
}

void Error(const char *name, int err) {
    Flush();
    const char *parts[] = {"cksum: ", name, ": ", std::strerror(err), "\n"};
    for (const char *p : parts) {
        ssize_t n = write(2, p, std::strlen(p));
        (void)n;
    }
}

void Usage() {
    const char msg[] = "usage: cksum -o 3 [file ...]\n";
    ssize_t n = write(2, msg, sizeof msg - 1);
    (void)n;
    _exit(1);
}

// Reads `fd` from its current position to the end into the checksum. 0 or an errno value.
int ReadRest(int fd, uint32_t *crc, uint64_t *count) {
    for (;;) {
        ssize_t n = read(fd, gBuf, sizeof gBuf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        *crc = vexocrc::Update(*crc, gBuf, static_cast<size_t>(n));
        *count += static_cast<uint64_t>(n);
    }
}

// Checksums one open file. 0 or an errno value.
int Sum(int fd, uint32_t *crc, uint64_t *count) {
    *crc = 0xFFFFFFFFu;
    *count = 0;
    int r = ReadRest(fd, crc, count);
    *crc = ~*crc;
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    bool haveAlgorithm = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            ++i;
            break;
        }
        const char *algorithm = nullptr;
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
            algorithm = argv[++i];
        } else if (std::strncmp(argv[i], "-o", 2) == 0 && argv[i][2] != '\0') {
            algorithm = argv[i] + 2;
        } else {
            Usage();
        }
        if (std::strcmp(algorithm, "3") != 0) {
            Usage();
        }
        haveAlgorithm = true;
    }
    if (!haveAlgorithm) {
        Usage();
    }

    int status = 0;
    uint32_t crc;
    uint64_t count;
    if (i == argc) {
        int r = Sum(0, &crc, &count);
        if (r != 0) {
            Error("stdin", r);
            return 1;
        }
        PutNumber(crc), PutStr(" "), PutNumber(count), PutStr("\n");
    }
    for (; i < argc; ++i) {
        int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Error(argv[i], errno);
            status = 1;
            continue;
        }
        int r = Sum(fd, &crc, &count);
        close(fd);
        if (r != 0) {
            Error(argv[i], r);
            status = 1;
            continue;
        }
        PutNumber(crc), PutStr(" "), PutNumber(count), PutStr(" "), PutStr(argv[i]), PutStr("\n");
    }
    Flush();
    return gOutFailed ? 1 : status;
}
