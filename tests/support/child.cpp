/*
 * Runs a function in a forked child and turns the way it ended into one number. The flag reaped_
 * means there is no child left to wait for, so Wait, Ended, Kill and the destructor share one
 * stored status and the same pid is not reaped twice.
 */
#include "tests/support/child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vexotest {

namespace {

int Decode(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

int WaitExit(pid_t pid) {
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    return r == pid ? Decode(status) : -1;
}

Child::Child(const std::function<int()> &body) {
    pid_ = fork();
    if (pid_ == 0) {
        _exit(body());
    }
    // A failed fork counts as reaped; otherwise the destructor would call kill with pid -1, which
    // signals every process it may reach.
    reaped_ = pid_ < 0;
}

Child::Child(Child &&other) noexcept
    : pid_(other.pid_), reaped_(other.reaped_), status_(other.status_) {
    // Only the new owner may kill and reap the child.
    other.reaped_ = true;
}

Child::~Child() {
    if (!reaped_) {
        Kill();
    }
}

int Child::Wait() {
    if (!reaped_) {
        status_ = WaitExit(pid_);
        reaped_ = true;
    }
    return status_;
}

bool Child::Ended() {
    if (reaped_) {
        return true;
    }
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0 || (r < 0 && errno == EINTR)) {
        return false;
    }
    status_ = r == pid_ ? Decode(status) : -1;
    reaped_ = true;
    return true;
}

int Child::Kill(int sig) {
    if (!reaped_) {
        kill(pid_, sig);
    }
    return Wait();
}

int InChild(const std::function<int()> &body) {
    return Child(body).Wait();
}

}  // namespace vexotest
