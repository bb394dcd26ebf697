// Arbitrary bytes as a dictionary text of the update package and the values for its
// placeholders: the filling must stay within its buffer, end in a terminator, never expand a
// "%" sequence of the text other than "%s" and "%%", and never read a value twice. Input: the
// buffer size (first byte), then the text and up to three values separated by NUL bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "updater/precheck/precheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t bufSize = 1 + data[0];
    std::vector<std::string> parts;
    std::string cur;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(data[i]);
        }
    }
    parts.push_back(cur);
    const std::string text = parts[0];
    std::vector<const char *> values;
    for (size_t i = 1; i < parts.size() && i <= 3; ++i) {
        values.push_back(parts[i].c_str());
    }

    // Guard bytes after the buffer catch a write past its end even without the sanitizer.
    std::vector<char> out(bufSize + 8, '\x5a');
    int len = UPDTTextFill(text.c_str(), values.data(), static_cast<int>(values.size()), out.data(),
                           bufSize);
    if (len < 0 || static_cast<size_t>(len) >= bufSize || out[static_cast<size_t>(len)] != '\0' ||
        std::strlen(out.data()) != static_cast<size_t>(len)) {
        std::abort();
    }
    for (size_t i = bufSize; i < out.size(); ++i) {
        if (out[i] != '\x5a') {
            std::abort();
        }
    }
    // The result is never longer than the text with every value put in every place.
    size_t bound = text.size();
    for (const char *v : values) {
        bound += std::strlen(v) * (text.size() / 2 + 1);
    }
    if (static_cast<size_t>(len) > bound) {
        std::abort();
    }
    // Without a "%" the text is copied as it is (cut to the buffer).
    if (text.find('%') == std::string::npos && std::string(out.data(), static_cast<size_t>(len)) !=
                                                   text.substr(0, static_cast<size_t>(len))) {
        std::abort();
    }
    return 0;
}
