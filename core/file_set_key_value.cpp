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

namespace {

// The temporary file of an atomic rewrite: removed on every path unless it was renamed.
struct TempFile {
    std::string path;
    FILE *fp = nullptr;
    bool committed = false;
    ~TempFile() {
        if (fp != nullptr) {
            std::fclose(fp);
        }
        if (!path.empty() && !committed) {
            unlink(path.c_str());
        }
    }
};

struct InputFile {
    FILE *fp = nullptr;
    char *line = nullptr;
    size_t cap = 0;
    ~InputFile() {
        std::free(line);
        if (fp != nullptr) {
            std::fclose(fp);
        }
    }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int WriteLine(FILE *fp, const char *format, const char *key, const char *value) {
    return std::fprintf(fp, format, key, value);
}
#pragma GCC diagnostic pop

int CreateWithOneLine(const char *path, const char *key, const char *value, const char *format) {
    // Created exclusively: a dangling symbolic link in its place (e.g. planted in /tmp) is
    // refused rather than followed to wherever it points.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    FILE *fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (fp == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    bool ok =
        WriteLine(fp, format, key, value) >= 0 && std::fflush(fp) == 0 && fsync(fileno(fp)) == 0;
    if (std::fclose(fp) != 0) {
        ok = false;
    }
    if (!ok) {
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
    if (format == nullptr) {
        format = VXLIB_KV_DEFAULT_FORMAT;
    }
    InputFile in;
    in.fp = std::fopen(path, "re");
    if (in.fp == nullptr) {
        // Only a missing file is created: any other reason to fail (a file we may not read,
        // a path through a non-directory) must not truncate what is there.
        if (errno != ENOENT) {
            VXLIB_ERR_SET(ERR_OPEN_FAILED);
            return -1;
        }
        return CreateWithOneLine(path, key, value, format);
    }
    struct stat st;
    if (fstat(fileno(in.fp), &st) != 0) {
        VXLIB_ERR_SET(ERR_STAT_FAILED);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }

    TempFile tmp;
    std::string pattern = std::string(path) + ".XXXXXX";
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    tmp.path = pattern;
    tmp.fp = fdopen(fd, "w");
    if (tmp.fp == nullptr) {
        close(fd);
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }

    bool matched = false;
    bool lastLineOpen = false;  // the last line read is not empty and has no "\n"
    ssize_t len;
    errno = 0;
    while ((len = getline(&in.line, &in.cap, in.fp)) > 0) {
        std::string_view line(in.line, static_cast<size_t>(len));
        lastLineOpen = line.back() != '\n';
        vxlib::KeyLine kl;
        if (vxlib::SplitKeyLine(line, &kl) && kl.key == std::string_view(key)) {
            if (matched) {
                continue;  // later duplicates of the key go
            }
            matched = true;
            // The key is written exactly as it stood before the first "=", blanks included.
            std::string_view head = line.substr(0, line.find('='));
            if (head.size() == line.size()) {
                while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) {
                    head.remove_suffix(1);
                }
            }
            std::string headText(head.substr(0, head.find('\0')));
            if (WriteLine(tmp.fp, format, headText.c_str(), value) < 0) {
                VXLIB_ERR_SET(ERR_WRITE_FAILED);
                return -1;
            }
            continue;
        }
        if (std::fwrite(in.line, 1, static_cast<size_t>(len), tmp.fp) != static_cast<size_t>(len)) {
            VXLIB_ERR_SET(ERR_WRITE_FAILED);
            return -1;
        }
    }
    if (std::ferror(in.fp)) {
        VXLIB_ERR_SET(ERR_WRITE_FAILED);
        return -1;
    }
    if (!matched) {
        if ((lastLineOpen && std::fputc('\n', tmp.fp) == EOF) ||
            WriteLine(tmp.fp, format, key, value) < 0) {
            VXLIB_ERR_SET(ERR_WRITE_FAILED);
            return -1;
        }
    }
    bool ok = std::fflush(tmp.fp) == 0 && fsync(fileno(tmp.fp)) == 0 &&
              fchown(fileno(tmp.fp), st.st_uid, st.st_gid) == 0 &&
              fchmod(fileno(tmp.fp), st.st_mode & 07777) == 0;
    if (std::fclose(tmp.fp) != 0) {
        ok = false;
    }
    tmp.fp = nullptr;
    if (!ok) {
        VXLIB_ERR_SET(ERR_WRITE_FAILED);
        return -1;
    }
    if (rename(tmp.path.c_str(), path) != 0) {
        VXLIB_ERR_SET(ERR_RENAME_FAILED);
        return -1;
    }
    tmp.committed = true;
    return 1;
}
