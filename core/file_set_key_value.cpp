#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/file_key_value.h"
#include "core/file_key_value_internal.h"
#include "core/file_section_internal.h"

namespace {

int CreateWithOneLine(const char *path, const char *key, const char *value, const char *format) {
    // Created exclusively: a dangling symbolic link in its place (e.g. planted in /tmp) is
    // refused rather than followed to wherever it points.
    vxlib::Fd fd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    vxlib::OutFile out(fd.Get());
    std::string line;
    vxlib::AppendFormatted(&line, format, key, value);
    bool ok = out.Write(line) && out.Flush() && fsync(fd.Get()) == 0;
    if (fd.Close() != 0 || !ok) {
        VXLIB_ERR_SET(ERR_WRITE_FAILED);
        return -1;
    }
    return 1;
}

}  // namespace

extern "C" int VXLIBFileSetKeyValue(const char *path, const char *key, const char *value,
                                    const char *format) {
    if (path == nullptr || key == nullptr || value == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // The format is applied to the caller's key and value, never handed to printf: only "%s",
    // "=", "%s" and a line end, with no other conversion, can be used.
    if (!vxlib::FormatUsable(format)) {
        return -1;
    }
    vxlib::LineReader in;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file is created: any other reason to fail (a file we may not read,
        // a path through a non-directory) must not truncate what is there.
        if (errno != ENOENT) {
            VXLIB_ERR_SET(ERR_OPEN_FAILED);
            return -1;
        }
        return CreateWithOneLine(path, key, value, format);
    }
    vxlib::Fd input(fd);
    in.Attach(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) {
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
    bool matched = false;
    bool lastLineOpen = false;  // the last line read is not empty and has no "\n"
    vxlib::Line line;
    while (in.Next(&line)) {
        std::string_view bytes = line.Bytes();
        lastLineOpen = !line.newline && !bytes.empty();
        vxlib::KeyLine kl;
        if (vxlib::SplitKeyLine(bytes, &kl) && kl.key == std::string_view(key)) {
            if (matched) {
                continue;  // later duplicates of the key go
            }
            matched = true;
            // The key is written exactly as it stood before the first "=", blanks included (the
            // whole line without its line end when it has none), up to a NUL byte in it.
            std::string_view head = bytes.substr(0, bytes.find('='));
            if (head.size() == bytes.size()) {
                while (!head.empty() && head.back() == '\r') {
                    head.remove_suffix(1);
                }
            }
            head = head.substr(0, head.find('\0'));
            vxlib::AppendFormatted(&out.Buffer(), format, head, value);
        } else {
            out.Buffer().append(bytes);
            if (line.newline) {
                out.Buffer().append(1, '\n');
            }
        }
        if (!out.Spill()) {
            VXLIB_ERR_SET(ERR_WRITE_FAILED);
            return -1;
        }
    }
    if (in.Failed()) {
        VXLIB_ERR_SET(ERR_WRITE_FAILED);
        return -1;
    }
    if (!matched) {
        if (lastLineOpen) {
            out.Buffer().append(1, '\n');
        }
        vxlib::AppendFormatted(&out.Buffer(), format, key, value);
    }
    if (!tmp.Commit()) {
        VXLIB_ERR_SET(tmp.Failed() == vxlib::FileReplace::kRename ? ERR_RENAME_FAILED
                                                                  : ERR_WRITE_FAILED);
        return -1;
    }
    return 1;
}
