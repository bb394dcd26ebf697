/*
 * Splits the kernel's mount table into entries without copying the text. Next reads a line into a
 * buffer the table owns, NextField cuts it in place and Unescape decodes each piece, so the
 * entry's pointers lead into that buffer and the next read overwrites them. Open must succeed
 * before Next is called.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/fs_internal.h"

namespace vexofs {

namespace {

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

// The kernel writes blank, tab, line end and backslash in a field as a backslash and three octal
// digits.
void Unescape(char *s) {
    char *out = s;
    while (*s != '\0') {
        // The tests stop at the first non-octal character, so a backslash near the end never
        // causes a read past the terminator. "\040" becomes 4 << 3, which is 32, a blank.
        if (s[0] == '\\' && IsOctal(s[1]) && IsOctal(s[2]) && IsOctal(s[3])) {
            *out++ = static_cast<char>(((s[1] - '0') << 6) | ((s[2] - '0') << 3) | (s[3] - '0'));
            s += 4;
        } else {
            *out++ = *s++;
        }
    }
    *out = '\0';
}

char *NextField(char **cursor) {
    char *p = *cursor + std::strspn(*cursor, " \t\n");
    if (*p == '\0') {
        *cursor = p;
        return nullptr;
    }
    char *end = p + std::strcspn(p, " \t\n");
    if (*end != '\0') {
        *end++ = '\0';
    }
    *cursor = end;
    return p;
}

}  // namespace

MountTable::~MountTable() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    std::free(line_);
}

bool MountTable::Open() {
    file_ = std::fopen(kMountTable, "re");
    return file_ != nullptr;
}

int MountTable::Next(MountEntry *entry) {
    for (;;) {
        errno = 0;
        ssize_t n = getline(&line_, &capacity_, file_);
        if (n < 0) {
            return std::ferror(file_) ? -1 : 0;
        }
        char *cursor = line_;
        char *fields[4];
        bool complete = true;
        for (char *&f : fields) {
            f = NextField(&cursor);
            if (f == nullptr) {
                complete = false;
                break;
            }
            // Decoded only after the field is cut off; a blank restored earlier would split the
            // field in two.
            Unescape(f);
        }
        if (!complete) {
            continue;
        }
        *entry = MountEntry{fields[0], fields[1], fields[2], fields[3]};
        return 1;
    }
}

bool FirstOptionIs(const char *options, const char *mode) {
    size_t n = std::strlen(mode);
    // The character after the match must end the option: "ro,noatime" matches "ro", "rootmode=1"
    // does not.
    return std::strncmp(options, mode, n) == 0 && (options[n] == ',' || options[n] == '\0');
}

}  // namespace vexofs
