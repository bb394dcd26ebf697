#include <climits>
#include <cstring>

#include "core/error.h"
#include "core/volume.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Pattern steps of the root parser. Each advances `p` on success.
bool Lit(const char *&p, const char *text) {
    size_t n = std::strlen(text);
    if (std::strncmp(p, text, n) != 0) {
        return false;
    }
    p += n;
    return true;
}

bool Num(const char *&p) {
    if (!IsDigit(*p)) {
        return false;
    }
    while (IsDigit(*p)) {
        ++p;
    }
    return true;
}

// A number must be followed by the end of its path component, or "/volume1abc" would pass for
// a path on "/volume1".
bool End(const char *p) {
    return *p == '\0' || *p == '/';
}

// Tries the forms in order; returns the end of the root within `path` and its kind, or null.
const char *MatchRoot(const char *path, int *kind) {
    const char *p;
    *kind = VEXO_VOLUME_KIND_INTERNAL;
    if (p = path; Lit(p, "/volume") && Num(p) && Lit(p, ".snap_") && Num(p) && End(p)) {
        return p;
    }
    if (p = path; Lit(p, "/volume") && Num(p) && End(p)) {
        return p;
    }
    *kind = VEXO_VOLUME_KIND_GLUSTER;
    if (p = path; Lit(p, "/volumeGluster") && Num(p) && End(p)) {
        return p;
    }
    *kind = VEXO_VOLUME_KIND_EUNIT;
    if (p = path; Lit(p, "/volumeX") && Num(p) && End(p)) {
        return p;
    }
    *kind = VEXO_VOLUME_KIND_USB;
    if (p = path; Lit(p, "/volumeUSB") && Num(p) && Lit(p, "/usbshare") && Num(p) && Lit(p, "-") &&
                  Num(p) && End(p)) {
        return p;
    }
    if (p = path; Lit(p, "/volumeUSB") && Num(p) && Lit(p, "/") && Lit(p, "usbshare")) {
        return p + std::strcspn(p, "/");  // the whole share directory name
    }
    *kind = VEXO_VOLUME_KIND_SATA;
    if (p = path; Lit(p, "/volumeSATA") && Num(p) && Lit(p, "/satashare") && Num(p) &&
                  Lit(p, "-") && Num(p) && End(p)) {
        return p;
    }
    if (p = path; Lit(p, "/volumeSATA") && Num(p) && Lit(p, "/satashare")) {
        return p;
    }
    if (p = path; Lit(p, "/volumeSATA/satashare") && Num(p) && Lit(p, "-") && Num(p) && End(p)) {
        return p;
    }
    if (p = path; Lit(p, "/volumeSATA/satashare")) {
        return p;
    }
    return nullptr;
}

struct Prefix {
    const char *text;
    int kind;
    bool digitsOnly;  // the rest of the first component must be the volume number
};

// Longer prefixes first: every one begins with "/volume".
constexpr Prefix kPrefixes[] = {
    {"/volumeX", VEXO_VOLUME_KIND_EUNIT, true},
    {"/volumeUSB", VEXO_VOLUME_KIND_USB, false},
    {"/volumeSATA", VEXO_VOLUME_KIND_SATA, false},
    {"/volumeGluster", VEXO_VOLUME_KIND_GLUSTER, false},
    {"/volume", VEXO_VOLUME_KIND_INTERNAL, true},
};

}  // namespace

extern "C" {

int VEXOVolumePathParse(const char *path, VEXOVolumePath *out) {
    if (path == nullptr || out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    for (const auto &prefix : kPrefixes) {
        const char *p = path;
        if (!Lit(p, prefix.text)) {
            continue;
        }
        const char *digitsEnd = p;
        while (IsDigit(*digitsEnd)) {
            ++digitsEnd;
        }
        if (prefix.digitsOnly && (digitsEnd == p || !End(digitsEnd))) {
            break;
        }
        long long number = 0;
        for (const char *d = p; d < digitsEnd; ++d) {
            number = number * 10 + (*d - '0');
            if (number > INT_MAX) {
                break;
            }
        }
        if (number > INT_MAX) {
            break;
        }
        out->number = static_cast<int>(number);
        out->kind = prefix.kind;
        return 1;
    }
    VXLIB_LOG_PRI(LOG_DEBUG, "NOT supported volume path: %s", path);
    return 0;
}

int VEXOVolumeRootParse(const char *path, VEXOVolumeRoot *out) {
    if (path == nullptr || out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    int kind = 0;
    const char *end = MatchRoot(path, &kind);
    if (end == nullptr) {
        return -1;
    }
    size_t n = static_cast<size_t>(end - path);
    if (n > VEXO_VOLUME_ROOT_MAX) {
        VXLIB_ERR_SET(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    std::memcpy(out->root, path, n);
    out->root[n] = '\0';
    out->kind = kind;
    return 0;
}

}  // extern "C"
