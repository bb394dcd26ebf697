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
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/proc.h"
#include "enclosure/enclosure_fw.h"
#include "enclosure/ses.h"
#include "lib/cksum/cksum.h"
#include "lib/cksum/crc32.h"

namespace {

// Turns a folder into an update package, or checks one that is already signed. The options become
// one settings record that the later steps read, and a verify run leaves main early without
// writing anything. A build run loads the secret key and checks the folder, then writes VERSION,
// reads each listed file once for its CRC-32 and digest, and writes the checksum manifest. When
// signing, the strong manifest and its signature follow. This order matters because each later
// file covers the bytes of the earlier ones. Nearly every error ends the process through one
// function, so callers carry no error codes.
constexpr const char *kProgram = "vexo_package_build";
constexpr const char *kXz = "/usr/bin/xz";
// The limit applies to the whole name relative to the folder, slashes included, not to one path
// component. EntryLine's 512-byte line buffer relies on it: 255 characters plus four numbers of at
// most 20 characters and their separators stay well below 512.
constexpr size_t kNameMax = 255;
constexpr const char *kBootFiles[] = {"zImage", "rd.gz", "grub_cksum.vexo"};
constexpr const char *kVersionFile = "VERSION";
constexpr const char *kSasFirmwareDir = "vexo_sas_exp_fw";
constexpr const char *kSasFirmwareImages[] = {ENC_FW_IMAGE_NAME, ENC_CONFIG_IMAGE_NAME};
// The bound is exclusive: CheckSasFirmwareFolder refuses a size equal to it, which is why its
// message prints this value minus one as the largest allowed.
constexpr long long kSasImageMax = SES_IMAGE_SIZE_MAX;

// Ends the process with status 1, so code after a call may rely on the tested condition. The
// format attribute lets the compiler check the arguments against the text. Callers pass
// strerror(errno) as an argument, so it is evaluated before anything in here can change errno.
[[noreturn]] void Fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void Fail(const char *fmt, ...) {
    std::fprintf(stderr, "%s: ", kProgram);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::exit(1);
}

void Usage(FILE *out) {
    std::fprintf(out,
                 "usage: %s [options] FOLDER\n"
                 "Writes VERSION and checksum.vexo into FOLDER, a folder of release files.\n"
                 "  --unique ID              model and platform identifier (required)\n"
                 "  --major N                major version (required)\n"
                 "  --minor N                minor version (required)\n"
                 "  --build N                build number (required)\n"
                 "  --product-version TEXT   marketing version, e.g. 7.2.0\n"
                 "  --build-phase TEXT       build phase (default 0)\n"
                 "  --extract-size KIB       instead of hda1.tgz's uncompressed size\n"
                 "  --package-size KIB       instead of the size of the folder packages\n"
                 "  --indexdb-size KIB       instead of indexdb.txz's uncompressed size\n"
                 "  --hdpack-size KIB        instead of vexohdpack_img.txz's uncompressed size\n"
                 "  --set KEY=VALUE          a further VERSION key (repeatable)\n"
                 "  --partial                do not require the boot files\n"
                 "A folder vexo_sas_exp_fw, when present, must hold sg_vpd and, per expander\n"
                 "model, a folder with sas3xfw.fw and unit.bin (each below 8 MiB).\n",
                 kProgram);
}

struct Settings {
    std::string folder;
    std::string unique, major, minor, build, productVersion, buildPhase = "0";
    std::string extractSize, packageSize, indexdbSize, hdpackSize;
    std::vector<std::pair<std::string, std::string>> extra;
    bool partial = false;
};

// Refuses the empty string, signs and blanks, so "12" passes while "-1", "+1" and "" do not. The
// plain range comparison keeps the result independent of the locale.
bool AllDigits(const std::string &s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A VERSION value is written between double quotes on one line.
void CheckValue(const char *what, const std::string &v, size_t max, bool digits) {
    // The length is counted in bytes, so a UTF-8 character outside ASCII uses up more than one of
    // the maximum.
    if (v.size() > max) {
        Fail("%s \"%s\" is longer than %zu characters", what, v.c_str(), max);
    }
    if (digits && !AllDigits(v)) {
        Fail("%s \"%s\" is not a decimal number", what, v.c_str());
    }
    // VersionText writes values without escaping, so a double quote would end the value early and
    // a line end would start a new line of the record. The bytes are read as unsigned so that
    // UTF-8 bytes from 0x80 up pass; as negative chars they would count as below 0x20.
    for (unsigned char c : v) {
        if (c < 0x20 || c == 0x7f || c == '"') {
            Fail("%s \"%s\" holds a control character or a double quote", what, v.c_str());
        }
    }
}

Settings ParseArgs(int argc, char **argv) {
    enum {
        kUnique = 1000,
        kMajor,
        kMinor,
        kBuild,
        kProduct,
        kPhase,
        kExtract,
        kPackage,
        kIndexdb,
        kHdpack,
        kSet,
        kPartial,
        kHelp
    };
    static const option kLong[] = {
        {"unique", required_argument, nullptr, kUnique},
        {"major", required_argument, nullptr, kMajor},
        {"minor", required_argument, nullptr, kMinor},
        {"build", required_argument, nullptr, kBuild},
        {"product-version", required_argument, nullptr, kProduct},
        {"build-phase", required_argument, nullptr, kPhase},
        {"extract-size", required_argument, nullptr, kExtract},
        {"package-size", required_argument, nullptr, kPackage},
        {"indexdb-size", required_argument, nullptr, kIndexdb},
        {"hdpack-size", required_argument, nullptr, kHdpack},
        {"set", required_argument, nullptr, kSet},
        {"partial", no_argument, nullptr, kPartial},
        {"help", no_argument, nullptr, kHelp},
        {nullptr, 0, nullptr, 0},
    };
    Settings s;
    int c;
    while ((c = getopt_long(argc, argv, "h", kLong, nullptr)) != -1) {
        std::string arg = optarg != nullptr ? optarg : "";
        switch (c) {
            case kUnique:
                s.unique = arg;
                break;
            case kMajor:
                s.major = arg;
                break;
            case kMinor:
                s.minor = arg;
                break;
            case kBuild:
                s.build = arg;
                break;
            case kProduct:
                s.productVersion = arg;
                break;
            case kPhase:
                s.buildPhase = arg;
                break;
            case kExtract:
                s.extractSize = arg;
                break;
            case kPackage:
                s.packageSize = arg;
                break;
            case kIndexdb:
                s.indexdbSize = arg;
                break;
            case kHdpack:
                s.hdpackSize = arg;
                break;
            case kSet: {
                size_t eq = arg.find('=');
                if (eq == std::string::npos || eq == 0) {
                    Fail("--set needs KEY=VALUE, not \"%s\"", arg.c_str());
                }
                std::string key = arg.substr(0, eq);
                for (unsigned char k : key) {
                    if (!(std::isalnum(k) || k == '_')) {
                        Fail("key \"%s\" may hold only letters, digits and underscores",
                             key.c_str());
                    }
                }
                s.extra.emplace_back(key, arg.substr(eq + 1));
                break;
            }
            case kPartial:
                s.partial = true;
                break;
            case 'h':
            case kHelp:
                Usage(stdout);
                std::exit(0);
            default:
                Usage(stderr);
                std::exit(1);
        }
    }
    if (optind + 1 != argc) {
        Usage(stderr);
        Fail("exactly one FOLDER is needed");
    }
    s.folder = argv[optind];
    if (s.unique.empty() || s.major.empty() || s.minor.empty() || s.build.empty()) {
        Fail("--unique, --major, --minor and --build are required");
    }
    // The widths the updater reads these keys with.
    CheckValue("unique", s.unique, 128, false);
    CheckValue("major version", s.major, 4, true);
    CheckValue("minor version", s.minor, 4, true);
    CheckValue("build number", s.build, 8, true);
    CheckValue("product version", s.productVersion, 32, false);
    CheckValue("build phase", s.buildPhase, 16, false);
    for (const std::string *v : {&s.extractSize, &s.packageSize, &s.indexdbSize, &s.hdpackSize}) {
        if (!v->empty()) {
            CheckValue("size", *v, 18, true);
        }
    }
    for (const auto &kv : s.extra) {
        CheckValue(kv.first.c_str(), kv.second, 1023, false);
    }
    return s;
}

std::string Join(const std::string &dir, const std::string &name) {
    return dir + "/" + name;
}

// Uses lstat, so a symbolic link counts as existing even when its target does not. Any failure,
// not just a missing file, counts as absent.
bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Rounds up: 0 bytes give 0, 1 byte gives 1, 1024 give 1 and 1025 give 2.
uint64_t KiB(uint64_t bytes) {
    return (bytes + 1023) / 1024;
}

// The uncompressed size of an xz file, from its index, through xz itself.
uint64_t XzUncompressedSize(const std::string &path) {
    // The arguments are passed one by one up to the null pointer, whose cast matters because a
    // variadic call would not turn a plain 0 into a pointer by itself.
    FILE *fp =
        VXLIBPopenl(kXz, "r", "--robot", "--list", path.c_str(), static_cast<char *>(nullptr));
    if (fp == nullptr) {
        Fail("cannot run %s", kXz);
    }
    char line[1024];
    // Stays negative until a totals line has been parsed, so a run that prints none is told apart
    // from an archive whose uncompressed size is 0.
    long long total = -1;
    while (VXLIBProcFgets(line, sizeof line, fp) != nullptr) {
        // totals <streams> <blocks> <compressed> <uncompressed> ...
        if (std::strncmp(line, "totals\t", 7) == 0) {
            const char *p = line;
            // Each round moves just past the next tab. For "totals", 1, 2, 500, 9000 separated by
            // tabs, the four rounds stop at 1, 2, 500 and 9000, the last being the uncompressed
            // size. A line with too few tabs leaves p null and total untouched.
            for (int field = 0; field < 4 && p != nullptr; ++field) {
                p = std::strchr(p, '\t');
                p = p != nullptr ? p + 1 : nullptr;
            }
            if (p != nullptr) {
                total = std::strtoll(p, nullptr, 10);
            }
        }
    }
    // Both tests are needed: the exit status tells whether xz accepted the file, and the negative
    // total tells that no usable totals line came. An archive in another format, such as a gzip
    // file under the name hda1.tgz, ends here, and its size has to be given by option.
    if (VXLIBPclose(fp) != 0 || total < 0) {
        Fail("%s is not an xz archive (give its size with an option instead)", path.c_str());
    }
    return static_cast<uint64_t>(total);
}

// The space the files below `dir` take, each file's size rounded up to KiB.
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
        // Rounding is done per file before adding, so files of 1 and 1025 bytes count 1 + 2 = 3
        // KiB, not the 2 KiB of their sum. A folder adds only its contents. A symbolic link counts
        // with its own size and is not followed, so a link to a parent cannot cause endless
        // recursion.
        total += S_ISDIR(st.st_mode) ? TreeKiB(path) : KiB(static_cast<uint64_t>(st.st_size));
    }
    closedir(d);
    return total;
}

