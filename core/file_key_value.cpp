/*
 * Parses and queries key/value files, with a few helpers for strings, formats and file presence.
 * Lookups read lines through LineReader, split them with SplitKeyLine and copy out the chosen
 * value; VXLIBFileCheckKeyValue builds on that lookup. SplitKeyLine and TrimView return views into
 * the caller's text, so that text must outlive them.
 */
#include "core/file_key_value.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>

#include "core/error.h"
#include "core/file_key_value_internal.h"
#include "core/file_section_internal.h"

namespace vxlib {

namespace {

bool IsTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// Blanks go first, then one quote pair, and blanks inside the quotes stay: a quoted " a " keeps
// both its spaces. A single quote character is left alone, since a pair needs two characters.
std::string_view TrimView(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsTrimmed(s[b])) {
        ++b;
    }
    while (e > b && IsTrimmed(s[e - 1])) {
        --e;
    }
    if (e - b >= 2 && s[b] == '"' && s[e - 1] == '"') {
        ++b;
        --e;
    }
    return s.substr(b, e - b);
}

// For "==a=b=c" the key starts at index 2 and ends at the "=" at index 3, giving key "a" and value
// "b=c". A blank line still returns true, with an empty key.
bool SplitKeyLine(std::string_view line, KeyLine *out) {
    // C strings end at the first NUL, whatever the file holds after it.
    if (size_t nul = line.find('\0'); nul != std::string_view::npos) {
        line = line.substr(0, nul);
    }
    // Tested before trimming, so an indented "#" belongs to the key.
    if (!line.empty() && (line[0] == '#' || line[0] == ';')) {
        return false;
    }
    // The key is the first non-empty field between "=" signs.
    size_t b = line.find_first_not_of('=');
    if (b == std::string_view::npos) {
        return false;
    }
    size_t e = line.find('=', b);
    out->key = TrimView(line.substr(b, e == std::string_view::npos ? line.npos : e - b));
    out->hasValue = false;
    out->value = {};
    if (e != std::string_view::npos) {
        // The value runs from after that "=" to the line end; leading line ends are skipped.
        std::string_view rest = line.substr(e + 1);
        size_t vb = rest.find_first_not_of('\n');
        if (vb != std::string_view::npos) {
            rest = rest.substr(vb);
            rest = rest.substr(0, rest.find('\n'));
            out->value = TrimView(rest);
            // A value of nothing but blanks, or an empty quote pair, counts as no value.
            out->hasValue = !out->value.empty();
        }
    }
    return true;
}

}  // namespace vxlib

using vxlib::KeyLine;
using vxlib::SplitKeyLine;

extern "C" {

int VXLIBFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags) {
    if (flags < 0 || path == nullptr || key == nullptr || (buf == nullptr && size != 0)) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vxlib::LineReader in;
    if (!in.Open(path)) {
        return -1;
    }
    const bool lastMatch = (flags & 1) != 0;
    const std::string_view wanted(key);
    std::string value;
    bool taken = false;
    vxlib::Line line;
    while (in.Next(&line)) {
        KeyLine kl;
        if (!SplitKeyLine(line.Bytes(), &kl) || kl.key != wanted) {
            continue;
        }
        // The view points into the current line, so the value is copied before the next read. With
        // flag bit 0, a later line without a value does not erase an earlier one.
        if (kl.hasValue) {
            value.assign(kl.value);
            taken = true;
        }
        // The first matching line ends the search even when it has no value: "a=" followed by
        // "a=1" gives 0.
        if (!lastMatch) {
            break;
        }
    }
    if (!taken) {
        VXLIB_ERR_SET(ERR_KEY_NOT_FOUND);
        return 0;
    }
    // The count includes the terminating NUL, so "yes" needs 4 bytes and returns 4; a found value
    // thus never returns 0.
    const size_t n = value.size() + 1;
    if (buf != nullptr) {
        if (size < 0 || n > static_cast<size_t>(size)) {
            VXLIB_ERR_SET(ERR_BUFFER_TOO_SMALL);
            return -1;
        }
        std::memcpy(buf, value.c_str(), n);
    }
    return static_cast<int>(n);
}

int VXLIBFileCheckKeyValue(const char *path, const char *key, const char *expected,
                           int absentResult) {
    if (path == nullptr || key == nullptr || expected == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    // A value longer than 511 characters makes the lookup fail, which gives 0 and not
    // `absentResult`.
    char value[512];
    int rc = VXLIBFileGetKeyValue(path, key, value, sizeof value, 0);
    if (rc < 0) {
        VXLIB_LOG_PRI(LOG_DEBUG, "VXLIBFileGetKeyValue(%s) failed " VXLIB_ERR_FMT, key,
                      VXLIB_ERR_ARGS);
        return 0;
    }
    if (rc == 0) {
        return absentResult;
    }
    return strcasecmp(value, expected) == 0 ? 1 : 0;
}

// The cut is made whether or not the key matches, leaving the raw value after the new NUL. Comment
// lines and lines without a key field stay whole.
int VXLIBFileLineKeyMatch(char *line, const char *key) {
    if (line == nullptr || key == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    KeyLine kl;
    if (!SplitKeyLine(line, &kl)) {
        return 0;
    }
    const bool match = kl.key == std::string_view(key);
    // Split at the "=" that ends the key, as callers of the C interface expect.
    if (char *eq = std::strchr(line + std::strspn(line, "="), '=')) {
        *eq = '\0';
    }
    return match ? 1 : 0;
}

int VXLIBStrTrimSpace(char *str, char *out) {
    if (str == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const size_t len = std::strlen(str);
    if (out != nullptr && out > str && out <= str + len) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    std::string_view t = vxlib::TrimView(std::string_view(str, len));
    char *dst = out == nullptr ? str : out;
    // In place, source and destination overlap: for "  ab" the two characters move from offset 2
    // to offset 0.
    std::memmove(dst, t.data(), t.size());
    dst[t.size()] = '\0';
    return static_cast<int>(t.size());
}

// Each search starts after the previous hit, so order matters while extra text such as quotes
// around the second "%s" is accepted. "%s\n=%s" fails because no line end follows the second "%s".
int VXLIBFileCheckFormat(const char *format) {
    if (format == nullptr) {
        return 1;
    }
    const char *p = std::strstr(format, "%s");
    if (p != nullptr) {
        p = std::strchr(p + 2, '=');
    }
    if (p != nullptr) {
        p = std::strstr(p + 1, "%s");
    }
    if (p != nullptr) {
        p = std::strchr(p + 2, '\n');
    }
    if (p == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return 0;
    }
    return 1;
}

int VXLIBFileExist(const char *path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int VXLIBFileTouch(const char *path) {
    if (path == nullptr) {
        VXLIB_LOG("Bad parameters");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // This test follows links, so a link to a regular file already succeeds here. The open below
    // does not truncate, so a file that appears in between keeps its content.
    if (VXLIBFileExist(path)) {
        return 0;
    }
    // Never through a link: a dangling one (say at a marker name in /tmp) would otherwise make
    // an empty file wherever it points. Non-blocking, so that a FIFO at the name cannot hang us.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        VXLIB_LOG("file exist: %s, errno=%m", path);
        return -1;
    }
    close(fd);
    return 0;
}

}  // extern "C"
