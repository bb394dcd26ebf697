// Child processes of a test: a function run in a forked child, beside the test or waited for,
// and the one way the end of a child is read.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <functional>

namespace vexotest {

// Waits for the child `pid` (through interruptions by signals): its exit status, or 128 + the
// signal that ended it (as RunResult::status); -1 when there is no such child to wait for.
int WaitExit(pid_t pid);

// A function running in a forked child of the test process, beside the test. The child ends
// with the function's return value as its exit status (through _exit: no atexit handler, no
// output of the test framework), so the function reports through that status: an EXPECT in it
// would go unseen. A child still running when its owner goes is killed and reaped.
class Child {
  public:
    explicit Child(const std::function<int()> &body);
    ~Child();
    Child(Child &&other) noexcept;
    Child &operator=(Child &&) = delete;

    // Its process id (-1 when the fork failed).
    pid_t pid() const { return pid_; }
    // Waits for its end: as WaitExit, and the same answer again on every later call.
    int Wait();
    // Whether it has ended, without waiting (Wait() then answers at once).
    bool Ended();
    // Sends it `sig` and waits for its end.
    int Kill(int sig = SIGKILL);

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

// Runs `body` in a forked child and waits for it: its return value, or 128 + the signal that
// ended the child. For what has to happen in a process of its own: a setting a process reads
// once, other credentials, a lock or a death the test process must not take on itself.
int InChild(const std::function<int()> &body);

}  // namespace vexotest
