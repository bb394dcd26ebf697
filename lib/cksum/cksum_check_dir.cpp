#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/file_io.h"
#include "core/file_tmp.h"
#include "core/proc.h"
#include "lib/cksum/cksum.h"

namespace {

constexpr const char *kCksum = "/usr/bin/cksum";
constexpr size_t kLineMax = CKSUM_LINE_MAX;
constexpr size_t kNumberMax = CKSUM_NUMBER_MAX;
constexpr size_t kNameMax = CKSUM_NAME_MAX;
constexpr size_t kPathMax = 255;
// Summary sums may grow past the entry fields' width; they still fit a long long.
constexpr size_t kSumMax = 18;

struct Field {
    const char *text = nullptr;
    size_t len = 0;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Splits `line` into up to `max` fields separated by blanks and tabs, ending at a line feed or
// the end; returns how many were found.
int SplitFields(const char *line, Field *fields, int max) {
    int n = 0;
    const char *p = line;
    while (n < max) {
        while (IsBlank(*p)) {
            ++p;
        }
        if (*p == '\0' || *p == '\n') {
            break;
        }
        const char *start = p;
        while (*p != '\0' && *p != '\n' && !IsBlank(*p)) {
            ++p;
        }
        fields[n].text = start;
        fields[n].len = static_cast<size_t>(p - start);
        ++n;
    }
    return n;
}

// A field of digits only, at most `maxLen` of them.
bool ParseNumber(const Field &f, size_t maxLen, long long *value) {
    if (f.len == 0 || f.len > maxLen) {
        return false;
    }
    long long v = 0;
    for (size_t i = 0; i < f.len; ++i) {
        char c = f.text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

bool FieldEquals(const Field &a, const Field &b) {
    return a.len == b.len && std::memcmp(a.text, b.text, a.len) == 0;
}

struct Sums {
    long long sizes = 0;
    long long offsets = 0;
    long long samples = 0;
};

bool AddChecked(long long *sum, long long v) {
    return !__builtin_add_overflow(*sum, v, sum);
}

// "# Vexocksum SIZES OFFSETS SAMPLES" with the sums of the entry lines above it.
bool SummaryMatches(const char *line, const Sums &sums) {
    const char *p = line;
    while (IsBlank(*p)) {
        ++p;
    }
    ++p;  // the '#'
    Field f[4];
    if (SplitFields(p, f, 4) != 4) {
        return false;
    }
    static const Field kWord{"Vexocksum", 9};
    long long sizes, offsets, samples;
    return FieldEquals(f[0], kWord) && ParseNumber(f[1], kSumMax, &sizes) &&
           ParseNumber(f[2], kSumMax, &offsets) && ParseNumber(f[3], kSumMax, &samples) &&
           sizes == sums.sizes && offsets == sums.offsets && samples == sums.samples;
}

// Writes into the empty `fd` what the checksum tool says about `path` now.
int RecordFreshChecksum(int fd, const char *path, const struct stat &st) {
    char buf[4096];
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        return vxlib::WriteAll(fd, "0 0\n", 4) ? 0 : ERR_WRITE_FAILED;
    }
    if (S_ISLNK(st.st_mode)) {
        int n = std::snprintf(buf, sizeof buf, "0 %ld\n", static_cast<long>(st.st_size));
        return vxlib::WriteAll(fd, buf, static_cast<size_t>(n)) ? 0 : ERR_WRITE_FAILED;
    }
    // A path that looks like an option is handed over as a path.
    char arg[PATH_MAX];
    std::snprintf(arg, sizeof arg, "%s%s", path[0] == '-' ? "./" : "", path);
    FILE *fp = VXLIBPopenl(kCksum, "r", "-o", "3", arg, static_cast<char *>(nullptr));
    if (fp == nullptr) {
        return ERR_SYSTEM_CALL;
    }
    int result = 0;
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) {
        if (result == 0 && !vxlib::WriteAll(fd, buf, n)) {
            result = ERR_WRITE_FAILED;
        }
    }
    if (VXLIBPclose(fp) != 0 && result == 0) {
        result = ERR_SYSTEM_CALL;
    }
    return result;
}

// The first line of the scratch file must begin with the recorded checksum and size.
int CompareFreshChecksum(int fd, const Field &crc, const Field &size) {
    char buf[kLineMax + 2];
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n < 0) {
        return ERR_OPEN_FAILED;
    }
    buf[n] = '\0';
    Field f[2];
    if (SplitFields(buf, f, 2) != 2 || !FieldEquals(f[0], crc) || !FieldEquals(f[1], size)) {
        return ERR_CKSUM_MISMATCH;
    }
    return 0;
}

// A name of one component that stays where it is: not "." or "..".
bool IsPlainName(const Field &name) {
    if (std::memchr(name.text, '/', name.len) != nullptr) {
        return false;
    }
    return !(name.len == 1 && name.text[0] == '.') &&
           !(name.len == 2 && name.text[0] == '.' && name.text[1] == '.');
}

class Verifier {
  public:
    explicit Verifier(const char *dir) : dir_(dir) {}

