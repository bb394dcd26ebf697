// cksum: the platform's checksum tool as the updater runs it, "cksum -o 3 [file ...]": for each
// file (standard input without one) one line with the ISO/IEC 8802-3 CRC-32 in decimal, the byte
// count and the name as given ("crc size" alone for standard input).
//
// It is started once for every file that a manifest check verifies, so starting it is what
// costs, and on the virtual machines we run on most of that cost is page faults (a fresh page
// costs tens of microseconds there) and CPU probing. So it runs without the C library: its own
// entry point and system calls, no start-up of a static C library (relocations, tunables, CPU
// and cache probing, thread-local storage), and a few pages of memory, touched as little as
// possible.
#include <asm/unistd.h>
#include <linux/errno.h>
#include <linux/fcntl.h>

#include <cstddef>
#include <cstdint>

#include "lib/cksum/crc32.h"

// What the compiler may call on its own for copies and clearing.
extern "C" void *memcpy(void *dst, const void *src, size_t n) {
    void *ret = dst;
    asm volatile("rep movsb" : "+D"(dst), "+S"(src), "+c"(n) : : "memory");
    return ret;
}

extern "C" void *memset(void *dst, int c, size_t n) {
    void *ret = dst;
    asm volatile("rep stosb" : "+D"(dst), "+c"(n) : "a"(c) : "memory");
    return ret;
}

namespace {

// A system call; the result, or the negated error number.
long Syscall(long number, long a = 0, long b = 0, long c = 0) {
    long ret;
    asm volatile("syscall"
                 : "=a"(ret)
                 : "a"(number), "D"(a), "S"(b), "d"(c)
                 : "rcx", "r11", "memory");
    return ret;
}

size_t Length(const char *s) {
    size_t n = 0;
    while (s[n] != '\0') {
        ++n;
    }
    return n;
}

bool Equal(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        ++a, ++b;
    }
    return *a == *b;
}

// The C library's texts for the errors that opening, reading and writing a file can give.
const char *ErrorText(int err) {
    static const struct {
        int err;
        const char *text;
    } kTexts[] = {
        {EPERM, "Operation not permitted"},
        {ENOENT, "No such file or directory"},
        {EINTR, "Interrupted system call"},
        {EIO, "Input/output error"},
        {ENXIO, "No such device or address"},
        {EBADF, "Bad file descriptor"},
        {EAGAIN, "Resource temporarily unavailable"},
        {ENOMEM, "Cannot allocate memory"},
        {EACCES, "Permission denied"},
        {EFAULT, "Bad address"},
        {ENODEV, "No such device"},
        {ENOTDIR, "Not a directory"},
        {EISDIR, "Is a directory"},
        {EINVAL, "Invalid argument"},
        {ENFILE, "Too many open files in system"},
        {EMFILE, "Too many open files"},
        {ETXTBSY, "Text file busy"},
        {EFBIG, "File too large"},
        {ENOSPC, "No space left on device"},
        {EROFS, "Read-only file system"},
        {EPIPE, "Broken pipe"},
        {ENAMETOOLONG, "File name too long"},
        {ELOOP, "Too many levels of symbolic links"},
        {EOVERFLOW, "Value too large for defined data type"},
        {ESTALE, "Stale file handle"},
        {EDQUOT, "Disk quota exceeded"},
    };
    for (const auto &t : kTexts) {
        if (t.err == err) {
            return t.text;
        }
    }
    return nullptr;
}

// The first reads of a file use only the start of the buffer, so that a short file touches few
// fresh pages; a long one gets the whole buffer, large enough to make the system calls rare and
// small enough to stay in the second-level cache while the checksum runs over what was just
// copied. (A mapping of the file avoids the copy but measured about three times slower.)
constexpr size_t kBufSize = 128 << 10;
constexpr size_t kShortRead = 16 << 10;
constexpr uint64_t kLongFile = 4 << 20;

alignas(64) unsigned char gBuf[kBufSize];

// Output goes out in one write at the end (or when full), errors at once.
char gOut[4096];
size_t gOutLen = 0;
bool gOutFailed = false;