// A size from the command line wins and the file is then not looked at, which also makes it the
// way past an archive that xz cannot list. Without one, an absent file gives "0", and `archive`
// chooses between asking xz and adding up a folder.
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

// Writes `text` to `folder`/`name` through a temporary file and a rename.
void WriteAtomically(const std::string &folder, const char *name, const std::string &text) {
    // The temporary file lies in the target folder itself because rename only replaces a file
    // atomically within one file system. Its leading dot and the name form the prefix by which
    // main leaves out remains of an interrupted run.
    std::string tmp = Join(folder, std::string(".") + name + ".XXXXXX");
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        Fail("cannot create a file in %s: %s", folder.c_str(), std::strerror(errno));
    }
    // mkstemp creates the file readable by its owner only, hence the change to 0644. The fsync
    // before the rename keeps the new name from pointing at contents that have not reached the
    // disk.
    bool ok = VXLIBProcWrite(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    // close stands first so that it runs even after a failed write, and its own failure counts as
    // well.
    ok = close(fd) == 0 && ok;
    std::string path = Join(folder, name);
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        // The error number is saved first, because unlink may overwrite it before the message is
        // built.
        int err = errno;
        unlink(tmp.c_str());
        Fail("cannot write %s: %s", path.c_str(), std::strerror(err));
    }
}

