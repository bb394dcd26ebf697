// The device-simulation layer preloaded into every process of the appliance: calls that are not
// a simulated device's reach the kernel untouched, the out-of-band controller answers from
// /sandbox/oob, and /sandbox/timewarp shortens sleeps.
#include <fcntl.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

using namespace vexotest;

namespace {

constexpr unsigned long kOobRequest = SIOCDEVPRIVATE + 1;

struct Answer {
    long result;
    int err;
    bool operator==(const Answer &) const = default;
};

// The same request through the C library (and so the layer) and straight to the kernel.
Answer ThroughLayer(int fd, unsigned long request, void *arg) {
    int rc = ioctl(fd, request, arg);
    return {rc, rc < 0 ? errno : 0};
}
Answer ToKernel(int fd, unsigned long request, void *arg) {
    long rc = syscall(SYS_ioctl, fd, request, arg);
    return {rc, rc < 0 ? errno : 0};
}

void PrintTo(const Answer &a, std::ostream *os) {
    *os << "{" << a.result << ", " << std::strerror(a.err) << "}";
}

// The controller's request for `ifname`: {command, register, 0, value}.
struct OobRequest {
    ifreq ifr{};
    uint32_t words[4] = {12, 0, 0, 0xDEADBEEF};
    OobRequest(const char *ifname, uint32_t reg, uint32_t command = 12) {
        std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
        ifr.ifr_data = reinterpret_cast<char *>(words);
        words[0] = command;
        words[1] = reg;
    }
};

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Timed(const std::function<void()> &f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return Seconds(std::chrono::steady_clock::now() - start);
}

void OnAlarm(int) {}

}  // namespace

