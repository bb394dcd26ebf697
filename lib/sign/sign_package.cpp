// The check of an update package folder: its signature, its trusted comment and its files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/file_key_value.h"
#include "lib/sign/sign.h"
#include "lib/sign/sign_internal.h"

namespace {

// What the installer or the updater itself create in the package folder while an update runs,
// and the signature's own files: never in the manifest, never refused. The updater creates
// nothing there in a package it verified (the precheck unpacks the drive databases of
// DiskCompatibilityDB.tar into a scratch folder then); a file it makes there must be named here.
constexpr const char *kExempt[] = {
    SIGN_MANIFEST_NAME,
    SIGN_SIGNATURE_NAME,
};

// Upper bounds for ReadSmall, in bytes: 16 KiB for the signature, 16 MiB for the manifest and 4
// KiB for a key file. They cap the memory used for input that nothing has verified yet.
constexpr size_t kSignatureMax = 16 << 10;
constexpr size_t kManifestMax = 16 << 20;
constexpr size_t kKeyFileMax = 4 << 10;
// Deepest folder level ListFolder enters, the package folder being level 0. It bounds the
// recursion: level 32 is still read, level 33 ends in ELOOP.
constexpr int kDepthMax = 32;

using vxlib::Fd;

// Reads a regular file of at most `max` bytes below `dirfd`, without following a link unless
// `follow`.
// 0, or an errno (EFBIG when larger, EINVAL when not a regular file).
int ReadSmall(int dirfd, const char *name, size_t max, std::string *out, bool follow = false) {
    Fd f(openat(dirfd, name,
                O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow ? 0 : O_NOFOLLOW)));
    if (!f) {
        return errno;
    }
    struct stat st;
    if (fstat(f.Get(), &st) != 0) {
        return errno;
    }
    if (!S_ISREG(st.st_mode)) {
        return EINVAL;
    }
    return vxlib::ReadAll(f.Get(), out, max) ? 0 : errno;
}

// Records the verdict and hands it back, so a check can end with a single return statement. `file`
// need not be null-terminated, hence the explicit length; a name too long for the result is cut.
SignVerdict Set(SignPackageResult *res, SignVerdict v, std::string_view file,
                const char *detail = "") {
    res->verdict = v;
    std::snprintf(res->file, sizeof res->file, "%.*s", static_cast<int>(file.size()), file.data());
    // The name goes into log lines: a planted name must not be able to start a line of its own.
    for (char *c = res->file; *c != '\0'; ++c) {
        // Bytes from 0x80 up are kept, so UTF-8 names stay readable, while "a\nb" becomes "a?b".
        // The cast matters where char is signed: such bytes would otherwise be negative and count
        // as control characters.
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) {
            *c = '?';
        }
    }
    std::snprintf(res->detail, sizeof res->detail, "%s", detail);
    return v;
}

// Every non-folder below the package folder, by relative name; folders are walked, links are
// not followed.
int ListFolder(int dirfd, const std::string &rel, int depth, std::vector<std::string> *out) {
    if (depth > kDepthMax) {
        return ELOOP;
    }
    // The top level works on a duplicate because closedir closes the descriptor it was given, and
    // the caller still needs dirfd for the files. All names stay relative to dirfd, in the form
    // the manifest is compared with.
    int fd = rel.empty()
                 ? dup(dirfd)
                 : openat(dirfd, rel.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY);
    if (fd < 0) {
        return errno;
    }
    DIR *d = fdopendir(fd);
    if (d == nullptr) {
        int err = errno;
        close(fd);
        return err;
    }
    std::vector<std::string> subdirs;
    int err = 0;
    // readdir returns null both at the end and on failure, and only errno tells them apart. It has
    // to be zero before each call, so it is cleared again at the end of the loop body, after
    // fstatat may have set it.
    errno = 0;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
            continue;
        }
        std::string name = rel.empty() ? e->d_name : rel + "/" + e->d_name;
        struct stat st;
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            err = errno;
            break;
        }
        // A link to a folder is not a folder here, because the stat does not follow links. It
        // lands in `out` like a file and so has to be accounted for by the manifest. Folders
        // themselves are not reported, so an empty one goes unnoticed.
        if (S_ISDIR(st.st_mode)) {
            subdirs.push_back(name);
        } else {
            out->push_back(name);
        }
        errno = 0;
    }
    if (err == 0 && errno != 0) {
        err = errno;
    }
    closedir(d);
    // Recursion waits until this folder's stream is closed, so the walk holds one stream open at a
    // time however deep the tree is. After the first error the remaining folders are skipped and
    // `out` is incomplete.
    for (const std::string &s : subdirs) {
        if (err == 0) {
            err = ListFolder(dirfd, s, depth + 1, out);
        }
    }
    return err;
}

