// The product's code logs through syslog(). This program runs on a release engineer's machine,
// whose system log is no place for the updater's messages about a package being checked: it
// defines syslog and vsyslog itself (the program's own definitions win over the C library's
// for every call in it) and keeps the lines, so that a finding can quote the updater's words.
#include <syslog.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "tools/package_build/check/check.h"

namespace {

std::mutex gMutex;
std::vector<std::string> gLines;

// "file.cpp:123 text" -> "text": the prefix that every product log line starts with.
std::string WithoutPlace(const std::string &line) {
    size_t colon = line.find(':');
    size_t blank = line.find(' ');
    if (colon == std::string::npos || blank == std::string::npos || colon > blank ||
        colon + 1 == blank) {
        return line;
    }
    for (size_t i = colon + 1; i < blank; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) {
            return line;
        }
    }
    return line.substr(blank + 1);
}

void Keep(const char *fmt, va_list ap) {
    char text[2048];
    std::vsnprintf(text, sizeof text, fmt, ap);
    std::string line = WithoutPlace(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) {
        line.pop_back();
    }
    std::lock_guard<std::mutex> hold(gMutex);
    gLines.push_back(line);
}

}  // namespace

extern "C" void vsyslog(int, const char *fmt, va_list ap) {
    Keep(fmt, ap);
}

extern "C" void syslog(int, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Keep(fmt, ap);
    va_end(ap);
}

namespace package_build {

std::vector<std::string> TakeLoggedLines() {
    std::lock_guard<std::mutex> hold(gMutex);
    std::vector<std::string> lines;
    lines.swap(gLines);
    return lines;
}

}  // namespace package_build
