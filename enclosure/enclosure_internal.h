// Helpers shared by the enclosure modules.
#pragma once

#include <glob.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "enclosure/enclosure.h"

namespace vexoenc {

// A glob result freed on every path. Run returns the glob status (0, GLOB_NOMATCH, ...).
class Glob {
  public:
    Glob() = default;
    ~Glob() {
        if (ran_) {
            globfree(&g_);
        }
    }
    Glob(const Glob &) = delete;
    Glob &operator=(const Glob &) = delete;
    int Run(const char *pattern) {
        if (ran_) {
            globfree(&g_);
        }
        ran_ = true;
        g_ = {};
        return glob(pattern, 0, nullptr, &g_);
    }
    size_t Count() const { return ran_ ? g_.gl_pathc : 0; }
    const char *operator[](size_t i) const { return g_.gl_pathv[i]; }

  private:
    glob_t g_{};
    bool ran_ = false;
};

// Whole-text number conversions of the section files: false for an empty text, trailing
// characters or a value out of range, so that a damaged entry never reads as another number.
inline bool ParseInt(const char *text, int *out) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

inline bool ParseHex64(const char *text, unsigned long long *out) {
    if (text == nullptr || *text == '\0' || *text == '-' || *text == '+' || *text == ' ') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 16);
    if (errno != 0 || *end != '\0') {
        return false;
    }
    *out = v;
    return true;
}

// The last path component of `path` (after its last "/"), or `path` itself.
const char *BaseName(const char *path);

// H of an expander name "expander-H:N"; false when the name has another form.
bool ExpanderHostId(const char *name, int *hostId);

// Port, disk and path steps of the enumeration (enclosure_list_*.cpp). Each returns false on a
// hard failure and sets *linkError for discovery problems that leave the list usable.
bool FillHostPortsAndDisks(ENC_INFO *head, int *linkError);
bool FillExpanderPortsAndDisks(ENC_LIST *list, int *linkError);
bool MergeMultipath(ENC_LIST **list);

}  // namespace vexoenc
