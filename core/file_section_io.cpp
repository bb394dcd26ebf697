// Line reading and line formats.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/file_key_value.h"
#include "core/file_section_internal.h"

namespace vxlib {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

std::string_view Line::CStr() const {
    const void *nul = std::memchr(text, '\0', size);
    return {text,
            nul == nullptr ? size : static_cast<size_t>(static_cast<const char *>(nul) - text)};
}

LineReader::~LineReader() {
    std::free(buf_);
}

bool LineReader::Open(const char *path) {
    owned_.Reset(open(path, O_RDONLY | O_CLOEXEC));
    if (!owned_) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return false;
    }
    fd_ = owned_.Get();
    return true;
}

// Moves the undelivered bytes to the front, grows the buffer when they fill it, reads more.
bool LineReader::Fill() {
    // scanned_ counts from begin_, so it stays right across this move, while pointers in an
    // earlier Line do not.
    if (begin_ > 0) {
        std::memmove(buf_, buf_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // One byte stays free for the NUL after an unterminated last line.
    if (cap_ - end_ < kReadChunk / 2 + 1) {
        // With 65536 bytes allocated and 32768 pending, the free 32768 is below 32769 and the
        // buffer doubles to 131072; with 32767 pending it stays.
        size_t cap = cap_ == 0 ? kReadChunk : cap_ * 2;
        char *p = static_cast<char *>(std::realloc(buf_, cap));
        if (p == nullptr) {
            failed_ = true;
            return false;
        }
        buf_ = p;
        cap_ = cap;
    }
    for (;;) {
        ssize_t n = read(fd_, buf_ + end_, cap_ - end_ - 1);
        if (n > 0) {
            end_ += static_cast<size_t>(n);
            return true;
        }
        // End of input is a success, so that Next looks once more and can deliver a last line
        // without "\n".
        if (n == 0) {
            eof_ = true;
            return true;
        }
        if (errno != EINTR) {
            failed_ = true;
            return false;
        }
    }
}

// Delivers the next line in place: its text lies inside buf_ and is valid until the next call,
// which may move or reallocate the bytes. False means the end or a failure, and failed_ tells them
// apart.
bool LineReader::Next(Line *line) {
    for (;;) {
        if (begin_ < end_) {
            // Bytes already searched are skipped, so a long line read in several chunks is not
            // scanned from its start each time.
            char *from = buf_ + begin_ + scanned_;
            auto *nl = static_cast<char *>(std::memchr(from, '\n', end_ - begin_ - scanned_));
            if (nl != nullptr || eof_) {
                char *start = buf_ + begin_;
                char *stop = nl != nullptr ? nl : buf_ + end_;
                *stop = '\0';
                line->text = start;
                line->size = static_cast<size_t>(stop - start);
                line->newline = nl != nullptr;
                size_t taken = line->size + (nl != nullptr ? 1 : 0);
                begin_ += taken;
                consumed_ += static_cast<off_t>(taken);
                scanned_ = 0;
                return true;
            }
            scanned_ = end_ - begin_;
        } else if (eof_) {
            return false;
        }
        // A reader without a descriptor counts as failed; after a read error in mid-line the
        // partial line is withheld.
        if (failed_ || fd_ < 0 || !Fill()) {
            failed_ = true;
            return false;
        }
    }
}

// Terminates key and value inside the caller's buffer, so both views must lie in writable memory
// with one more byte after them. An empty key is refused before anything is written.
bool CutPair(std::string_view k, std::string_view v, Pair *out) {
    k = TrimView(k);
    if (k.empty()) {
        return false;
    }
    v = TrimView(v);
    out->key = const_cast<char *>(k.data());
    out->klen = k.size();
    out->key[out->klen] = '\0';
    out->value = const_cast<char *>(v.data());
    out->vlen = v.size();
    out->value[out->vlen] = '\0';
    return true;
}

bool SplitPair(const Line &line, Pair *out) {
    const char *eq = std::strchr(line.text, '=');
    // The first "=" splits, so "a=b=c" gives "a" and "b=c"; the value runs to the NUL that Next
    // stored.
    if (eq == nullptr ||
        !CutPair({line.text, static_cast<size_t>(eq - line.text)}, std::string_view(eq + 1), out)) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return false;
    }
    return true;
}

bool HeaderName(std::string_view line, std::string_view *name) {
    if (line.empty() || line[0] != '[') {
        return false;
    }
    size_t e = line.size();
    // The first character is never dropped. "[a]" followed by two blanks ends at e = 3 and names
    // "a", "[]" gives an empty name, and a lone "[" fails the test below.
    while (e > 1 && std::isspace(static_cast<unsigned char>(line[e - 1]))) {
        --e;
    }
    if (e < 2 || line[e - 1] != ']') {
        return false;
    }
    if (name != nullptr) {
        *name = line.substr(1, e - 2);
    }
    return true;
}

bool FormatUsable(const char *format) {
    if (format == nullptr) {
        return true;
    }
    if (VXLIBFileCheckFormat(format) != 1) {
        return false;
    }
    int strings = 0;
    for (const char *p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        // A "%" at the very end puts p on the NUL, which is refused here before the loop can step
        // past it; "%%" passes uncounted.
        ++p;
        if (*p == 's') {
            ++strings;
        } else if (*p != '%') {
            VXLIB_ERR_SET(ERR_BAD_FORMAT);
            return false;
        }
    }
    if (strings != 2) {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return false;
    }
    return true;
}

// Expects null or a format that FormatUsable accepted, because a trailing "%" would carry p past
// the NUL. Text between conversions is copied in runs starting at lit: "%s=%s" with "k" and "v"
// appends "k", "=", "v".
void AppendFormatted(std::string *out, const char *format, std::string_view key,
                     std::string_view value) {
    if (format == nullptr) {
        out->append(key).append(1, '=').append(value).append(1, '\n');
        return;
    }
    int arg = 0;
    const char *lit = format;
    const char *p = format;
    for (; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        out->append(lit, static_cast<size_t>(p - lit));
        ++p;
        if (*p == 's') {
            out->append(arg++ == 0 ? key : value);
        } else {
            out->append(1, '%');
        }
        lit = p + 1;
    }
    out->append(lit, static_cast<size_t>(p - lit));
}

bool HasLineEnd(std::string_view s) {
    return s.find('\n') != std::string_view::npos;
}

// A line end in the name, a key or a value is refused, since it would read back as a further line.
// When a pair is refused, the header and earlier pairs stay in `out`.
bool AppendSection(std::string *out, const char *section, const VXLIBSzHash *hash,
                   const char *format) {
    if (section != nullptr) {
        if (HasLineEnd(section)) {
            VXLIB_ERR_SET(ERR_BAD_PARAMETER);
            return false;
        }
        out->append(1, '[').append(section).append("]\n");
    }
    if (hash == nullptr) {
        return true;
    }
    for (int i = 0; i < hash->slotCount; ++i) {
        const VXLIBSzHashSlot &s = hash->slots[i];
        if (s.key == nullptr) {
            continue;
        }
        std::string_view key(s.key), value(s.value);
        if (HasLineEnd(key) || HasLineEnd(value)) {
            VXLIB_ERR_SET(ERR_BAD_PARAMETER);
            return false;
        }
        AppendFormatted(out, format, key, value);
    }
    return true;
}

}  // namespace vxlib
