/*
 * Polls a condition against a steady-clock deadline, testing it before looking at the clock, so
 * that even a bound of zero gives it one look.
 */
#include "tests/support/eventually.h"

#include <thread>

namespace vexotest {

bool Eventually(const std::function<bool()> &holds, std::chrono::milliseconds bound,
                std::chrono::milliseconds every) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (holds()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(every);
    }
}

}  // namespace vexotest
