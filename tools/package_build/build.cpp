// vexo_package_build: turns a folder of release files into an update package that the updater
// accepts: it writes the package record "VERSION" and the checksum manifest "checksum.vexo"
// (one entry line for every file below the folder, then the summary line) into the folder.
//
//   vexo_package_build --unique ID --major N --minor N --build N [options] FOLDER
//
// The extract sizes are computed from the files unless given: the root archive "hda1.tgz" and
// the archives "indexdb.txz" and "vexohdpack_img.txz" by their uncompressed size (xz's index),
// the folder "packages" by the sizes of its files, all in KiB rounded up; a missing one is 0.
// A package must carry the boot files "zImage", "rd.gz" and "grub_cksum.vexo" unless it has the
// marker "noflashupdate" or --partial is given.
//
// With --sign SECRET_KEY_FILE (a minisign secret key) it also writes the strong manifest
// "B2SUMS" (BLAKE2b-256 of every file, VERSION and checksum.vexo included, as b2sum -l 256 writes
// it) and its signature "B2SUMS.minisig", whose trusted comment names the package's unique id,
// version and build. A key with a password takes it from --password-file or the terminal.
//
//   vexo_package_build --verify PUBLIC_KEY_FILE FOLDER
//
// checks a package offline as a unit that trusts that key does.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/owner.h"
#include "core/proc.h"
#include "enclosure/enclosure_fw.h"
#include "enclosure/ses.h"
#include "lib/cksum/cksum.h"
#include "lib/cksum/crc32.h"
#include "lib/sign/sign.h"
#include "tools/package_build/package_build.h"

namespace package_build {
namespace {

constexpr const char *kXz = "/usr/bin/xz";
constexpr size_t kNameMax = 255;
constexpr const char *kBootFiles[] = {"zImage", "rd.gz", "grub_cksum.vexo"};
constexpr const char *kVersionFile = "VERSION";
constexpr const char *kSasFirmwareDir = "vexo_sas_exp_fw";
constexpr const char *kSasFirmwareImages[] = {ENC_FW_IMAGE_NAME, ENC_CONFIG_IMAGE_NAME};
constexpr long long kSasImageMax = SES_IMAGE_SIZE_MAX;
constexpr size_t kSmallFileMax = 64 << 10;

}  // namespace

bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

uint64_t KiB(uint64_t bytes) {
    return (bytes + 1023) / 1024;
}

long long XzUncompressedBytes(const std::string &path) {
    FILE *fp =
        VXLIBPopenl(kXz, "r", "--robot", "--list", path.c_str(), static_cast<char *>(nullptr));
    if (fp == nullptr) {
        Fail("cannot run %s", kXz);
    }
    char line[1024];
    long long total = -1;
    while (VXLIBProcFgets(line, sizeof line, fp) != nullptr) {
        // totals <streams> <blocks> <compressed> <uncompressed> ...
        if (std::strncmp(line, "totals\t", 7) == 0) {
            const char *p = line;
            for (int field = 0; field < 4 && p != nullptr; ++field) {
                p = std::strchr(p, '\t');
                p = p != nullptr ? p + 1 : nullptr;
            }
            if (p != nullptr) {
                total = std::strtoll(p, nullptr, 10);
            }
        }
    }
    return VXLIBPclose(fp) == 0 && total >= 0 ? total : -1;
}

uint64_t TreeKiB(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        Fail("cannot read the folder %s: %s", dir.c_str(), std::strerror(errno));
    }
    uint64_t total = 0;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
            continue;
        }
        std::string path = Join(dir, e->d_name);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            Fail("cannot examine %s: %s", path.c_str(), std::strerror(errno));
        }
        total += S_ISDIR(st.st_mode) ? TreeKiB(path) : KiB(static_cast<uint64_t>(st.st_size));
    }
    closedir(d);
    return total;
}

