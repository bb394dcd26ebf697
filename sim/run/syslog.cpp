// The run's /dev/log: a daemon that appends every datagram as one line to a capture file.
//
// Beside the socket it reads a fifo, /sandbox/syslog.flush: each line written there is appended
// to the capture once every datagram sent before it has been. A script that waits for its own
// line to appear knows the log holds what was sent so far, without starting a program to send a
// marker through the socket.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "sim/run/runner.h"

namespace appliance_run {
namespace {

volatile sig_atomic_t gStop = 0;
void OnStop(int) {
    gStop = 1;
}

// Appends the datagrams waiting on `sock` to `out`, each as one line, until none is left;
// false when the socket or the capture fails.
bool Drain(int sock, int out) {
    static char buf[65536];
    for (;;) {
        ssize_t n = recv(sock, buf, sizeof buf - 1, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\0')) {
            --n;
        }
        buf[n++] = '\n';
        if (write(out, buf, n) < 0) {
            return false;
        }
    }
}

}  // namespace

// The system log daemon of the run: every datagram becomes one line of the capture file, and so
// does each line written to the fifo `flushPath`, after the datagrams sent before it.
pid_t StartSyslog(const std::string &socketPath, const std::string &capture,
                  const std::string &flushPath) {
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
    // read and write: the daemon's own end keeps the fifo from ever reaching its end of file
    Check(mkfifo(flushPath.c_str(), 0600), "mkfifo syslog.flush");
    int flush = open(flushPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (flush < 0) {
        Die("syslog.flush");
    }
    pid_t pid = fork();
    if (pid < 0) {
        Die("fork");
    }
    if (pid > 0) {
        close(sock);
        close(out);
        close(flush);
        return pid;
    }
    // SIGTERM stops the daemon; it is let in only while the daemon waits, so that it cannot come
    // between the look at gStop and the wait
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigset_t term, waiting;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &waiting);
    sigdelset(&waiting, SIGTERM);
    char chunk[4096];
    std::string pending;  // flush lines not yet whole
    while (gStop == 0) {
        pollfd fds[2] = {{sock, POLLIN, 0}, {flush, POLLIN, 0}};
        if (ppoll(fds, 2, nullptr, &waiting) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if ((fds[0].revents & POLLIN) != 0 && !Drain(sock, out)) {
            break;
        }
        if ((fds[1].revents & POLLIN) == 0) {
            continue;
        }
        ssize_t n = read(flush, chunk, sizeof chunk);
        if (n <= 0) {
            continue;
        }
        pending.append(chunk, static_cast<size_t>(n));
        size_t whole = pending.rfind('\n');
        if (whole == std::string::npos) {
            continue;
        }
        // what was sent before these lines were written is waiting on the socket by now
        auto len = static_cast<ssize_t>(whole + 1);
        if (!Drain(sock, out) || write(out, pending.data(), len) != len) {
            break;
        }
        pending.erase(0, whole + 1);
    }
    Drain(sock, out);  // stopping: what is queued still goes in
    _exit(0);
}

}  // namespace appliance_run
