// Line reading and line formats shared by the section-file and bulk key/value operations
// (C++ only).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/file_io.h"
#include "core/file_key_value_internal.h"
#include "core/sz_hash.h"

namespace vxlib {

// One line of a file. `text` points into the reader's buffer and is NUL-terminated where the
// "\n" stood (or after the last byte); `size` counts the bytes before that point, embedded NULs
// included. Readers that parse a line treat it as a C string (`CStr`); copies keep every byte.
struct Line {
    char *text = nullptr;
    size_t size = 0;
    bool newline = false;
    std::string_view Bytes() const { return {text, size}; }
    std::string_view CStr() const;
};

// Reads a file line by line through one growing buffer, lines of any length.
class LineReader {
  public:
    LineReader() = default;
    ~LineReader();
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;

    // A reader reads one file: call one of Attach and Open, once.
    // Reads from `fd` (not closed by the reader).
    void Attach(int fd) { fd_ = fd; }
    // Opens `path` for reading, owned and closed by the reader. False with ERR_OPEN_FAILED.
    bool Open(const char *path);
    // False at the end of the file or when reading failed (`Failed`).
    bool Next(Line *line);
    // A read error or no memory for a long line: the lines before it were all delivered.
    bool Failed() const { return failed_; }
    // Bytes delivered so far.
    off_t Consumed() const { return consumed_; }

  private:
    bool Fill();
    int fd_ = -1;
    Fd owned_;
    char *buf_ = nullptr;
    size_t cap_ = 0;
    size_t begin_ = 0;    // first byte not delivered
    size_t end_ = 0;      // end of the bytes read
    size_t scanned_ = 0;  // bytes from begin_ known to hold no "\n"
    off_t consumed_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

// A key and a value cut out of a line in place: both NUL-terminated inside the line.
struct Pair {
    char *key;
    size_t klen;
    char *value;
    size_t vlen;
};

// Trims `k` and `v` (views into one line, `k` before `v`) and cuts them in place. False for an
// empty key.
bool CutPair(std::string_view k, std::string_view v, Pair *out);

// Splits a line at its first "=" (the rules of VXLIBStrSepPair). False with ERR_BAD_PARAMETER
// for a line without "=" or with an empty key.
bool SplitPair(const Line &line, Pair *out);

// Section headers: "[" first, a "]" followed only by isspace characters. The name is the text
// between the "[" and that last "]".
bool HeaderName(std::string_view line, std::string_view *name);

// Line formats: "%s", "=", "%s", "\n" in that order (VXLIBFileCheckFormat), and no conversion
// other than the two "%s" and "%%", so that a format can never read an argument it was not
// given. Null means the default "%s=%s\n". False sets ERR_BAD_FORMAT.
bool FormatUsable(const char *format);
// Appends `format` applied to `key` and `value`; the format must be usable.
void AppendFormatted(std::string *out, const char *format, std::string_view key,
                     std::string_view value);
// Appends the optional "[section]" header and one line per used slot, in slot order. False with
// ERR_BAD_PARAMETER when a name, key or value holds a line end (it would break the file apart).
bool AppendSection(std::string *out, const char *section, const VXLIBSzHash *hash,
                   const char *format);
bool HasLineEnd(std::string_view s);

}  // namespace vxlib