namespace {

// The uncompressed size of an xz file, from its index, through xz itself.
uint64_t XzUncompressedSize(const std::string &path) {
    long long bytes = XzUncompressedBytes(path);
    if (bytes < 0) {
        Fail("%s is not an xz archive (give its size with an option instead)", path.c_str());
    }
    return static_cast<uint64_t>(bytes);
}

std::string SizeKey(const std::string &given, const std::string &folder, const char *name,
                    bool archive) {
    if (!given.empty()) {
        return given;
    }
    std::string path = Join(folder, name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return "0";
    }
    uint64_t kib = archive ? KiB(XzUncompressedSize(path)) : TreeKiB(path);
    return std::to_string(kib);
}

// Replaces `folder`/`name` by `text` (mode 0644). The temporary file is made here as a hidden
// ".NAME.XXXXXX", the form ManifestNames leaves out should a crash leave one behind.
void WriteAtomically(const std::string &folder, const char *name, const std::string &text) {
    std::string tmp = Join(folder, std::string(".") + name + ".XXXXXX");
    vxlib::Fd fd(mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) {
        Fail("cannot create a file in %s: %s", folder.c_str(), std::strerror(errno));
    }
    std::string path = Join(folder, name);
    int err = 0;
    {  // its own scope: Fail exits without unwinding, so the replace first removes its temporary
        vxlib::FileReplace file;
        if (!file.Adopt(fd.Get(), path.c_str(), tmp.c_str(), 0644) || !file.Write(text) ||
            !file.Commit()) {
            err = file.Errno();
        }
    }
    if (err != 0) {
        Fail("cannot write %s: %s", path.c_str(), std::strerror(err));
    }
}

std::string VersionText(const Settings &s) {
    std::vector<std::pair<std::string, std::string>> keys = {
        {"unique", s.unique},
        {"majorversion", s.major},
        {"minorversion", s.minor},
    };
    if (!s.productVersion.empty()) {
        keys.emplace_back("productversion", s.productVersion);
    }
    keys.emplace_back("buildphase", s.buildPhase);
    keys.emplace_back("buildnumber", s.build);
    keys.emplace_back("extractsize", SizeKey(s.extractSize, s.folder, "hda1.tgz", true));
    keys.emplace_back("packageextractsize", SizeKey(s.packageSize, s.folder, "packages", false));
    keys.emplace_back("indexdbextractsize", SizeKey(s.indexdbSize, s.folder, "indexdb.txz", true));
    keys.emplace_back("vexohdpackimgextractsize",
                      SizeKey(s.hdpackSize, s.folder, "vexohdpack_img.txz", true));
    for (const auto &kv : s.extra) {
        auto same = [&](const auto &k) { return k.first == kv.first; };
        auto it = std::find_if(keys.begin(), keys.end(), same);
        if (it != keys.end()) {
            it->second = kv.second;
        } else {
            keys.push_back(kv);
        }
    }
    std::string text;
    for (const auto &kv : keys) {
        text += kv.first + "=\"" + kv.second + "\"\n";
    }
    return text;
}

// The expansion-unit firmware folder, when the package carries one: the tool that reads module
// serial numbers, and per expander model (a subfolder named by its product string without the
// vendor prefix) the firmware and the configuration image, each sent to the expander in one
// transfer, so below 8 MiB. A unit whose model lacks either image would fail its update.
void CheckSasFirmwareFolder(const std::string &folder) {
    const std::string fw = Join(folder, kSasFirmwareDir);
    struct stat st;
    if (lstat(fw.c_str(), &st) != 0) {
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        Fail("%s is not a folder", fw.c_str());
    }
    std::string tool = Join(fw, "sg_vpd");
    if (lstat(tool.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
        Fail(
            "%s is missing or not an executable file: the update installs it to read the "
            "expanders' serial numbers",
            tool.c_str());
    }
    DIR *d = opendir(fw.c_str());
    if (d == nullptr) {
        Fail("cannot read the folder %s: %s", fw.c_str(), std::strerror(errno));
    }
    std::vector<std::string> models;
    while (dirent *e = readdir(d)) {
        std::string model = e->d_name;
        if (model != "." && model != ".." && lstat(Join(fw, model).c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode)) {
            models.push_back(model);
        }
    }
    closedir(d);
    std::sort(models.begin(), models.end());
    for (const std::string &model : models) {
        for (const char *image : kSasFirmwareImages) {
            std::string path = Join(Join(fw, model), image);
            if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                Fail("%s is missing: every model folder of %s carries %s and %s", path.c_str(),
                     kSasFirmwareDir, kSasFirmwareImages[0], kSasFirmwareImages[1]);
            }
            if (st.st_size == 0 || st.st_size >= kSasImageMax) {
                Fail("%s holds %lld bytes: an image holds 1 to %lld bytes", path.c_str(),
                     static_cast<long long>(st.st_size), static_cast<long long>(kSasImageMax - 1));
            }
        }
    }
    if (models.empty()) {
        std::fprintf(stderr, "%s: warning: %s holds no model folder\n", kProgram, fw.c_str());
    }
}

// A name the manifest cannot carry: the build stops; the check (`problems` given) notes it and
// goes on without the file.
void Refuse(std::vector<NameProblem> *problems, const std::string &name, const std::string &why) {
    if (problems == nullptr) {
        Fail("%s", why.c_str());
    }
    problems->push_back({name, why});
}

// The files below the folder, by relative name, in name order; directories only lead to them.
void CollectNames(const std::string &folder, const std::string &rel, std::vector<std::string> *out,
                  std::vector<NameProblem> *problems) {
    std::string dir = rel.empty() ? folder : Join(folder, rel);
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        Fail("cannot read the folder %s: %s", dir.c_str(), std::strerror(errno));
    }
    std::vector<std::string> names;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.emplace_back(e->d_name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string name = rel.empty() ? n : rel + "/" + n;
        if (rel.empty() && n == CKSUM_MANIFEST_NAME) {
            continue;
        }
        // Fields of a manifest line end at blanks, tabs and line ends.
        if (name.find_first_of(" \t\n\r\v\f") != std::string::npos) {
            Refuse(problems, name,
                   "the name \"" + name +
                       "\" holds a blank or a line end, which a manifest cannot carry");
            continue;
        }
        if (name.size() > kNameMax) {
            Refuse(
                problems, name,
                "the name " + name + " is longer than " + std::to_string(kNameMax) + " characters");
            continue;
        }
        struct stat st;
        if (lstat(Join(folder, name).c_str(), &st) != 0) {
            Fail("cannot examine %s: %s", name.c_str(), std::strerror(errno));
        }
        if (S_ISDIR(st.st_mode)) {
            CollectNames(folder, name, out, problems);
        } else if (S_ISSOCK(st.st_mode)) {
            Refuse(problems, name, name + " is a socket, which a package cannot carry");
        } else {
            out->push_back(name);
        }
    }
}

}  // namespace

