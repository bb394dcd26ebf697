// The package to rehearse: a package folder, or the packed file the installer receives, a tar
// archive of the package folder's files (plain or compressed with gzip, xz, bzip2 or zstd; the
// files at its top or in one folder). Nothing of it may lead out of it: a link whose target is
// absolute or climbs out, a member named with "..", a device, a fifo or a socket make it no
// package. A packed one is unpacked into the rehearsal's work folder; the given PACKAGE is
// only ever read.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/file_io.h"
#include "core/owner.h"
#include "sim/dir_entries.h"
#include "tools/rehearse/rehearse.h"

namespace rehearse {
namespace {

// `path` (relative, "/"-separated) with "." parts dropped; false when it is absolute or a ".."
// would climb above its start.
bool Normalize(const std::string &path, std::string *out) {
    if (path.empty() || path[0] == '/') {
        return false;
    }
    std::vector<std::string> parts;
    for (const std::string &p : Split(path, '/')) {
        if (p.empty() || p == ".") {
            continue;
        }
        if (p == "..") {
            if (parts.empty()) {
                return false;
            }
            parts.pop_back();
        } else {
            parts.push_back(p);
        }
    }
    out->clear();
    for (const auto &p : parts) {
        *out += (out->empty() ? "" : "/") + p;
    }
    return true;
}

// Whether the link `name` (a member path) with `target` stays inside the package.
bool LinkStaysInside(const std::string &name, const std::string &target) {
    if (target.empty() || target[0] == '/') {
        return false;
    }
    size_t slash = name.rfind('/');
    std::string dir = slash == std::string::npos ? "" : name.substr(0, slash);
    std::string resolved;
    return Normalize((dir.empty() ? "" : dir + "/") + target, &resolved);
}

// The walk of a package folder (nftw has no user argument).
std::string gWalkRoot;
std::string gWalkError;

int CheckEntry(const char *path, const struct stat *st, int type, struct FTW *) {
    std::string rel = std::string(path).substr(gWalkRoot.size());
    if (!rel.empty() && rel[0] == '/') {
        rel.erase(0, 1);
    }
    if (type == FTW_SL) {
        char target[4096];
        ssize_t n = readlink(path, target, sizeof target - 1);
        if (n < 0 || !LinkStaysInside(rel, std::string(target, static_cast<size_t>(n)))) {
            gWalkError = rel + " is a link that leads out of the package";
            return 1;
        }
        return 0;
    }
    if (type == FTW_DNR || type == FTW_NS) {
        gWalkError = rel + " cannot be read";
        return 1;
    }
    if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) {
        gWalkError = rel + " is neither a file, a folder nor a link";
        return 1;
    }
    return 0;
}

bool CheckFolder(const std::string &dir, std::string *err) {
    gWalkRoot = dir;
    gWalkError.clear();
    if (nftw(dir.c_str(), CheckEntry, 32, FTW_PHYS) != 0) {
        *err = gWalkError.empty() ? "cannot walk " + dir : gWalkError;
        return false;
    }
    struct stat st;
    if (lstat((dir + "/VERSION").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = "no release record VERSION";
        return false;
    }
    if (lstat((dir + "/updater").c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & S_IXUSR) == 0) {
        *err = "no updater program (an executable file \"updater\") of its own";
        return false;
    }
    return true;
}

// The packed form from the first bytes of the file, or "" when it is no tar archive.
std::string PackedForm(const std::string &path) {
    unsigned char head[512] = {};
    vxlib::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ssize_t n = fd ? vxlib::ReadFull(fd.Get(), head, sizeof head) : -1;
    if (n >= 262 && std::memcmp(head + 257, "ustar", 5) == 0) {
        return "tar";
    }
    static const struct {
        const char *form;
        const char *magic;
        size_t len;
    } kMagic[] = {
        {"tar.gz", "\x1f\x8b", 2},
        {"tar.xz",
         "\xfd"
         "7zXZ\0",
         6},
        {"tar.bz2", "BZh", 3},
        {"tar.zst", "\x28\xb5\x2f\xfd", 4},
    };
    for (const auto &m : kMagic) {
        if (n >= static_cast<ssize_t>(m.len) && std::memcmp(head, m.magic, m.len) == 0) {
            return m.form;
        }
    }
    return "";
}

// A C-quoted text ("..." with backslash escapes) at `*pos` of `line`; advances `*pos`.
bool Unquote(const std::string &line, size_t *pos, std::string *out) {
    size_t i = *pos;
    if (i >= line.size() || line[i] != '"') {
        return false;
    }
    out->clear();
    for (++i; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            *pos = i + 1;
            return true;
        }
        if (c != '\\') {
            *out += c;
            continue;
        }
        if (++i >= line.size()) {
            return false;
        }
        c = line[i];
        if (c >= '0' && c <= '7') {
            int v = 0, k = 0;
            for (; k < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7'; ++k, ++i) {
                v = v * 8 + (line[i] - '0');
            }
            --i;
            *out += static_cast<char>(v);
            continue;
        }
        static const char kFrom[] = "abfnrtv";
        static const char kTo[] = "\a\b\f\n\r\t\v";
        const char *at = std::strchr(kFrom, c);
        *out += at != nullptr && c != '\0' ? kTo[at - kFrom] : c;
    }
    return false;
}

// Checks every member of the archive before anything is unpacked.
bool CheckMembers(const std::string &file, std::string *err) {
    ProcResult list = RunCapture({"/bin/tar", "--list", "--verbose", "--quoting-style=c",
                                  "--numeric-owner", "--file", file});
    if (list.status != 0) {
        *err = "not a readable tar archive (" + Trim(list.err) + ")";
        return false;
    }
    for (const std::string &line : Split(list.out, '\n')) {
        if (line.empty()) {
            continue;
        }
        size_t q = line.find('"');
        std::string name, target, norm;
        if (q == std::string::npos || !Unquote(line, &q, &name)) {
            *err = "a member that cannot be read: " + line;
            return false;
        }
        if (!Normalize(name, &norm)) {
            *err = "the member " + name + " would be unpacked outside the package";
            return false;
        }
        char type = line[0];
        std::string rest = line.substr(q);
        if (type == 'l') {
            size_t t = rest.find('"');
            if (t == std::string::npos || !Unquote(rest, &t, &target) ||
                !LinkStaysInside(norm, target)) {
                *err = "the member " + name + " is a link that leads out of the package";
                return false;
            }
        } else if (type == 'h') {
            size_t t = rest.find('"');
            if (t == std::string::npos || !Unquote(rest, &t, &target) ||
                !Normalize(target, &norm)) {
                *err = "the member " + name + " is a hard link to outside the package";
                return false;
            }
        } else if (type != '-' && type != 'd') {
            *err = "the member " + name + " is neither a file, a folder nor a link";
            return false;
        }
    }
    return true;
}

std::string VersionValue(const std::string &text, const std::string &key) {
    for (const std::string &line : Split(text, '\n')) {
        if (line.compare(0, key.size() + 1, key + "=") == 0) {
            std::string v = Trim(line.substr(key.size() + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
                v = v.substr(1, v.size() - 2);
            }
            return v;
        }
    }
    return "";
}

// The revision a simulated firmware image names, "" when it names none.
std::string ImageRevision(const std::string &path) {
    std::string data;
    if (!ReadFile(path, &data)) {
        return "";
    }
    size_t at = data.find("VEXOSIM-REV=");
    return at == std::string::npos ? "" : data.substr(at + 12, 4);
}

}  // namespace

bool OpenPackage(const std::string &given, const std::string &work, Package *out,
                 std::string *err) {
    Package p;
    p.given = given;
    vxlib::Heap<char> real(realpath(given.c_str(), nullptr));
    if (!real) {
        *err = given + ": " + std::strerror(errno);
        return false;
    }
    std::string path = real.Get();
    std::string why;
    if (IsDir(path)) {
        p.form = "folder";
        p.dir = path;
    } else {
        p.form = PackedForm(path);
        if (p.form.empty()) {
            *err = given +
                   ": neither a package folder nor a tar archive (plain, or compressed with gzip, "
                   "xz, bzip2 or zstd) of one";
            return false;
        }
        if (!CheckMembers(path, &why)) {
            *err = given + ": " + why;
            return false;
        }
        std::string dest = work + "/package";
        if (mkdir(dest.c_str(), 0755) != 0) {
            *err = dest + ": " + std::strerror(errno);
            return false;
        }
        ProcResult x =
            RunCapture({"/bin/tar", "--extract", "--file", path, "--directory", dest,
                        "--no-same-owner", "--no-overwrite-dir", "--delay-directory-restore"});
        if (x.status != 0) {
            *err = given + ": cannot be unpacked (" + Trim(x.err) + ")";
            return false;
        }
        p.dir = dest;
        // the package folder's files at the top, or in the archive's one folder
        if (!IsFile(dest + "/VERSION")) {
            std::vector<std::string> names = DirEntries(dest);
            if (names.size() == 1 && IsDir(dest + "/" + names[0])) {
                p.dir = dest + "/" + names[0];
            }
        }
    }
    if (!CheckFolder(p.dir, &why)) {
        *err = given + ": not an update package: " + why;
        return false;
    }
    std::string version;
    ReadFile(p.dir + "/VERSION", &version);
    p.unique = VersionValue(version, "unique");
    p.version = VersionValue(version, "productversion");
    p.build = VersionValue(version, "buildnumber");
    std::string fw = p.dir + "/vexo_sas_exp_fw";
    for (const std::string &model : DirEntries(fw)) {
        if (model[0] != '.' && IsDir(fw + "/" + model)) {
            p.firmware[model] = ImageRevision(fw + "/" + model + "/sas3xfw.fw");
        }
    }
    *out = p;
    return true;
}

}  // namespace rehearse
