// Write failures the test machine cannot produce for real: its kernel has no tmpfs quotas, so
// the quota-exceeded error is injected into write(2) while a test arms it.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>

namespace vexotest {
int gFailWritesWith = 0;
}

extern "C" ssize_t write(int fd, const void *buf, size_t count) {
    using WriteFn = ssize_t (*)(int, const void *, size_t);
    static WriteFn next = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
    // Standard streams stay usable for the test's own output.
    if (vexotest::gFailWritesWith != 0 && fd > 2) {
        errno = vexotest::gFailWritesWith;
        return -1;
    }
    return next(fd, buf, count);
}
