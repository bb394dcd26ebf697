// Section files: listing, reading, adding and replacing sections, and the header tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/file_section.h"
#include "core/file_section_internal.h"
#include "core/sz_hash.h"
#include "core/sz_hash_internal.h"
#include "core/sz_list.h"

namespace {

// Header lines longer than this are refused by the section lister.
constexpr size_t kMaxHeaderLine = 1024;

// The comparison is exact and case-sensitive. `name` is looked at only after HeaderName has
// accepted the line.
bool IsHeaderOf(std::string_view line, std::string_view section) {
    std::string_view name;
    return vxlib::HeaderName(line, &name) && name == section;
}

// Only the rewrite path tells an exhausted quota apart; the append and stream writers report
// ERR_WRITE_FAILED for any write error.
int ErrorOfWrite(int err) {
    return err == EDQUOT ? ERR_QUOTA_EXCEEDED : ERR_WRITE_FAILED;
}

// Cuts at the first NUL inside `length`: the 6 bytes "[a]\0xx" give "[a]". Without a NUL, find
// returns npos and the whole length stays. Callers must refuse a negative length first, since the
// cast would make it huge.
std::string_view View(const char *line, int length) {
    std::string_view s(line, static_cast<size_t>(length));
    return s.substr(0, s.find('\0'));
}

}  // namespace