// The value of the "key:value" field `key` of a trusted comment. Fields are separated by tabs,
// as minisign writes its own trusted comments, or by blanks, as a release engineer may type
// them; a value is never compared with one that holds a separator, so this loosens nothing.
std::string CommentField(std::string_view comment, std::string_view key) {
    while (!comment.empty()) {
        size_t end = comment.find_first_of("\t ");
        std::string_view field = comment.substr(0, end);
        if (field.size() > key.size() && field.substr(0, key.size()) == key &&
            field[key.size()] == ':') {
            return std::string(field.substr(key.size() + 1));
        }
        comment = end == std::string_view::npos ? std::string_view() : comment.substr(end + 1);
    }
    return std::string("\x01");  // never equal to a value read from VERSION
}

// What names a package in its trusted comment, from its VERSION.
struct PackageNames {
    std::string unique, version, build;
};

bool ReadPackageNames(const char *dir, PackageNames *out) {
    char path[1024];
    std::snprintf(path, sizeof path, "%s/VERSION", dir);
    char unique[129], major[16], minor[16], build[16];
    if (VXLIBFileGetKeyValue(path, "unique", unique, sizeof unique, 0) <= 0 ||
        VXLIBFileGetKeyValue(path, "majorversion", major, sizeof major, 0) <= 0 ||
        VXLIBFileGetKeyValue(path, "minorversion", minor, sizeof minor, 0) <= 0 ||
        VXLIBFileGetKeyValue(path, "buildnumber", build, sizeof build, 0) <= 0) {
        return false;
    }
    *out = PackageNames{unique, std::string(major) + "." + minor, build};
    return true;
}

// A public key with the path or label it came from. CheckPackage selects by the id inside the key,
// not by the file's name.
struct StoreKey {
    SignPublicKey key;
    std::string file;
};