std::vector<std::string> ManifestNames(const std::string &folder,
                                       std::vector<NameProblem> *problems) {
    std::vector<std::string> names;
    CollectNames(folder, "", &names, problems);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string &n) {
                                   return n.rfind("." CKSUM_MANIFEST_NAME ".", 0) == 0 ||
                                          n.rfind(std::string(".") + kVersionFile + ".", 0) == 0 ||
                                          n.rfind("." SIGN_MANIFEST_NAME ".", 0) == 0 ||
                                          n.rfind("." SIGN_SIGNATURE_NAME ".", 0) == 0 ||
                                          n == SIGN_MANIFEST_NAME || n == SIGN_SIGNATURE_NAME;
                               }),
                names.end());
    return names;
}

void FileChecksum(const std::string &path, uint32_t *crc, uint64_t *count, unsigned char *blake2b) {
    vxlib::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        Fail("cannot open %s: %s", path.c_str(), std::strerror(errno));
    }
    static unsigned char buf[128 << 10];
    uint32_t c = 0xFFFFFFFFu;
    uint64_t n = 0;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, SIGN_DIGEST_BYTES);
    for (;;) {
        ssize_t r = VXLIBProcRead(fd.Get(), buf, sizeof buf);
        if (r < 0) {
            Fail("cannot read %s: %s", path.c_str(), std::strerror(errno));
        }
        if (r == 0) {
            break;
        }
        c = vexocrc::Update(c, buf, static_cast<size_t>(r));
        if (blake2b != nullptr) {
            crypto_generichash_update(&state, buf, static_cast<unsigned long long>(r));
        }
        n += static_cast<uint64_t>(r);
    }
    *crc = ~c;
    *count = n;
    if (blake2b != nullptr) {
        crypto_generichash_final(&state, blake2b, SIGN_DIGEST_BYTES);
    }
}