    // Verifies one entry line; 0 or the failure's code.
    int Entry(const char *line, Sums *sums);

  private:
    bool Contained(const char *path, const Field &name, const struct stat *st);
    // The scratch file, empty; -1 when it cannot be had.
    int Scratch();
    // Steps of an entry once its scratch file `fd` exists.
    int CheckAgainst(int fd, const Field *f, const char *path, const struct stat &st, Sums *sums);

    const char *dir_;
    vxlib::Heap<char> realDir_;
    vxlib::Fd scratch_;
};

// The name must not lead out of the directory, through ".." or a link. `st` is what lstat says
// about the path, null when it could not say.
bool Verifier::Contained(const char *path, const Field &name, const struct stat *st) {
    if (!realDir_) {
        realDir_.Reset(realpath(dir_, nullptr));
    }
    // A plain name that is no link resolves to itself below the resolved directory: walking the
    // whole path again (a system call per component) would tell nothing more.
    if (realDir_ && st != nullptr && !S_ISLNK(st->st_mode) && IsPlainName(name)) {
        return true;
    }
    vxlib::Heap<char> realFile(realDir_ ? realpath(path, nullptr) : nullptr);
    if (!realFile) {
        VXLIB_ERR_SET(errno == ENOENT || errno == ENOTDIR ? ERR_FILE_NOT_FOUND : ERR_STAT_FAILED);
        VXLIB_LOG("Failed to get realpath" VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return false;
    }
    // Inside means below it: a sibling that shares the directory's name as a prefix, or the
    // directory itself, is not.
    size_t len = std::strlen(realDir_.Get());
    const char *file = realFile.Get();
    bool inside = std::strncmp(file, realDir_.Get(), len) == 0 &&
                  (file[len] == '/' || (len == 1 && file[1] != '\0'));
    if (!inside) {
        VXLIB_LOG("Realpath is not compatible with input path");
    }
    return inside;
}

int Verifier::Entry(const char *line, Sums *sums) {
    Field f[5];
    if (SplitFields(line, f, 5) != 5 || f[0].len > kNumberMax || f[1].len > kNumberMax ||
        f[2].len > kNameMax || f[3].len > kNumberMax || f[4].len > kNumberMax) {
        return ERR_CKSUM_MISMATCH;
    }
    char path[kPathMax + 1];
    int n =
        std::snprintf(path, sizeof path, "%s/%.*s", dir_, static_cast<int>(f[2].len), f[2].text);
    if (n < 0 || static_cast<size_t>(n) > kPathMax) {
        VXLIB_LOG("Path of %.*s is too long", static_cast<int>(f[2].len), f[2].text);
        return ERR_CKSUM_MISMATCH;
    }
    struct stat st;
    bool found = lstat(path, &st) == 0;
    if (!Contained(path, f[2], found ? &st : nullptr)) {
        return ERR_CKSUM_MISMATCH;
    }
    if (!found && lstat(path, &st) != 0) {
        return ERR_STAT_FAILED;
    }
    int fd = Scratch();
    if (fd < 0) {
        return ERR_SYSTEM_CALL;
    }
    return CheckAgainst(fd, f, path, st, sums);
}

// Made afresh for the first entry, never through a link or a file someone else put there, and
// emptied for each entry after it: removing a file and making it again is among the dearest
// system calls of an entry.
int Verifier::Scratch() {
    if (!scratch_) {
        scratch_.Reset(VXLIBTmpFileOpen(CKSUM_TMP_PATH, VXLIB_TMP_FRESH, 0600));
        return scratch_.Get();
    }
    int fd = scratch_.Get();
    return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 ? fd : -1;
}

int Verifier::CheckAgainst(int fd, const Field *f, const char *path, const struct stat &st,
                           Sums *sums) {
    int result = RecordFreshChecksum(fd, path, st);
    if (result != 0) {
        return result;
    }
    long long recordedOffset, recordedSize, recordedSample;
    if (!ParseNumber(f[3], kNumberMax, &recordedOffset) ||
        !AddChecked(&sums->offsets, recordedOffset)) {
        return ERR_CKSUM_MISMATCH;
    }
    long offset = static_cast<long>(recordedOffset), sample = 0, size = 0;
    if ((result = CksumSample(path, &offset, &sample, &size)) != 0) {
        return result;
    }
    if (!ParseNumber(f[4], kNumberMax, &recordedSample) || sample != recordedSample ||
        !ParseNumber(f[1], kNumberMax, &recordedSize) || size != recordedSize ||
        !AddChecked(&sums->samples, sample)) {
        return ERR_CKSUM_MISMATCH;
    }
    if ((result = CompareFreshChecksum(fd, f[0], f[1])) != 0) {
        return result;
    }
    return AddChecked(&sums->sizes, size) ? 0 : ERR_CKSUM_MISMATCH;
}

bool BlankOnly(const char *line, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (!IsBlank(line[i]) && line[i] != '\n') {
            return false;
        }
    }
    return true;
}

bool IsSummary(const char *line) {
    while (IsBlank(*line)) {
        ++line;
    }
    return *line == '#';
}

}  // namespace