TEST(Preload, LoadedIntoEveryProcess) {
    EXPECT_NE(ReadFile("/etc/ld.so.preload").find("/sim/libvexosim.so"), std::string::npos);
    EXPECT_NE(ReadFile("/proc/self/maps").find("libvexosim.so"), std::string::npos);
    RunResult r = RunProgram({"/bin/grep", "-c", "libvexosim.so", "/proc/self/maps"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out, "0\n");
    // a sanitized program (this one, in the sanitizer build) started with an empty environment,
    // as the product starts its children, accepts the layer ahead of its runtime
    char self[4096] = "";
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    r = RunProgram({"/usr/bin/env", "-i", self, "--gtest_list_tests"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("LoadedIntoEveryProcess"), std::string::npos);
}

TEST(Preload, OtherIoctlsReachTheKernelUntouched) {
    MakeDirs("/sandbox/oob/eth9");
    WriteFile("/sandbox/oob/eth9/288", "0x1A45");
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ASSERT_EQ(write(pipeFds[1], "12345", 5), 5);
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(devNull, 0);
    ASSERT_GE(sock, 0);

    int pending = -1, pendingKernel = -1;
    EXPECT_EQ(ThroughLayer(pipeFds[0], FIONREAD, &pending),
              ToKernel(pipeFds[0], FIONREAD, &pendingKernel));
    EXPECT_EQ(pending, 5);
    EXPECT_EQ(pendingKernel, 5);

    termios tio{};
    EXPECT_EQ(ThroughLayer(devNull, TCGETS, &tio), (Answer{-1, ENOTTY}));

    ifreq lo{};
    std::snprintf(lo.ifr_name, sizeof lo.ifr_name, "lo");
    EXPECT_EQ(ThroughLayer(sock, SIOCGIFINDEX, &lo), (Answer{0, 0}));
    EXPECT_GT(lo.ifr_ifindex, 0);

    // the controller's request for interfaces that are not the controller's, or not on a socket
    struct Case {
        int fd;
        const char *ifname;
    } cases[] = {{sock, "lo"}, {sock, "nosuch0"}, {sock, ".."}, {pipeFds[0], "eth9"}};
    for (const auto &c : cases) {
        OobRequest a(c.ifname, 288), b(c.ifname, 288);
        Answer kernel = ToKernel(c.fd, kOobRequest, &b.ifr);
        EXPECT_EQ(ThroughLayer(c.fd, kOobRequest, &a.ifr), kernel) << c.ifname;
        EXPECT_NE(kernel.result, 0) << c.ifname;
        EXPECT_EQ(a.words[3], 0xDEADBEEFu) << c.ifname;
    }
    close(sock);
    close(devNull);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(Preload, OobControllerRegisters) {
    MakeDirs("/sandbox/oob/eth9");
    WriteFile("/sandbox/oob/eth9/288", "0x1A45\n");
    WriteFile("/sandbox/oob/eth9/5", " 4294967295 ");
    WriteFile("/sandbox/oob/eth9/6", "0x100000000");
    WriteFile("/sandbox/oob/eth9/7", "zz");
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);

    struct Case {
        uint32_t reg;
        uint32_t command;
        Answer answer;
        uint32_t value;
    } cases[] = {
        {288, 12, {0, 0}, 0x1A45},
        {5, 12, {0, 0}, 0xFFFFFFFF},
        {6, 12, {-1, EIO}, 0xDEADBEEF},  // more than 32 bits
        {7, 12, {-1, EIO}, 0xDEADBEEF},  // not a number
        {8, 12, {-1, EIO}, 0xDEADBEEF},  // no such register
        {288, 13, {-1, EOPNOTSUPP}, 0xDEADBEEF},
    };
    for (const auto &c : cases) {
        OobRequest req("eth9", c.reg, c.command);
        errno = 1234;
        EXPECT_EQ(ThroughLayer(sock, kOobRequest, &req.ifr), c.answer) << c.reg;
        EXPECT_EQ(req.words[3], c.value) << c.reg;
        if (c.answer.result == 0) {
            EXPECT_EQ(errno, 1234);  // a success leaves errno alone
        }
    }
    OobRequest noData("eth9", 288);
    noData.ifr.ifr_data = nullptr;
    EXPECT_EQ(ThroughLayer(sock, kOobRequest, &noData.ifr), (Answer{-1, EFAULT}));
    close(sock);
}

TEST(Preload, TimeWarpShortensEverySleep) {
    WriteFile("/sandbox/timewarp", "1000\n");
    // each of these asks for 20 seconds
    struct Case {
        const char *what;
        std::function<void()> sleep;
    } cases[] = {
        {"sleep", [] { EXPECT_EQ(sleep(20), 0u); }},
        {"usleep", [] { EXPECT_EQ(usleep(20'000'000), 0); }},
        {"nanosleep",
         [] {
             timespec t{20, 0};
             EXPECT_EQ(nanosleep(&t, nullptr), 0);
         }},
        {"clock_nanosleep",
         [] {
             timespec t{19, 999'999'999};
             EXPECT_EQ(clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr), 0);
         }},
        {"clock_nanosleep until",
         [] {
             timespec t{};
             clock_gettime(CLOCK_MONOTONIC, &t);
             t.tv_sec += 20;
             EXPECT_EQ(clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr), 0);
         }},
        {"std::this_thread::sleep_for",
         [] { std::this_thread::sleep_for(std::chrono::seconds(20)); }},
        {"a program of the run",
         [] {
             EXPECT_EQ(RunProgram({"/bin/sleep", "20"}).status, 0);
         }},
    };
    for (const auto &c : cases) {
        EXPECT_LT(Timed(c.sleep), 10.0) << c.what;
    }
}

TEST(Preload, SleepsUntouchedWithoutAFactor) {
    // absent, or not a factor at all
    for (const char *content : {static_cast<const char *>(nullptr), "0", "-5", "fast", "1"}) {
        if (content != nullptr) {
            WriteFile("/sandbox/timewarp", content);
        }
        timespec t{0, 200'000'000};
        EXPECT_GE(Timed([&] { EXPECT_EQ(nanosleep(&t, nullptr), 0); }), 0.2)
            << (content != nullptr ? content : "absent");
        EXPECT_GE(Timed([] { EXPECT_EQ(usleep(200'000), 0); }), 0.2);
    }
}

TEST(Preload, InterruptedSleepReportsTheRestInProgramTime) {
    WriteFile("/sandbox/timewarp", "10");
    struct sigaction sa {};
    sa.sa_handler = OnAlarm;  // no SA_RESTART: the sleep returns early
    ASSERT_EQ(sigaction(SIGALRM, &sa, nullptr), 0);
    itimerval timer{};
    timer.it_value.tv_usec = 100'000;  // a tenth of a second of real time: a whole one warped
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
    timespec asked{10, 0}, rest{};
    EXPECT_EQ(nanosleep(&asked, &rest), -1);
    EXPECT_EQ(errno, EINTR);
    // about 9 seconds are left in the program's time (less than 1 of real time)
    EXPECT_GE(rest.tv_sec, 1);
    EXPECT_LT(rest.tv_sec, 10);
    signal(SIGALRM, SIG_DFL);
}