// Builds the whole record in memory and writes nothing, so a bad archive or an unreadable folder
// stops the build while the old VERSION is still in place. The key order is fixed, which gives the
// same text for the same input.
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
        // A --set key that is already in the list replaces its value in place instead of adding a
        // second line. So a key appears once in the record, and of two --set options with the same
        // key the last one counts.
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
    // The folder is optional, so its absence ends the check without a message. Once it exists,
    // everything below is required.
    if (lstat(fw.c_str(), &st) != 0) {
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        Fail("%s is not a folder", fw.c_str());
    }
    std::string tool = Join(fw, "sg_vpd");
    // Any one of the three execute bits is enough. A symbolic link fails the regular file test,
    // since lstat describes the link itself.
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
        // Only folders count as models, so sg_vpd and other loose files are passed over here. The
        // sort below makes the first reported error the same on each run, whatever order readdir
        // returns.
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
    // This is a warning rather than an error: a folder that holds only the tool still builds.
    if (models.empty()) {
        std::fprintf(stderr, "%s: warning: %s holds no model folder\n", kProgram, fw.c_str());
    }
}

// The files below the folder, by relative name, in name order; directories only lead to them.
void CollectNames(const std::string &folder, const std::string &rel,
                  std::vector<std::string> *out) {
    // `rel` is empty only for the top folder. Below it the path is put together from both parts,
    // while the names collected stay relative to the top.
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
    // The folder is read completely and closed before any recursion, so the number of open
    // descriptors does not grow with the depth of the tree.
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string name = rel.empty() ? n : rel + "/" + n;
        // The manifest cannot hold its own checksum, so it is left out, but only at the top: a
        // file of the same name in a subfolder is listed like any other.
        if (rel.empty() && n == CKSUM_MANIFEST_NAME) {
            continue;
        }
        // Fields of a manifest line end at blanks, tabs and line ends.
        if (name.find_first_of(" \t\n\r\v\f") != std::string::npos) {
            Fail("the name \"%s\" holds a blank or a line end, which a manifest cannot carry",
                 name.c_str());
        }
        if (name.size() > kNameMax) {
            Fail("the name %s is longer than %zu characters", name.c_str(), kNameMax);
        }
        struct stat st;
        if (lstat(Join(folder, name).c_str(), &st) != 0) {
            Fail("cannot examine %s: %s", name.c_str(), std::strerror(errno));
        }
        // Names are appended in the order of the walk, so the contents of a folder stand where the
        // folder itself sorts. An empty folder leaves no entry at all.
        if (S_ISDIR(st.st_mode)) {
            CollectNames(folder, name, out);
        } else if (S_ISSOCK(st.st_mode)) {
            Fail("%s is a socket, which a package cannot carry", name.c_str());
        } else {
            out->push_back(name);
        }
    }
}