void WriteAll(int fd, const char *p, size_t len) {
    while (len > 0) {
        long n = Syscall(__NR_write, fd, reinterpret_cast<long>(p), static_cast<long>(len));
        if (n == -EINTR) {
            continue;
        }
        if (n < 0) {
            if (fd == 1) {
                gOutFailed = true;
            }
            return;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
}

void Flush() {
    if (!gOutFailed) {
        WriteAll(1, gOut, gOutLen);
    }
    gOutLen = 0;
}

void Put(const char *s, size_t len) {
    while (len > 0) {
        if (gOutLen == sizeof gOut) {
            Flush();
        }
        size_t n = sizeof gOut - gOutLen < len ? sizeof gOut - gOutLen : len;
        memcpy(gOut + gOutLen, s, n);
        gOutLen += n;
        s += n;
        len -= n;
    }
}

void PutStr(const char *s) {
    Put(s, Length(s));
}

// `v` in decimal at the end of `digits` (24 bytes); returns where it begins.
char *Decimal(uint64_t v, char *digits) {
    char *p = digits + 24;
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return p;
}

void PutNumber(uint64_t v) {
    char digits[24];
    char *p = Decimal(v, digits);
    Put(p, static_cast<size_t>(digits + sizeof digits - p));
}

void WriteStr(int fd, const char *s) {
    WriteAll(fd, s, Length(s));
}

void Error(const char *name, int err) {
    Flush();
    WriteStr(2, "cksum: ");
    WriteStr(2, name);
    WriteStr(2, ": ");
    if (const char *text = ErrorText(err)) {
        WriteStr(2, text);
    } else {
        char digits[24];
        char *p = Decimal(static_cast<uint64_t>(err), digits);
        WriteStr(2, "Unknown error ");
        WriteAll(2, p, static_cast<size_t>(digits + sizeof digits - p));
    }
    WriteStr(2, "\n");
}

[[noreturn]] void Exit(int status) {
    for (;;) {
        Syscall(__NR_exit_group, status);
    }
}

[[noreturn]] void Usage() {
    WriteStr(2, "usage: cksum -o 3 [file ...]\n");
    Exit(1);
}

// Reads `fd` from its current position to the end into the checksum. 0 or an error number.
int ReadRest(int fd, uint32_t *crc, uint64_t *count) {
    for (;;) {
        size_t want = *count < kLongFile ? kShortRead : kBufSize;
        long n = Syscall(__NR_read, fd, reinterpret_cast<long>(gBuf), static_cast<long>(want));
        if (n == -EINTR) {
            continue;
        }
        if (n < 0) {
            return static_cast<int>(-n);
        }
        if (n == 0) {
            return 0;
        }
        *crc = vexocrc::Update(*crc, gBuf, static_cast<size_t>(n));
        *count += static_cast<uint64_t>(n);
    }
}

// Checksums one open file. 0 or an error number.
int Sum(int fd, uint32_t *crc, uint64_t *count) {
    *crc = 0xFFFFFFFFu;
    *count = 0;
    int r = ReadRest(fd, crc, count);
    *crc = ~*crc;
    return r;
}

int Main(int argc, char **argv) {
    bool haveAlgorithm = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        if (Equal(argv[i], "--")) {
            ++i;
            break;
        }
        const char *algorithm = nullptr;
        if (Equal(argv[i], "-o") && i + 1 < argc) {
            algorithm = argv[++i];
        } else if (argv[i][1] == 'o' && argv[i][2] != '\0') {
            algorithm = argv[i] + 2;
        } else {
            Usage();
        }
        if (!Equal(algorithm, "3")) {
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
        long fd = Syscall(__NR_open, reinterpret_cast<long>(argv[i]), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            Error(argv[i], static_cast<int>(-fd));
            status = 1;
            continue;
        }
        int r = Sum(static_cast<int>(fd), &crc, &count);
        Syscall(__NR_close, fd);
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

}  // namespace

// The entry point's C half: the kernel's initial stack holds argc, then the argument pointers.
extern "C" [[noreturn]] void CksumStart(long *stack) {
    Exit(Main(static_cast<int>(stack[0]), reinterpret_cast<char **>(stack + 1)));
}

// The process starts here, with the stack as the kernel left it: no frame to return to, and the
// stack aligned to 16 bytes for the call as the ABI wants it.
asm(".text\n"
    ".globl _start\n"
    ".type _start, @function\n"
    "_start:\n"
    "    xor %ebp, %ebp\n"
    "    mov %rsp, %rdi\n"
    "    and $-16, %rsp\n"
    "    call CksumStart\n"
    "    hlt\n");
