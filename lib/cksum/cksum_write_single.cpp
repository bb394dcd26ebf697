#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/file_io.h"
#include "core/proc.h"
#include "lib/cksum/cksum.h"

namespace {

constexpr const char *kCksum = "/usr/bin/cksum";
constexpr size_t kDirMax = 255;
constexpr size_t kLineMax = 255;

// The name as the checksum tool is given it (and prints it back): a name that looks like an
// option is handed over as a path.
void ToolName(const char *name, char *out, size_t size) {
    std::snprintf(out, size, "%s%s", name[0] == '-' ? "./" : "", name);
}

// The last line the checksum tool prints for `name` (in the working directory), without its
// line end. False when the tool cannot be started, fails or prints nothing.
bool CksumLine(const char *name, char *line, size_t size) {
    char arg[PATH_MAX];
    ToolName(name, arg, sizeof arg);
    FILE *fp = VXLIBPopenl(kCksum, "r", "-o", "3", arg, static_cast<char *>(nullptr));
    if (fp == nullptr) {
        VXLIB_LOG("cksum popen failed!");
        return false;
    }
    line[0] = '\0';
    bool tooLong = false;
    char buf[1024];
    while (VXLIBProcFgets(buf, sizeof buf, fp) != nullptr) {
        size_t len = std::strcspn(buf, "\n");
        // a cut line would record a wrong name
        tooLong = len >= size;
        if (!tooLong) {
            std::memcpy(line, buf, len);
            line[len] = '\0';
        }
    }
    int status = VXLIBPclose(fp);
    if (status != 0 || line[0] == '\0' || tooLong) {
        VXLIB_LOG("cksum of %s failed, status %d", name, status);
        return false;
    }
    return true;
}

// Writes `text` as the manifest of the working directory (shown as `shown`); logs every
// failure. The text goes to a fresh file that then replaces the manifest, so a link or a file
// someone left under the manifest's name is replaced rather than written through, and a failed
// write leaves no partial manifest behind.
bool WriteManifest(const char *shown, const char *text) {
    vxlib::FileReplace manifest;
    if (!manifest.Create(CKSUM_MANIFEST_NAME, 0644)) {
        VXLIB_LOG("Failed to open file %s", shown);
        return false;
    }
    if (!vxlib::WriteAll(manifest.Get(), text, std::strlen(text))) {
        VXLIB_LOG("writing unequal bytes to file");
        return false;
    }
    if (!manifest.Commit()) {
        if (manifest.Failed() == vxlib::FileReplace::kClose) {
            VXLIB_LOG("Failed to close file: %m");
        } else if (manifest.Failed() == vxlib::FileReplace::kRename) {
            VXLIB_LOG("Failed to open file %s", shown);
        } else {
            VXLIB_LOG("Failed to sync file: %m");
        }
        return false;
    }
    return true;
}

// A checksum the caller already has: the CRC and byte count of the file's content.
struct Known {
    uint32_t crc;
    unsigned long long size;
};

// The work done inside the file's directory; with `known` the tool's line is formed from it
// instead of running the tool over the file.
int WriteInDirectory(const char *dir, const char *name, const char *shownPath, const Known *known) {
    struct stat st;
    if (lstat(name, &st) != 0 || !S_ISREG(st.st_mode)) {
        VXLIB_LOG("%s not exists!", shownPath);
        return -1;
    }
    char cksum[kLineMax + 1];
    if (known != nullptr) {
        char arg[PATH_MAX];
        ToolName(name, arg, sizeof arg);
        int n = std::snprintf(cksum, sizeof cksum, "%u %llu %s", known->crc, known->size, arg);
        if (n < 0 || static_cast<size_t>(n) >= sizeof cksum) {
            VXLIB_LOG("checksum line of %s too long", name);
            return -1;
        }
    } else if (!CksumLine(name, cksum, sizeof cksum)) {
        return -1;
    }
    long offset = -1, sample = 0, size = 0;
    if (CksumSample(name, &offset, &sample, &size) != 0) {
        VXLIB_LOG("Failed to calculate checksum of %s", shownPath);
        return -1;
    }
    // A known checksum describes the content it was taken from: a file of another size is no
    // longer that content.
    if (known != nullptr && static_cast<unsigned long long>(size) != known->size) {
        VXLIB_LOG("%s changed since its checksum was taken (%ld bytes, not %llu)", shownPath, size,
                  known->size);
        return -1;
    }
    char line[kLineMax + 2];
    int n = std::snprintf(line, sizeof line, "%s %ld %ld\n", cksum, offset + size, sample);
    char shown[PATH_MAX];
    std::snprintf(shown, sizeof shown, "%s/%s", dir, CKSUM_MANIFEST_NAME);
    if (n < 0 || static_cast<size_t>(n) > kLineMax || !WriteManifest(shown, line)) {
        VXLIB_LOG("Failed to write checksum file");
        return -1;
    }
    return 0;
}

}  // namespace

namespace {

int WriteSingle(const char *path, const Known *known) {
    if (path == nullptr || path[0] == '\0') {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    vxlib::Heap<char> cwd(getcwd(nullptr, 0));
    if (!cwd) {
        VXLIB_LOG("Failed to getcwd [%m]");
        return -1;
    }
    vxlib::Heap<char> owned(strdup(path));
    if (!owned) {
        VXLIB_LOG("Failed to strdup [%m]");
        return -1;
    }
    char *copy = owned.Get();
    char dir[kDirMax + 1];
    const char *name = copy;
    char *slash = std::strrchr(copy, '/');
    bool dirOk = true;
    if (slash == nullptr) {
        std::snprintf(dir, sizeof dir, ".");
    } else {
        *slash = '\0';
        name = slash + 1;
        const char *d = slash == copy ? "/" : copy;
        dirOk = std::strlen(d) <= kDirMax;
        std::snprintf(dir, sizeof dir, "%s", d);
    }
    int result = -1;
    if (!dirOk) {
        errno = ENAMETOOLONG;
    }
    if (!dirOk || chdir(dir) != 0) {
        VXLIB_LOG("Failed to chdir [%m]");
    } else {
        result = WriteInDirectory(dir, name, path, known);
        // Back also after a failure: the caller's relative paths must keep working.
        if (chdir(cwd.Get()) != 0) {
            VXLIB_LOG("Failed to chdir back to %s [%m]", cwd.Get());
            result = -1;
        }
    }
    if (result == 0) {
        VXLIB_LOG("checksum of %s is written", path);
    }
    return result;
}

}  // namespace

extern "C" int WriteSingleChecksum(const char *path) {
    return WriteSingle(path, nullptr);
}

extern "C" int WriteSingleChecksumKnown(const char *path, uint32_t crc, unsigned long long size) {
    Known known{crc, size};
    return WriteSingle(path, &known);
}
