// The owner types of the modules' C++: each lets go of what it holds when it goes, on every
// path. Header-only, so that a program built against the installed library can use them too.
#ifndef VEXO_CORE_OWNER_H
#define VEXO_CORE_OWNER_H

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/sz_hash.h"
#include "core/sz_list.h"

namespace vxlib {

// An open descriptor, closed when the owner goes; a negative value holds none.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&o) noexcept : fd_(o.Release()) {}
    Fd &operator=(Fd &&o) noexcept {
        Reset(o.Release());
        return *this;
    }
    ~Fd() { Reset(); }
    int Get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor over; the owner holds none afterwards.
    int Release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes what it holds and takes `fd`.
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }
    // Closes it now: 0, or -1 with errno set when close failed (what was written may be lost).
    int Close() {
        int fd = Release();
        return fd >= 0 ? close(fd) : 0;
    }

  private:
    int fd_ = -1;
};

// A heap object freed with its own free operation `Free` (VXLIBSzListFree, json_object_put,
// ...) when the owner goes.
template <typename T, auto Free>
class Owned {
  public:
    Owned() = default;
    explicit Owned(T *p) : p_(p) {}
    Owned(Owned &&o) noexcept : p_(o.Release()) {}
    Owned &operator=(Owned &&o) noexcept {
        Reset(o.Release());
        return *this;
    }
    ~Owned() { Reset(); }
    T *Get() const { return p_; }
    T *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T *Release() {
        T *p = p_;
        p_ = nullptr;
        return p;
    }
    void Reset(T *p = nullptr) {
        if (p_ != nullptr) {
            Free(p_);
        }
        p_ = p;
    }
    // For a C call that hands out a new object through a `T **`: what was held goes first.
    T **Out() {
        Reset();
        return &p_;
    }
    // For a C call that takes the object by address and may replace it (a list that grows).
    T **InOut() { return &p_; }

  private:
    T *p_ = nullptr;
};

inline void FreeHeap(void *p) {
    std::free(p);
}
// A block of the C library's allocator (malloc, calloc, strdup, realpath, ...).
template <typename T>
using Heap = Owned<T, FreeHeap>;
using SzListOwner = Owned<VXLIBSzList, VXLIBSzListFree>;
using SzHashOwner = Owned<VXLIBSzHash, VXLIBSzHashFree>;

// The two ends of a pipe, each closed when the owner goes unless closed or handed on before.
struct Pipe {
    Fd readEnd;
    Fd writeEnd;
    // pipe2 with `flags` (O_CLOEXEC, O_NONBLOCK); false with errno set.
    bool Open(int flags = O_CLOEXEC) {
        int fds[2];
        if (pipe2(fds, flags) != 0) {
            return false;
        }
        readEnd.Reset(fds[0]);
        writeEnd.Reset(fds[1]);
        return true;
    }
};

// A flock on a descriptor of the caller's, let go (LOCK_UN) when the owner goes; the
// descriptor stays open.
class HeldLock {
  public:
    HeldLock() = default;
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    ~HeldLock() { Release(); }
    // Takes `op` (LOCK_SH or LOCK_EX, with LOCK_NB not to wait) on `fd`; a wait cut short by a
    // signal goes on. False with errno set (EWOULDBLOCK: another holds it, with LOCK_NB).
    bool Take(int fd, int op) {
        int rc;
        while ((rc = flock(fd, op)) != 0 && errno == EINTR) {
        }
        if (rc == 0) {
            fd_ = fd;
        }
        return rc == 0;
    }
    // Tries `op` without waiting, `attempts` times at most, `pauseUs` microseconds apart.
    bool TryFor(int fd, int op, int attempts, useconds_t pauseUs) {
        for (int i = 0; i < attempts; ++i) {
            if (i > 0) {
                usleep(pauseUs);
            }
            if (Take(fd, op | LOCK_NB)) {
                return true;
            }
        }
        return false;
    }
    bool Held() const { return fd_ >= 0; }
    void Release() {
        if (fd_ >= 0) {
            flock(fd_, LOCK_UN);
            fd_ = -1;
        }
    }
    // The lock outlives the owner: it goes with the last descriptor of its open file.
    void Keep() { fd_ = -1; }

  private:
    int fd_ = -1;
};

}  // namespace vxlib

#endif
