// Helpers shared by the process modules of the core library (C++ only).
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

namespace vxlib {

// waitpid for one child that goes on through interruptions by signals.
inline pid_t WaitPidRetry(pid_t pid, int *status) {
    pid_t r;
    do {
        r = waitpid(pid, status, 0);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace vxlib