extern "C" int CksumCheckDir(const char *dir, int strict) {
    if (dir == nullptr || dir[0] == '\0') {
        return ERR_CKSUM_NO_DIRECTORY;
    }
    char manifest[PATH_MAX];
    std::snprintf(manifest, sizeof manifest, "%s/%s", dir, CKSUM_MANIFEST_NAME);
    FILE *fp = std::fopen(manifest, "re");
    if (fp == nullptr) {
        return ERR_OPEN_FAILED;
    }
    Verifier verifier(dir);
    Sums sums;
    bool verified = false;
    int result = -1;  // undecided
    char *line = nullptr;
    size_t cap = 0;
    ssize_t len;
    while (result < 0 && (len = getline(&line, &cap, fp)) >= 0) {
        size_t text = static_cast<size_t>(len) - (len > 0 && line[len - 1] == '\n' ? 1 : 0);
        // A line over the limit or with a NUL byte is not of the format; taking it in pieces
        // would turn its rest into a line of its own.
        if (text > kLineMax || std::memchr(line, '\0', static_cast<size_t>(len)) != nullptr ||
            BlankOnly(line, static_cast<size_t>(len))) {
            result = ERR_CKSUM_MISMATCH;
        } else if (IsSummary(line)) {
            result = SummaryMatches(line, sums) && verified ? 0 : ERR_CKSUM_MISMATCH;
        } else {
            int r = verifier.Entry(line, &sums);
            if (r != 0) {
                result = r;
            } else {
                verified = true;
            }
        }
    }
    if (result < 0) {
        // End of the manifest without a summary line; a read error is not the end.
        if (std::ferror(fp)) {
            result = ERR_READ_FAILED;
        } else {
            result = verified && !strict ? 0 : ERR_CKSUM_MISMATCH;
        }
    }
    free(line);
    std::fclose(fp);
    return result;
}
