// Whole reads and writes of a descriptor, and the first line of a file.
#include "core/file_io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vxlib {

namespace {

// Threshold, not a cap: the text is appended before the size check, so the buffer can grow past
// it.
constexpr size_t kWriteChunk = 64 * 1024;

}  // namespace

ssize_t ReadFull(int fd, void *buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, static_cast<char *>(buf) + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // Bytes already read are in buf, but their count is lost to the caller.
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool ReadAll(int fd, std::string *out, size_t max, bool drain) {
    out->clear();
    bool cut = false;
    char buf[16 * 1024];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Set only at the end of input, so a read that fails while draining reports its own
            // errno instead.
            if (n == 0 && cut) {
                errno = EFBIG;
            }
            return n == 0 && !cut;
        }
        // Cannot wrap, as the append below is capped at room. With max 20000 and two full reads of
        // 16384, the second has room 3616, keeps that much and sets cut.
        size_t room = max - out->size();
        out->append(buf, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
        if (static_cast<size_t>(n) > room) {
            cut = true;
            if (!drain) {
                errno = EFBIG;
                return false;
            }
        }
    }
}

bool WriteAll(int fd, const void *data, size_t size, size_t *written) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, static_cast<const char *>(data) + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 sets no errno, so one is supplied here.
            if (n == 0) {
                errno = ENOSPC;
            }
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (written != nullptr) {
        *written = done;
    }
    return done == size;
}

ssize_t FirstLine(int fd, std::string *line, size_t max) {
    line->resize(max);
    ssize_t n = ReadFull(fd, line->data(), max);
    line->resize(n > 0 ? static_cast<size_t>(n) : 0);
    // The explicit length 2 keeps the NUL in the search set. Without a match, npos loses to size()
    // and the line stays whole.
    line->resize(std::min(line->find_first_of(std::string_view("\n\0", 2)), line->size()));
    return n;
}

ssize_t FirstLine(const char *path, std::string *line, size_t max, int dirfd) {
    Fd fd(openat(dirfd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    return fd ? FirstLine(fd.Get(), line, max) : -1;
}

// True may only mean buffered: text below the chunk size reaches the descriptor at a later Flush.
bool OutFile::Write(std::string_view s) {
    buf_.append(s);
    return Spill();
}

bool OutFile::Spill() {
    if (buf_.size() >= kWriteChunk) {
        return Flush();
    }
    return err_ == 0;
}

bool OutFile::Flush() {
    if (err_ == 0 && !WriteAll(fd_, buf_.data(), buf_.size())) {
        Fail(errno);
    }
    // Cleared after a failure too, so later writes are dropped chunk by chunk and never reach the
    // descriptor.
    buf_.clear();
    return err_ == 0;
}

}  // namespace vxlib
