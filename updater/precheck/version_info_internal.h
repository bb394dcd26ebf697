// Conversions shared by the two release record readers.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace updt_version {

// Decimal with the C conversion's prefix rules; a value beyond 32 bits is held at the limit
// instead of wrapping into a different number.
inline int32_t ToInt32(const char *text) {
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

inline int64_t ToInt64(const char *text) {
    return std::strtoll(text, nullptr, 10);
}

// major * 100 + minor % 100 (truncating), kept within 32 bits.
inline int32_t Combined(int32_t major, int32_t minor) {
    int64_t v = static_cast<int64_t>(major) * 100 + minor % 100;
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

// A release record is usable when it names a build and a release of at least 1.0.
inline bool Valid(int32_t buildNumber, int32_t combined) {
    return buildNumber != 0 && combined > 99;
}

}  // namespace updt_version