// The check itself; with `crcName` also that file's CRC-32 from the same read into `crc`.
SignVerdict CheckPackage(const char *dir, const std::vector<StoreKey> &keys,
                         const std::set<std::string> &revoked, unsigned threads,
                         const char *crcName, SignFileCrc *crc, SignPackageResult *res) {
    Fd d(open(dir, O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (!d) {
        return Set(res, SIGN_PACKAGE_ERROR, dir, std::strerror(errno));
    }

    // The signature and its key.
    std::string text;
    int err = ReadSmall(d.Get(), SIGN_SIGNATURE_NAME, kSignatureMax, &text);
    if (err == ENOENT) {
        return Set(res, SIGN_PACKAGE_UNSIGNED, SIGN_SIGNATURE_NAME);
    }
    if (err != 0) {
        return Set(res, SIGN_PACKAGE_BAD_SIGNATURE, SIGN_SIGNATURE_NAME,
                   err == EFBIG ? "too large" : std::strerror(err));
    }
    auto sig = std::make_unique<SignSignature>();
    if (SignSignatureParse(text.data(), text.size(), sig.get()) != SIGN_OK) {
        return Set(res, SIGN_PACKAGE_BAD_SIGNATURE, SIGN_SIGNATURE_NAME,
                   text.empty() ? "empty" : "not a minisign signature");
    }
    SignKeyIdText(sig->id, res->keyId);
    std::snprintf(res->trustedComment, sizeof res->trustedComment, "%s", sig->trustedComment);
    if (revoked.count(res->keyId) != 0) {
        return Set(res, SIGN_PACKAGE_REVOKED_KEY, SIGN_SIGNATURE_NAME, res->keyId);
    }
    const StoreKey *key = nullptr;
    for (const StoreKey &k : keys) {
        if (std::memcmp(k.key.id, sig->id, SIGN_KEY_ID_BYTES) == 0) {
            key = &k;
            break;
        }
    }
    if (key == nullptr) {
        return Set(res, SIGN_PACKAGE_UNKNOWN_KEY, SIGN_SIGNATURE_NAME, res->keyId);
    }

    // The manifest, as signed.
    std::string manifestText;
    err = ReadSmall(d.Get(), SIGN_MANIFEST_NAME, kManifestMax, &manifestText);
    if (err == ENOENT) {
        return Set(res, SIGN_PACKAGE_MISSING, SIGN_MANIFEST_NAME);
    }
    if (err != 0) {
        return Set(res, SIGN_PACKAGE_BAD_MANIFEST, SIGN_MANIFEST_NAME,
                   err == EFBIG ? "too large" : std::strerror(err));
    }
    if (SignVerify(&key->key, sig.get(), manifestText.data(), manifestText.size()) != SIGN_OK) {
        return Set(res, SIGN_PACKAGE_BAD_SIGNATURE, SIGN_SIGNATURE_NAME, res->keyId);
    }
    SignManifest manifest{};
    size_t badLine = 0;
    if (SignManifestParse(manifestText.data(), manifestText.size(), &manifest, &badLine) !=
        SIGN_OK) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "line %zu", badLine);
        return Set(res, SIGN_PACKAGE_BAD_MANIFEST, SIGN_MANIFEST_NAME, detail);
    }
    vxlib::Owned<SignManifest, SignManifestFree> hold(&manifest);

    // The folder holds exactly the listed files (and the exempt ones).
    std::vector<std::string> present;
    err = ListFolder(d.Get(), "", 0, &present);
    if (err != 0) {
        return Set(res, SIGN_PACKAGE_ERROR, dir, std::strerror(err));
    }
    std::sort(present.begin(), present.end());
    std::vector<const char *> names;
    for (size_t i = 0; i < manifest.count; ++i) {
        names.push_back(manifest.entries[i].name);
    }
    for (const char *n : names) {
        if (!std::binary_search(present.begin(), present.end(), std::string(n))) {
            return Set(res, SIGN_PACKAGE_MISSING, n);
        }
    }
    std::set<std::string_view> listed(names.begin(), names.end());
    for (const std::string &p : present) {
        if (listed.count(p) == 0 && !SignPackageFileExempt(p.c_str())) {
            return Set(res, SIGN_PACKAGE_NOT_LISTED, p);
        }
    }

    // Every listed file matches.
    std::unique_ptr<unsigned char[][SIGN_DIGEST_BYTES]> digests(
        new unsigned char[names.size() + 1][SIGN_DIGEST_BYTES]);
    std::vector<int> errors(names.size(), 0);
    std::vector<SignFileCrc> crcs(names.size(), SignFileCrc{});
    size_t crcAt = names.size();
    for (size_t i = 0; crcName != nullptr && crc != nullptr && i < names.size(); ++i) {
        if (std::strcmp(names[i], crcName) == 0) {
            crcs[i].want = 1;
            crcAt = i;
        }
    }
    SignHashFilesCrc(d.Get(), names.data(), names.size(), threads, digests.get(), errors.data(),
                     crcs.data());
    for (size_t i = 0; i < names.size(); ++i) {
        if (errors[i] == ENOENT) {
            return Set(res, SIGN_PACKAGE_MISSING, names[i]);
        }
        if (errors[i] == ELOOP || errors[i] == EINVAL || errors[i] == EISDIR ||
            errors[i] == ENOTDIR) {
            return Set(res, SIGN_PACKAGE_CHANGED, names[i], "not a regular file");
        }
        if (errors[i] != 0) {
            return Set(res, SIGN_PACKAGE_ERROR, names[i], std::strerror(errors[i]));
        }
        if (std::memcmp(digests[i], manifest.entries[i].digest, SIGN_DIGEST_BYTES) != 0) {
            return Set(res, SIGN_PACKAGE_CHANGED, names[i]);
        }
    }

    // The signature names this package: a signed manifest of another package (or of another
    // build of this one) cannot stand for it.
    PackageNames want;
    if (!ReadPackageNames(dir, &want)) {
        return Set(res, SIGN_PACKAGE_COMMENT, "VERSION", "VERSION lacks unique, version or build");
    }
    const std::pair<const char *, const std::string *> fields[] = {
        {"unique", &want.unique}, {"version", &want.version}, {"build", &want.build}};
    for (const auto &[field, value] : fields) {
        if (value->find_first_of("\t ") != std::string::npos ||
            CommentField(sig->trustedComment, field) != *value) {
            char detail[64];
            std::snprintf(detail, sizeof detail, "%s differs", field);
            return Set(res, SIGN_PACKAGE_COMMENT, SIGN_SIGNATURE_NAME, detail);
        }
    }
    if (crcAt < names.size()) {
        *crc = crcs[crcAt];
    }
    return Set(res, SIGN_PACKAGE_OK, "");
}

}  // namespace

