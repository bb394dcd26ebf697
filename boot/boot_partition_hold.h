// An owner of a taken boot partition for C++ callers: released on every path out of the scope
// that took it, and only when the take succeeded (a release without a take would free the lock
// of another holder).
#pragma once

#include "boot/boot_lock.h"

class BootPartitionHold {
  public:
    // Takes boot partition `n` (1 or 2); held() tells whether it worked.
    explicit BootPartitionHold(int n) : n_(n) { Take(); }
    ~BootPartitionHold() { Release(); }
    BootPartitionHold(const BootPartitionHold &) = delete;
    BootPartitionHold &operator=(const BootPartitionHold &) = delete;

    bool held() const { return held_; }

    // Takes the partition again after a Release(). True when it is held.
    bool Take() {
        if (!held_) {
            held_ = VEXOBootPartitionTake(n_) == 0;
        }
        return held_;
    }

    // Releases it now: VEXOBootPartitionRelease's result, 0 when it was not held.
    int Release() {
        if (!held_) {
            return 0;
        }
        held_ = false;
        return VEXOBootPartitionRelease(n_);
    }

  private:
    int n_;
    bool held_ = false;
};