extern "C" {

// Only header lines are held to the length limit. Names pushed before a failure stay in the list.
int VXLIBFileEnumSection(const char *path, VXLIBSzList **list) {
    if (path == nullptr || list == nullptr || *list == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vxlib::LineReader reader;
    if (!reader.Open(path)) {
        return -1;
    }
    vxlib::Line line;
    while (reader.Next(&line)) {
        std::string_view name;
        if (!vxlib::HeaderName(line.CStr(), &name)) {
            continue;
        }
        // The line end counts towards the limit: 1022 bytes plus a newline pass, 1023 plus a
        // newline are refused.
        if (line.size + (line.newline ? 1 : 0) >= kMaxHeaderLine) {
            return -1;
        }
        // The name is a view into the reader's own line, so the byte after it, the closing
        // bracket, is overwritten to end the string for the push. The line is not used again
        // before the next read.
        const_cast<char *>(name.data())[name.size()] = '\0';
        if (VXLIBSzListPush(list, name.data()) < 0) {
            return -1;
        }
    }
    return (*list)->count;
}

// Works in two passes over one reader: the first loop stops on the wanted header, the second goes
// on from the line after it. A later section of the same name is therefore not read.
int VXLIBFileGetSection(const char *path, const char *section, VXLIBSzHash **hash) {
    if (path == nullptr || section == nullptr || hash == nullptr || *hash == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vxlib::LineReader reader;
    if (!reader.Open(path)) {
        return -1;
    }
    vxlib::Line line;
    bool found = false;
    // `found` is tested before Next, so the line after the header is not consumed here and lost to
    // the second loop.
    while (!found && reader.Next(&line)) {
        found = IsHeaderOf(line.CStr(), section);
    }
    // The section ends at the next line that starts with "[", header or not.
    while (found && reader.Next(&line) && line.text[0] != '[') {
        vxlib::Pair pair;
        if (vxlib::SplitPair(line, &pair) &&
            vxlib::SzHashSet(hash, pair.key, pair.klen, pair.value, pair.vlen) < 0) {
            // Pairs stored before the failure stay in the caller's hash.
            return -1;
        }
    }
    return (*hash)->itemCount;
}

// Returns from the enclosing function, so it belongs before anything that needs freeing. The log
// shows the text of the failed condition; the number after it is a constant 0, not the argument's
// value.
#define VXLIB_CHECK_ARG(cond)                                    \
    do {                                                         \
        if (!(cond)) {                                           \
            VXLIB_LOG("Invaild Argument (%s)=[%d]\n", #cond, 0); \
            VXLIB_ERR_SET(ERR_BAD_PARAMETER);                    \
            return -1;                                           \
        }                                                        \
    } while (0)

// Loads the whole section into a temporary hash and looks the key up there, so with duplicate keys
// the last one wins. Past the allocation every path runs through the single free at the end.
int VXLIBFileGetSectionValue(const char *path, const char *section, const char *key, char *buf,
                             int size) {
    VXLIB_CHECK_ARG(NULL != path);
    VXLIB_CHECK_ARG(NULL != section);
    VXLIB_CHECK_ARG(NULL != key);
    VXLIB_CHECK_ARG(NULL != buf);
    VXLIB_CHECK_ARG(0 < size);
    VXLIBSzHash *hash = VXLIBSzHashAlloc(1024);
    if (hash == nullptr) {
        return -1;
    }
    int rc = -1;
    // The -1 of a failed read lands here too, so a file that cannot be opened is also reported as
    // ERR_SECTION_NOT_FOUND.
    if (VXLIBFileGetSection(path, section, &hash) <= 0) {
        VXLIB_ERR_SET(ERR_SECTION_NOT_FOUND);
    } else if (const char *value = VXLIBSzHashGetValue(hash, key); value == nullptr) {
        VXLIB_ERR_SET(ERR_KEY_NOT_FOUND);
    } else {
        size_t n = std::strlen(value);
        // One byte is kept for the terminator: with `size` 4, "hello" is stored as "hel".
        if (n > static_cast<size_t>(size) - 1) {
            n = static_cast<size_t>(size) - 1;
        }
        std::memcpy(buf, value, n);
        buf[n] = '\0';
        rc = 0;
    }
    VXLIBSzHashFree(hash);
    return rc;
}

int VXLIBFileAddSection(const char *path, const char *section, const VXLIBSzHash *hash,
                        const char *format) {
    if (path == nullptr || section == nullptr || hash == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // Everything that can be refused is refused before the file is touched.
    std::string text;
    if (!vxlib::FormatUsable(format)) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    if (!vxlib::AppendSection(&text, section, hash, format)) {
        return -1;
    }
    vxlib::Fd fd(open(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (!fd) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    vxlib::LineReader reader;
    reader.Attach(fd.Get());
    vxlib::Line line;
    bool lastNewline = false;
    while (reader.Next(&line)) {
        if (IsHeaderOf(line.CStr(), section)) {
            return 0;
        }
        lastNewline = line.newline;
    }
    if (reader.Failed()) {
        VXLIB_ERR_SET(ERR_READ_FAILED);
        return -1;
    }
    if (!lastNewline) {
        text.insert(0, 1, '\n');
    }
    // A failed append is cut off again so that no half section stays behind.
    const off_t oldSize = reader.Consumed();
    vxlib::OutFile out(fd.Get());
    out.Write(text);
    if (!out.Flush() || fsync(fd.Get()) != 0) {
        if (ftruncate(fd.Get(), oldSize) == 0) {
            fsync(fd.Get());
        }
        VXLIB_ERR_SET(ERR_WRITE_FAILED);
        return -1;
    }
    if (fd.Close() != 0) {
        VXLIB_ERR_SET(ERR_WRITE_FAILED);
        return -1;
    }
    return 1;
}

int VXLIBFileModifySection(const char *path, const char *section, const char *newName,
                           const VXLIBSzHash *hash, int replace, const char *format) {
    if (path == nullptr || section == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    std::string fresh;
    if (replace) {
        if (!vxlib::FormatUsable(format)) {
            VXLIB_ERR_SET(ERR_BAD_PARAMETER);
            return -1;
        }
        if (!vxlib::AppendSection(&fresh, newName != nullptr ? newName : section, hash, format)) {
            return -1;
        }
    }
    vxlib::Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    struct stat st;
    if (fstat(fd.Get(), &st) != 0) {
        VXLIB_ERR_SET(ERR_STAT_FAILED);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    vxlib::FileReplace tmp;
    if (!tmp.Create(path, st.st_mode)) {
        return -1;
    }
    tmp.SetOwner(st.st_uid, st.st_gid);
    vxlib::OutFile &out = tmp.Out();
    vxlib::LineReader reader;
    reader.Attach(fd.Get());
    vxlib::Line line;
    bool matched = false;
    bool inSection = false;
    while (out.Ok() && reader.Next(&line)) {
        std::string_view text = line.CStr();
        std::string_view name;
        if (vxlib::HeaderName(text, &name)) {
            inSection = name == section;
            if (inSection) {
                matched = true;
                out.Write(fresh);
                continue;
            }
        } else if (inSection && line.text[0] != '#' && line.text[0] != ';') {
            continue;
        }
        out.Write(line.Bytes());
        if (line.newline) {
            out.Write("\n");
        }
    }
    if (!out.Ok()) {
        VXLIB_ERR_SET(ErrorOfWrite(out.Errno()));
        return -1;
    }
    if (reader.Failed()) {
        VXLIB_ERR_SET(ERR_READ_FAILED);
        return -1;
    }
    if (!matched) {
        // The copy is identical: the file stays as it is and the copy goes.
        VXLIB_ERR_SET(ERR_KEY_NOT_FOUND);
        return 0;
    }
    if (!tmp.Commit()) {
        VXLIB_ERR_SET(tmp.Failed() == vxlib::FileReplace::kRename ? ERR_RENAME_FAILED
                                                                  : ErrorOfWrite(tmp.Errno()));
        return -1;
    }
    return 1;
}

// The rewrite does not check `hash` itself, so a null one is refused here.
int VXLIBFileSetSection(const char *path, const char *section, const char *newName,
                        const VXLIBSzHash *hash, const char *format) {
    if (hash == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    return VXLIBFileModifySection(path, section, newName, hash, 1, format);
}

int VXLIBFileMatchSection(const char *line, int length, const char *name) {
    if (line == nullptr || name == nullptr || length < 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    return IsHeaderOf(View(line, length), name) ? 1 : 0;
}

// Unlike the name match, bad arguments give 0 and set no error.
int VXLIBFileIsSectionLine(const char *line, int length) {
    if (line == nullptr || length < 0) {
        return 0;
    }
    return vxlib::HeaderName(View(line, length), nullptr) ? 1 : 0;
}

// The name's size is tested only once the header is recognised. "[abc]" needs a `size` of at least
// 4; on 0 `buf` is untouched.
int VXLIBFileSectionName(const char *line, int length, char *buf, int size) {
    std::string_view name;
    if (line == nullptr || length < 0 || buf == nullptr || size <= 0 ||
        !vxlib::HeaderName(View(line, length), &name) || name.size() >= static_cast<size_t>(size)) {
        return 0;
    }
    std::memcpy(buf, name.data(), name.size());
    buf[name.size()] = '\0';
    return 1;
}

int VXLIBSzHashToFile(FILE *stream, const char *section, const VXLIBSzHash *hash,
                      const char *format) {
    if (stream == nullptr || !vxlib::FormatUsable(format)) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    std::string text;
    // The text is complete before the first write, so a refused name, key or value leaves the
    // stream untouched.
    if (!vxlib::AppendSection(&text, section, hash, format)) {
        return -1;
    }
    // The stream is not flushed here: 0 means that it took all bytes, and a later flush or close
    // can still fail.
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) {
        VXLIB_ERR_SET(ERR_WRITE_FAILED);
        return -1;
    }
    return 0;
}

}  // extern "C"
