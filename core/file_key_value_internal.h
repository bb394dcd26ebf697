// Line parsing shared by the key/value readers and writers of the core library (C++ only).
#pragma once

#include <string_view>

namespace vxlib {

// A key line split without copying: views into the line.
struct KeyLine {
    std::string_view key;    // trimmed key
    std::string_view value;  // trimmed value; empty when hasValue is false
    bool hasValue = false;   // an "=" followed by something other than blanks
};

// Trims " \t\r\n" at both ends, then one pair of surrounding double quotes.
std::string_view TrimView(std::string_view s);

// Splits one line (with or without its "\n") of a key/value file. False for comment lines
// ("#" or ";" in the first column) and lines without any key field.
bool SplitKeyLine(std::string_view line, KeyLine *out);

}  // namespace vxlib