namespace {

// A "B2SUMS" line, as b2sum -l 256 writes it.
std::string B2Line(const unsigned char *digest, const std::string &name) {
    char hex[2 * SIGN_DIGEST_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, SIGN_DIGEST_BYTES);
    return std::string(hex) + "  " + name + "\n";
}

// The terminal's echo, off while a password is typed. A signal that ends the program at the
// prompt (an interrupt or quit from the keyboard, a hang-up, a kill) first turns it back on, so
// the shell's terminal is left as it was.
struct termios gTtySaved;
int gTtyFd = -1;

void RestoreTtyAndDie(int sig) {
    if (gTtyFd >= 0) {
        tcsetattr(gTtyFd, TCSAFLUSH, &gTtySaved);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

constexpr int kTtySignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

class EchoOff {
  public:
    explicit EchoOff(int tty) {
        if (tcgetattr(tty, &gTtySaved) != 0) {
            return;
        }
        struct sigaction sa {};
        sa.sa_handler = RestoreTtyAndDie;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < std::size(kTtySignals); ++i) {
            sigaction(kTtySignals[i], &sa, &old_[i]);
        }
        gTtyFd = tty;
        termios quiet = gTtySaved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    ~EchoOff() { Restore(); }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

    void Restore() {
        if (gTtyFd < 0) {
            return;
        }
        tcsetattr(gTtyFd, TCSAFLUSH, &gTtySaved);
        gTtyFd = -1;
        for (size_t i = 0; i < std::size(kTtySignals); ++i) {
            sigaction(kTtySignals[i], &old_[i], nullptr);
        }
    }

  private:
    struct sigaction old_[std::size(kTtySignals)]{};
};

// The password of an encrypted secret key: the first line of `file` (of its first 64 KiB, as of
// every small file here), else typed at the terminal without echo (as minisign asks for it).
std::string ReadPassword(const std::string &file) {
    std::string pw;
    if (!file.empty()) {
        vxlib::Fd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            Fail("cannot open the password file %s: %s", file.c_str(), std::strerror(errno));
        }
        vxlib::FirstLine(fd.Get(), &pw, kSmallFileMax);
        if (!pw.empty() && pw.back() == '\r') {
            pw.pop_back();
        }
        return pw;
    }
    vxlib::Fd tty(open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
    if (!tty) {
        Fail("the secret key has a password: give --password-file, or run on a terminal");
    }
    EchoOff quiet(tty.Get());
    static const char kPrompt[] = "Password: ";
    VXLIBProcWrite(tty.Get(), kPrompt, sizeof kPrompt - 1);
    char ch;
    ssize_t n;
    // One byte at a time up to the line's end: a read for more would wait for the next line.
    while ((n = read(tty.Get(), &ch, 1)) == 1 || (n < 0 && errno == EINTR)) {
        if (n == 1 && ch == '\n') {
            break;
        }
        if (n == 1) {
            pw.push_back(ch);
        }
    }
    quiet.Restore();
    VXLIBProcWrite(tty.Get(), "\n", 1);
    return pw;
}

}  // namespace

std::string ReadSmallFile(const std::string &path, const char *what) {
    vxlib::Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        Fail("cannot open the %s %s: %s", what, path.c_str(), std::strerror(errno));
    }
    std::string text;
    vxlib::ReadAll(fd.Get(), &text, kSmallFileMax);  // a longer file: its first 64 KiB
    return text;
}

namespace {

// The secret key, opened before anything in the folder is written.
void LoadSecretKey(const Settings &s, SignSecretKey *sk) {
    std::string text = ReadSmallFile(s.secretKeyFile, "secret key");
    int r = SignSecretKeyParse(text.data(), text.size(), nullptr, sk);
    if (r == SIGN_NEED_PASSWORD) {
        std::string pw = ReadPassword(s.passwordFile);
        r = SignSecretKeyParse(text.data(), text.size(), pw.c_str(), sk);
        sodium_memzero(pw.data(), pw.size());
    }
    sodium_memzero(text.data(), text.size());
    if (r == SIGN_BAD_PASSWORD) {
        Fail("wrong password for the secret key %s", s.secretKeyFile.c_str());
    }
    if (r != SIGN_OK) {
        Fail("%s is not a minisign secret key", s.secretKeyFile.c_str());
    }
}

}  // namespace

int VerifyPackage(const Settings &s) {
    std::string text = ReadSmallFile(s.verifyKeyFile, "public key");
    SignPublicKey key;
    if (SignPublicKeyParse(text.data(), text.size(), &key) != SIGN_OK) {
        Fail("%s is not a minisign public key", s.verifyKeyFile.c_str());
    }
    static SignPackageResult res;
    SignVerdict v = SignPackageCheckWithKey(s.folder.c_str(), &key, 0, &res);
    if (v != SIGN_PACKAGE_OK) {
        std::fprintf(stderr, "%s: %s: %s%s%s%s%s\n", kProgram, s.folder.c_str(), SignVerdictText(v),
                     res.file[0] != '\0' ? ": " : "", res.file, res.detail[0] != '\0' ? ", " : "",
                     res.detail);
        return 1;
    }
    std::printf("%s: %s: signature verified with key %s, trusted comment: %s\n", kProgram,
                s.folder.c_str(), res.keyId, res.trustedComment);
    return 0;
}

namespace {

struct Sums {
    long long sizes = 0, offsets = 0, samples = 0;
};

// The checksum manifest's line of `name`; with `b2sums` also its "B2SUMS" line, appended.
std::string EntryLine(const std::string &folder, const std::string &name, Sums *sums,
                      std::string *b2sums) {
    std::string path = Join(folder, name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        Fail("cannot examine %s: %s", path.c_str(), std::strerror(errno));
    }
    uint32_t crc = 0;
    uint64_t count = 0;
    unsigned char digest[SIGN_DIGEST_BYTES];
    if (b2sums != nullptr && !S_ISREG(st.st_mode)) {
        Fail("%s is not a regular file: a signed package carries regular files only", name.c_str());
    }
    if (S_ISREG(st.st_mode)) {
        FileChecksum(path, &crc, &count, b2sums != nullptr ? digest : nullptr);
        if (b2sums != nullptr) {
            *b2sums += B2Line(digest, name);
        }
    } else if (S_ISLNK(st.st_mode)) {
        count = static_cast<uint64_t>(st.st_size);
    }
    long offset = -1, sample = 0, size = 0;
    int r = CksumSample(path.c_str(), &offset, &sample, &size);
    if (r != 0) {
        Fail("cannot sample %s (error 0x%04X)", path.c_str(), r);
    }
    if (static_cast<uint64_t>(size) != count) {
        Fail("%s changed while it was read", path.c_str());
    }
    char line[512];
    std::snprintf(line, sizeof line, "%u %llu %s %ld %ld\n", crc,
                  static_cast<unsigned long long>(count), name.c_str(), offset + size, sample);
    sums->sizes += size;
    sums->offsets += offset + size;
    sums->samples += sample;
    return line;
}

std::string Lower(std::string s) {
    for (char &c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// The updater takes a file's lines from the manifest by searching for its name in any case, so
// a top-level name found inside another file's line drags that line along.
void WarnOverlaps(const std::vector<std::string> &names, const std::vector<std::string> &lines) {
    for (const std::string &n : names) {
        if (n.find('/') != std::string::npos) {
            continue;
        }
        std::string needle = Lower(n);
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] != n && Lower(lines[i]).find(needle) != std::string::npos) {
                std::fprintf(stderr,
                             "%s: warning: the line of %s also holds the name %s; the updater "
                             "will take both lines for %s\n",
                             kProgram, names[i].c_str(), n.c_str(), n.c_str());
            }
        }
    }
}

// A package carries the boot files unless it says it updates none or is a partial one.
void CheckBootFiles(const Settings &s) {
    if (s.partial || Exists(Join(s.folder, "noflashupdate"))) {
        return;
    }
    for (const char *f : kBootFiles) {
        if (!Exists(Join(s.folder, f))) {
            Fail(
                "%s is missing: a package carries zImage, rd.gz and grub_cksum.vexo "
                "(use --partial for one that does not)",
                Join(s.folder, f).c_str());
        }
    }
}

// The files the manifests list, in name order: every file below the folder, VERSION among them
// (written next), but the manifests themselves and what a write of them may have left.
std::vector<std::string> ListedNames(const Settings &s, bool sign) {
    std::vector<std::string> names = ManifestNames(s.folder, nullptr);
    if (sign) {
        for (const std::string &n : names) {
            if (!SignManifestNameValid(n.c_str())) {
                Fail("the name \"%s\" cannot be listed in %s", n.c_str(), SIGN_MANIFEST_NAME);
            }
        }
    }
    if (std::find(names.begin(), names.end(), kVersionFile) == names.end()) {
        names.insert(std::upper_bound(names.begin(), names.end(), kVersionFile), kVersionFile);
    }
    return names;
}

// Writes "checksum.vexo" for `names` and returns its text; with `b2sums`, also gathers the
// "B2SUMS" lines of the same files.
std::string WriteManifest(const Settings &s, const std::vector<std::string> &names,
                          std::string *b2sums) {
    Sums sums;
    std::vector<std::string> lines;
    std::string manifest;
    for (const std::string &n : names) {
        lines.push_back(EntryLine(s.folder, n, &sums, b2sums));
        manifest += lines.back();
    }
    char summary[128];
    std::snprintf(summary, sizeof summary, "# Vexocksum %lld %lld %lld\n", sums.sizes, sums.offsets,
                  sums.samples);
    manifest += summary;
    WarnOverlaps(names, lines);
    WriteAtomically(s.folder, CKSUM_MANIFEST_NAME, manifest);
    std::printf("%s: %zu files in %s/%s, %s written\n", kProgram, names.size(), s.folder.c_str(),
                CKSUM_MANIFEST_NAME, kVersionFile);
    return manifest;
}

// A signature left from an earlier build no longer matches: it goes, so that the package is
// plainly unsigned rather than badly signed.
void RemoveStaleSignature(const Settings &s) {
    for (const char *stale : {SIGN_SIGNATURE_NAME, SIGN_MANIFEST_NAME}) {
        if (unlink(Join(s.folder, stale).c_str()) == 0) {
            std::fprintf(stderr, "%s: removed the stale %s\n", kProgram, stale);
        }
    }
}

// Writes "B2SUMS" (the lines of `b2sums` with the one of checksum.vexo, whose text is
// `manifest`) and its signature with `sk`, which is wiped.
void WriteSignature(const Settings &s, const std::string &manifest, std::string b2sums,
                    SignSecretKey *sk) {
    // The manifest covers checksum.vexo too, in name order with the rest.
    unsigned char digest[SIGN_DIGEST_BYTES];
    crypto_generichash(digest, sizeof digest,
                       reinterpret_cast<const unsigned char *>(manifest.data()), manifest.size(),
                       nullptr, 0);
    std::string cksumLine = B2Line(digest, CKSUM_MANIFEST_NAME);
    size_t at = 0;
    while (at < b2sums.size() && b2sums.compare(at + 2 * SIGN_DIGEST_BYTES + 2, std::string::npos,
                                                CKSUM_MANIFEST_NAME) < 0) {
        at = b2sums.find('\n', at) + 1;
    }
    b2sums.insert(at, cksumLine);
    char comment[512];
    if (SignPackageComment(s.folder.c_str(), comment, sizeof comment) != 0) {
        Fail("cannot read the package's unique id, version and build back from %s", kVersionFile);
    }
    char untrusted[256];
    SignKeyIdText(sk->id, untrusted);
    std::string untrustedText = std::string("signature from secret key ") + untrusted;
    static char sig[SIGN_COMMENT_MAX + 2048];
    int r = SignCreate(sk, b2sums.data(), b2sums.size(), s.legacySignature ? 1 : 0,
                       untrustedText.c_str(), comment, sig, sizeof sig);
    sodium_memzero(sk, sizeof *sk);
    if (r != SIGN_OK) {
        Fail("cannot sign %s (%d)", SIGN_MANIFEST_NAME, r);
    }
    // The signature goes last: a package is never left with a signature of an older manifest.
    unlink(Join(s.folder, SIGN_SIGNATURE_NAME).c_str());
    WriteAtomically(s.folder, SIGN_MANIFEST_NAME, b2sums);
    WriteAtomically(s.folder, SIGN_SIGNATURE_NAME, sig);
    std::printf("%s: %s and %s written, key %s, trusted comment: %s\n", kProgram,
                SIGN_MANIFEST_NAME, SIGN_SIGNATURE_NAME, untrusted, comment);
}

}  // namespace

int BuildPackage(const Settings &s) {
    const bool sign = !s.secretKeyFile.empty();
    SignSecretKey sk{};
    if (sign) {
        LoadSecretKey(s, &sk);
    }
    // Everything is checked before anything is written.
    CheckBootFiles(s);
    CheckSasFirmwareFolder(s.folder);
    std::string version = VersionText(s);
    std::vector<std::string> names = ListedNames(s, sign);
    // The manifest covers VERSION like every other file.
    WriteAtomically(s.folder, kVersionFile, version);
    std::string b2sums;
    std::string manifest = WriteManifest(s, names, sign ? &b2sums : nullptr);
    if (!sign) {
        RemoveStaleSignature(s);
        return 0;
    }
    WriteSignature(s, manifest, std::move(b2sums), &sk);
    return 0;
}

}  // namespace package_build