// The whole relative name has to match, so a file with an exempt name inside a subfolder is not
// exempt. Null gives 0.
extern "C" int SignPackageFileExempt(const char *name) {
    for (const char *e : kExempt) {
        if (name != nullptr && std::strcmp(name, e) == 0) {
            return 1;
        }
    }
    return 0;
}

// Returns string literals, which the caller must not free. The switch has no default, so compilers
// that check enum switches can point out a verdict added without a text.
extern "C" const char *SignVerdictText(SignVerdict v) {
    switch (v) {
        case SIGN_PACKAGE_OK:
            return "signature verified";
        case SIGN_PACKAGE_NO_STORE:
            return "no trusted keys";
        case SIGN_PACKAGE_UNSIGNED:
            return "unsigned";
        case SIGN_PACKAGE_UNKNOWN_KEY:
            return "unknown key";
        case SIGN_PACKAGE_REVOKED_KEY:
            return "revoked key";
        case SIGN_PACKAGE_BAD_SIGNATURE:
            return "bad signature";
        case SIGN_PACKAGE_COMMENT:
            return "comment does not match VERSION";
        case SIGN_PACKAGE_CHANGED:
            return "file changed";
        case SIGN_PACKAGE_MISSING:
            return "file missing";
        case SIGN_PACKAGE_NOT_LISTED:
            return "file not listed";
        case SIGN_PACKAGE_BAD_MANIFEST:
            return "bad manifest";
        case SIGN_PACKAGE_BAD_KEY:
            return "bad key file";
        case SIGN_PACKAGE_ERROR:
            return "read error";
    }
    return "unknown";
}