// CRC-32 and byte count of a regular file, read as the checksum tool reads it.
void FileChecksum(const std::string &path, uint32_t *crc, uint64_t *count) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        Fail("cannot open %s: %s", path.c_str(), std::strerror(errno));
    }
    static unsigned char buf[128 << 10];
    uint32_t c = 0xFFFFFFFFu;
    uint64_t n = 0;
    for (;;) {
        ssize_t r = VXLIBProcRead(fd, buf, sizeof buf);
        if (r < 0) {
            Fail("cannot read %s: %s", path.c_str(), std::strerror(errno));
        }
        if (r == 0) {
            break;
        }
        c = vexocrc::Update(c, buf, static_cast<size_t>(r));
        n += static_cast<uint64_t>(r);
    }
    close(fd);
    *crc = ~c;
    *count = n;
}

// Running totals of the last three kinds of value in the entry lines; main prints them as the
// summary line of the manifest.
struct Sums {
    long long sizes = 0, offsets = 0, samples = 0;
};

std::string EntryLine(const std::string &folder, const std::string &name, Sums *sums) {
    std::string path = Join(folder, name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        Fail("cannot examine %s: %s", path.c_str(), std::strerror(errno));
    }
    uint32_t crc = 0;
    uint64_t count = 0;
    if (S_ISREG(st.st_mode)) {
        FileChecksum(path, &crc, &count);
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
        // The cast to unsigned char is required, because tolower is undefined for negative values
        // other than EOF, which plain chars of non-ASCII names can be.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// The updater takes a file's lines from the manifest by searching for its name in any case, so
// a top-level name found inside another file's line drags that line along.
void WarnOverlaps(const std::vector<std::string> &names, const std::vector<std::string> &lines) {
    for (const std::string &n : names) {
        // Only top-level names are searched for, but they are searched in the lines of all files.
        // With "rd.gz" at the top, the line of "old/RD.GZ" gives a warning.
        if (n.find('/') != std::string::npos) {
            continue;
        }
        std::string needle = Lower(n);
        for (size_t i = 0; i < names.size(); ++i) {
            // `lines` must run parallel to `names`. The whole line is searched, not just its name
            // field, so a file named "12" also matches a checksum or size that contains these
            // digits.
            if (names[i] != n && Lower(lines[i]).find(needle) != std::string::npos) {
                std::fprintf(stderr,
                             "%s: warning: the line of %s also holds the name %s; the updater "
                             "will take both lines for %s\n",
                             kProgram, names[i].c_str(), n.c_str(), n.c_str());
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    Settings s = ParseArgs(argc, argv);
    struct stat st;
    if (stat(s.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Fail("%s is not a folder", s.folder.c_str());
    }
    if (!s.partial && !Exists(Join(s.folder, "noflashupdate"))) {
        for (const char *f : kBootFiles) {
            if (!Exists(Join(s.folder, f))) {
                Fail(
                    "%s is missing: a package carries zImage, rd.gz and grub_cksum.vexo "
                    "(use --partial for one that does not)",
                    Join(s.folder, f).c_str());
            }
        }
    }

    // Everything is checked before anything is written.
    CheckSasFirmwareFolder(s.folder);
    std::string version = VersionText(s);
    std::vector<std::string> names;
    CollectNames(s.folder, "", &names);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string &n) {
                                   return n.rfind("." CKSUM_MANIFEST_NAME ".", 0) == 0 ||
                                          n.rfind(std::string(".") + kVersionFile + ".", 0) == 0;
                               }),
                names.end());
    if (std::find(names.begin(), names.end(), kVersionFile) == names.end()) {
        names.insert(std::upper_bound(names.begin(), names.end(), kVersionFile), kVersionFile);
    }
    // The manifest covers VERSION like every other file.
    WriteAtomically(s.folder, kVersionFile, version);

    Sums sums;
    std::vector<std::string> lines;
    std::string manifest;
    for (const std::string &n : names) {
        lines.push_back(EntryLine(s.folder, n, &sums));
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
    return 0;
}
