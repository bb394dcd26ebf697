#include "core/proc.h"

#include <signal.h>

#include <cctype>
#include <climits>
#include <cstdio>

#include "core/error.h"
#include "core/file_io.h"

extern "C" {

int VXLIBProcPidFileRead(const char *path) {
    if (path == nullptr) {
        return -1;
    }
    vxlib::Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return -1;
    }
    std::string line;
    if (vxlib::FirstLine(fd.Get(), &line, 63) <= 0) {
        return 0;
    }
    const char *p = line.c_str();
    while (isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    // Digits only: a sign or a value beyond any process id would turn into a process group
    // (or every process) once handed to kill().
    long long pid = 0;
    const char *digits = p;
    while (isdigit(static_cast<unsigned char>(*p))) {
        pid = pid * 10 + (*p - '0');
        if (pid > INT_MAX) {
            return 0;
        }
        ++p;
    }
    if (p == digits) {
        return 0;
    }
    return static_cast<int>(pid);
}

int VXLIBProcSignalByPidFile(const char *path, int signal) {
    if (path == nullptr || signal < 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    int pid = VXLIBProcPidFileRead(path);
    if (pid <= 0) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    if (kill(pid, signal) != 0) {
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
        return -1;
    }
    return 0;
}

}  // extern "C"