extern "C" int SignPackageComment(const char *dir, char *out, size_t size) {
    PackageNames names;
    if (!ReadPackageNames(dir, &names)) {
        return -1;
    }
    int n = std::snprintf(out, size, "unique:%s\tversion:%s\tbuild:%s", names.unique.c_str(),
                          names.version.c_str(), names.build.c_str());
    return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

extern "C" SignVerdict SignPackageCheckWithKey(const char *dir, const SignPublicKey *key,
                                               unsigned threads, SignPackageResult *result) {
    *result = SignPackageResult{};
    std::vector<StoreKey> keys{{*key, "key"}};
    return CheckPackage(dir, keys, {}, threads, nullptr, nullptr, result);
}

extern "C" SignVerdict SignPackageCheck(const char *dir, const char *store, unsigned threads,
                                        SignPackageResult *result) {
    return SignPackageCheckCrc(dir, store, threads, nullptr, nullptr, result);
}

extern "C" SignVerdict SignPackageCheckCrc(const char *dir, const char *store, unsigned threads,
                                           const char *crcName, SignFileCrc *crc,
                                           SignPackageResult *result) {
    *result = SignPackageResult{};
    if (crc != nullptr) {
        *crc = SignFileCrc{};
    }
    // Only a store that is not there at all turns the check off: one that cannot be read (not
    // a folder, a link to nowhere, an I/O error) says nothing about which packages may come
    // in, so every package is refused.
    struct stat st;
    if (lstat(store, &st) != 0 && errno == ENOENT) {
        return Set(result, SIGN_PACKAGE_NO_STORE, store);
    }
    Fd s(open(store, O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (!s) {
        return Set(result, SIGN_PACKAGE_BAD_KEY, store, std::strerror(errno));
    }
    int dupFd = dup(s.Get());
    DIR *d = dupFd < 0 ? nullptr : fdopendir(dupFd);
    if (d == nullptr) {
        int err = errno;
        if (dupFd >= 0) {
            close(dupFd);
        }
        return Set(result, SIGN_PACKAGE_BAD_KEY, store, std::strerror(err));
    }
    // Every entry counts, hidden ones too: a key file that this check skipped could leave the
    // store looking empty, which turns the check off.
    std::vector<std::string> files;
    errno = 0;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            files.emplace_back(e->d_name);
        }
        errno = 0;
    }
    int readErr = errno;
    closedir(d);
    if (readErr != 0) {
        return Set(result, SIGN_PACKAGE_BAD_KEY, store, std::strerror(readErr));
    }
    std::sort(files.begin(), files.end());
    std::vector<StoreKey> keys;
    std::set<std::string> revoked;
    const size_t suffix = std::strlen(SIGN_REVOKED_SUFFIX);
    for (const std::string &f : files) {
        if (f.size() > suffix && f.compare(f.size() - suffix, suffix, SIGN_REVOKED_SUFFIX) == 0) {
            std::string id = f.substr(0, f.size() - suffix);
            char *end = nullptr;
            errno = 0;
            unsigned long long v = std::strtoull(id.c_str(), &end, 16);
            if (id.size() > 16 || !std::isxdigit(static_cast<unsigned char>(id[0])) ||
                *end != '\0' || errno != 0) {
                return Set(result, SIGN_PACKAGE_BAD_KEY, std::string(store) + "/" + f,
                           "not named after a key id");
            }
            char text[SIGN_KEY_ID_TEXT];
            std::snprintf(text, sizeof text, "%llX", v);
            revoked.insert(text);
            continue;
        }
        // A key file that cannot be read is refused, not skipped: the store is the unit's
        // trust, and a damaged one says nothing about which packages may come in.
        std::string path = std::string(store) + "/" + f;
        std::string text;
        // The store is root's: a link there is the administrator's choice.
        int err = ReadSmall(s.Get(), f.c_str(), kKeyFileMax, &text, true);
        if (err != 0) {
            return Set(result, SIGN_PACKAGE_BAD_KEY, path,
                       err == EFBIG ? "too large" : std::strerror(err));
        }
        StoreKey k;
        k.file = path;
        if (SignPublicKeyParse(text.data(), text.size(), &k.key) != SIGN_OK) {
            return Set(result, SIGN_PACKAGE_BAD_KEY, path, "not a minisign public key");
        }
        keys.push_back(k);
    }
    // A store that holds only revocations still says that packages are to be signed.
    if (files.empty()) {
        return Set(result, SIGN_PACKAGE_NO_STORE, store);
    }
    return CheckPackage(dir, keys, revoked, threads, crcName, crc, result);
}
