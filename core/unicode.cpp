// Case-insensitive comparison and upper-casing of UTF-8 and UTF-16 text, through ICU with the
// root locale.
#include "core/unicode.h"

#include <unicode/ustring.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/error.h"

namespace {

constexpr const char *kRootLocale = "";

std::atomic<UCollator *> g_collator{nullptr};

// A UTF-16 buffer that lives on the stack for short texts and on the heap beyond that.
class U16Buffer {
  public:
    U16Buffer() = default;
    U16Buffer(const U16Buffer &) = delete;
    U16Buffer &operator=(const U16Buffer &) = delete;
    ~U16Buffer() {
        if (data_ != local_) {
            std::free(data_);
        }
    }

    UChar *data() { return data_; }
    int32_t capacity() const { return capacity_; }

    // Room for `units` UTF-16 units; the contents are not kept. False when out of memory.
    bool Reserve(int64_t units) {
        if (units <= capacity_) {
            return true;
        }
        if (units > INT32_MAX) {
            return false;
        }
        auto *grown = static_cast<UChar *>(std::malloc(static_cast<size_t>(units) * sizeof(UChar)));
        if (grown == nullptr) {
            return false;
        }
        if (data_ != local_) {
            std::free(data_);
        }
        data_ = grown;
        capacity_ = static_cast<int32_t>(units);
        return true;
    }

  private:
    static constexpr int32_t kLocalUnits = 128;
    UChar local_[kLocalUnits];
    UChar *data_ = local_;
    int32_t capacity_ = kLocalUnits;
};

// Converts UTF-8 `str` to UTF-16 and upper-cases it into `upper`. Returns the length in UTF-16
// units, or -1 with the error record set.
int32_t UpperUTF16(const char *str, U16Buffer &upper) {
    const size_t len = std::strlen(str);
    // ICU counts in 32-bit lengths.
    if (len >= INT32_MAX) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    U16Buffer converted;
    // UTF-8 never takes fewer code units than UTF-16 for the same text.
    if (!converted.Reserve(static_cast<int64_t>(len) + 1)) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = 0;
    u_strFromUTF8(converted.data(), converted.capacity(), &n, str, static_cast<int32_t>(len),
                  &status);
    if (U_FAILURE(status)) {
        VXLIB_ERR_SET(ERR_ICU);
        return -1;
    }
    // Upper-casing rarely grows a text; when it does, ICU reports the size needed.
    if (!upper.Reserve(static_cast<int64_t>(n) + 1)) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    for (;;) {
        status = U_ZERO_ERROR;
        const int32_t m =
            u_strToUpper(upper.data(), upper.capacity(), converted.data(), n, kRootLocale, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            if (!upper.Reserve(static_cast<int64_t>(m) + 1)) {
                VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
                return -1;
            }
            continue;
        }
        if (U_FAILURE(status)) {
            VXLIB_ERR_SET(ERR_ICU);
            return -1;
        }
        return m;
    }
}

}  // namespace

extern "C" {

UCollator *VXLIBUnicodeOpenCollator(void) {
    UCollator *collator = g_collator.load(std::memory_order_acquire);
    if (collator != nullptr) {
        return collator;
    }
    UErrorCode status = U_ZERO_ERROR;
    collator = ucol_open(kRootLocale, &status);
    if (U_FAILURE(status) || collator == nullptr) {
        if (collator != nullptr) {
            ucol_close(collator);
        }
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return nullptr;
    }
    // Two threads racing here both open one; the loser closes its own and takes the winner's.
    UCollator *expected = nullptr;
    if (!g_collator.compare_exchange_strong(expected, collator, std::memory_order_acq_rel)) {
        ucol_close(collator);
        return expected;
    }
    return collator;
}

int VXLIBUnicodeUTF8StrCaseCmp(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -2;
    }
    UCollator *collator = VXLIBUnicodeOpenCollator();
    if (collator == nullptr) {
        return -2;
    }
    U16Buffer upperA;
    U16Buffer upperB;
    const int32_t na = UpperUTF16(a, upperA);
    if (na < 0) {
        return -2;
    }
    const int32_t nb = UpperUTF16(b, upperB);
    if (nb < 0) {
        return -2;
    }
    switch (ucol_strcoll(collator, upperA.data(), na, upperB.data(), nb)) {
        case UCOL_LESS:
            return -1;
        case UCOL_GREATER:
            return 1;
        case UCOL_EQUAL:
            break;
    }
    return 0;
}

int VXLIBUnicodeUTF16StrUpper(const UChar *src16, UChar **dst16, int capacity) {
    if (src16 == nullptr || dst16 == nullptr || capacity < 0 ||
        (*dst16 == nullptr && capacity > 0)) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t len = u_strToUpper(*dst16, capacity, src16, -1, kRootLocale, &status);
        // A result that fills the buffer exactly has no room for its NUL: grow for that too.
        if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
            if (len >= INT32_MAX) {
                VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
                return -1;
            }
            const int32_t units = len + 1;
            auto *grown = static_cast<UChar *>(
                std::realloc(*dst16, static_cast<size_t>(units) * sizeof(UChar)));
            if (grown == nullptr) {
                VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
                return -1;
            }
            *dst16 = grown;
            capacity = units;
            continue;
        }
        if (U_FAILURE(status)) {
            VXLIB_ERR_SET(ERR_ICU);
            return -1;
        }
        return len;
    }
}

int VXLIBUnicodeUTF8StrUpper(const char *str, char *out, int outSize) {
    if (str == nullptr || outSize < 0 || (outSize > 0 && out == nullptr)) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (str[0] == '\0') {
        if (outSize > 0) {
            out[0] = '\0';
        }
        return 0;
    }
    U16Buffer upper;
    const int32_t n = UpperUTF16(str, upper);
    if (n < 0) {
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t len = 0;
    u_strToUTF8(out, outSize, &len, upper.data(), n, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
        // Too long for `out`: the caller sees it from the returned length.
        if (outSize > 0) {
            out[0] = '\0';
        }
        return len;
    }
    if (U_FAILURE(status)) {
        VXLIB_ERR_SET(ERR_ICU);
        return -1;
    }
    return len;
}

}  // extern "C"
