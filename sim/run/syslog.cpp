// The run's /dev/log: a daemon that appends every datagram as one line to a capture file.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "sim/run/runner.h"

namespace appliance_run {
namespace {

volatile sig_atomic_t gStop = 0;
void OnStop(int) {
    gStop = 1;
}

}  // namespace

// The system log daemon of the run: every datagram becomes one line of the capture file.
pid_t StartSyslog(const std::string &socketPath, const std::string &capture) {
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        Die("socket");
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    Check(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), "bind /dev/log");
    chmod(socketPath.c_str(), 0666);
    int out = open(capture.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) {
        Die("syslog capture");
    }
    pid_t pid = fork();
    if (pid < 0) {
        Die("fork");
    }
    if (pid > 0) {
        close(sock);
        close(out);
        return pid;
    }
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigaction(SIGTERM, &sa, nullptr);  // no SA_RESTART: recv returns to look at gStop
    char buf[65536];
    for (;;) {
        ssize_t n = recv(sock, buf, sizeof buf - 1, gStop ? MSG_DONTWAIT : 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;  // EAGAIN once stopping: the queue is drained
        }
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\0')) {
            --n;
        }
        buf[n++] = '\n';
        if (write(out, buf, n) < 0) {
            break;
        }
    }
    _exit(0);
}

}  // namespace appliance_run
