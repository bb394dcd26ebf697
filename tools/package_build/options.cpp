// The command line of vexo_package_build: one table of options, from which both the parsing and
// --help are derived, and the checks of the values against what the updater reads.
#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "tools/package_build/package_build.h"

namespace package_build {

void Fail(const char *fmt, ...) {
    std::fprintf(stderr, "%s: ", kProgram);
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    // The message ends here: callers pass their text without a newline.
    std::fputc('\n', stderr);
    std::exit(1);
}

std::string Join(const std::string &dir, const std::string &name) {
    return dir + "/" + name;
}

namespace {

// Splits at the first "=", so a value may hold more of them: "A=b=c" gives the key "A" and the
// value "b=c". "A=" is taken with an empty value, "=b" is refused. The value itself is checked
// later, in CheckBuildSettings, and a repeated key is kept as a further pair.
void AddKey(Settings &s, const std::string &arg) {
    size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) {
        Fail("--set needs KEY=VALUE, not \"%s\"", arg.c_str());
    }
    std::string key = arg.substr(0, eq);
    // unsigned char, because isalnum is undefined for negative values, which bytes above 0x7f are
    // where char is signed.
    for (unsigned char k : key) {
        if (!(std::isalnum(k) || k == '_')) {
            Fail("key \"%s\" may hold only letters, digits and underscores", key.c_str());
        }
    }
    s.extra.emplace_back(key, arg.substr(eq + 1));
}

void AddProfile(Settings &s, const std::string &arg) {
    s.profiles.push_back(arg);
}

// Declared ahead because the table below names Help, Help calls Usage, and Usage reads the table.
void Usage(FILE *out);

// The parameters are there only to fit Handler. Help that was asked for goes to standard output
// with status 0; a usage error prints the same text to standard error and ends with 1.
void Help(Settings &, const std::string &) {
    Usage(stdout);
    std::exit(0);
}

// What an option sets: a text or a flag of the settings, or it has a handler of its own.
using Handler = void (*)(Settings &, const std::string &);
using Target = std::variant<std::string Settings::*, bool Settings::*, Handler>;

// An option: its name, the name of its argument in --help (none: it takes no argument), what
// it sets, and its help text.
struct Option {
    // Without the leading dashes: getopt_long matches it so, and Usage puts them in front.
    const char *name;
    const char *argument;
    // The kind of pointer held here decides in Apply what happens. A bool target goes with a null
    // argument, since Apply would drop the text given to a flag.
    Target target;
    const char *help;
};

// The order of the rows is their order in --help, and a row's index becomes its getopt_long value.
// A new option whose target is a member of Settings therefore needs only its row here, plus a
// check in CheckBuildSettings if its value has limits.
const Option kOptions[] = {
    {"unique", "ID", &Settings::unique, "model and platform identifier (required)"},
    {"major", "N", &Settings::major, "major version (required)"},
    {"minor", "N", &Settings::minor, "minor version (required)"},
    {"build", "N", &Settings::build, "build number (required)"},
    {"product-version", "TEXT", &Settings::productVersion, "marketing version, e.g. 7.2.0"},
    {"build-phase", "TEXT", &Settings::buildPhase, "build phase (default 0)"},
    {"extract-size", "KIB", &Settings::extractSize, "instead of hda1.tgz's uncompressed size"},
    {"package-size", "KIB", &Settings::packageSize, "instead of the size of the folder packages"},
    {"indexdb-size", "KIB", &Settings::indexdbSize, "instead of indexdb.txz's uncompressed size"},
    {"hdpack-size", "KIB", &Settings::hdpackSize,
     "instead of vexohdpack_img.txz's uncompressed size"},
    {"set", "KEY=VALUE", AddKey, "a further VERSION key (repeatable)"},
    {"partial", nullptr, &Settings::partial, "do not require the boot files"},
    {"sign", "SECRET_KEY_FILE", &Settings::secretKeyFile,
     "also write B2SUMS and its minisign signature"},
    {"password-file", "FILE", &Settings::passwordFile,
     "the secret key's password (else the terminal)"},
    {"legacy-signature", nullptr, &Settings::legacySignature,
     "sign B2SUMS itself, not its BLAKE2b-512 hash"},
    {"verify", "PUBLIC_KEY_FILE", &Settings::verifyKeyFile,
     "check a signed package instead (see below)"},
    {"check", nullptr, &Settings::check, "lint the package instead (see below)"},
    {"profile", "NAME|DIR", AddProfile, "with --check: a unit profile (repeatable)"},
    {"help", nullptr, Help, "this text"},
};

// Option values of getopt_long: the row's index from here on.
constexpr int kFirstValue = 1000;

void Usage(FILE *out) {
    std::fprintf(out,
                 "usage: %s [options] FOLDER\n"
                 "Writes VERSION and checksum.vexo into FOLDER, a folder of release files.\n",
                 kProgram);
    auto left = [](const Option &o) {
        return std::string("--") + o.name +
               (o.argument != nullptr ? std::string(" ") + o.argument : "");
    };
    // A first pass finds the widest left column so that the help texts line up. The widest is
    // "--verify PUBLIC_KEY_FILE" with 24 characters, so "--set KEY=VALUE" with its 15 is padded by
    // 9.
    int width = 0;
    for (const Option &o : kOptions) {
        width = std::max(width, static_cast<int>(left(o).size()));
    }
    for (const Option &o : kOptions) {
        std::fprintf(out, "  %-*s  %s\n", width, left(o).c_str(), o.help);
    }
    std::fprintf(out,
                 "usage: %s --verify PUBLIC_KEY_FILE FOLDER\n"
                 "Checks a signed package: signature, trusted comment and every file.\n"
                 "A folder vexo_sas_exp_fw, when present, must hold sg_vpd and, per expander\n"
                 "model, a folder with sas3xfw.fw and unit.bin (each below 8 MiB).\n"
                 "usage: %s --check [--profile NAME|DIR]... [--verify PUBLIC_KEY_FILE] FOLDER\n"
                 "Checks a package offline as the updater would: VERSION, checksum.vexo and\n"
                 "the boot files, sizes against each unit profile (default: every profile of\n"
                 "the sandbox), the strings dictionaries, the expander firmware, the release\n"
                 "ladder and, when it is signed, the signature (with --verify, against that\n"
                 "key). One line per finding, FILE[:LINE]: what is wrong; exit 0 when clean.\n",
                 kProgram, kProgram);
}

// Carries out one row. `arg` is null for an option without an argument and then counts as an empty
// text.
void Apply(const Option &o, const char *arg, Settings &s) {
    std::string value = arg != nullptr ? arg : "";
    if (auto text = std::get_if<std::string Settings::*>(&o.target)) {
        // get_if gives a pointer to the member pointer, hence the two stars. A text option given
        // twice keeps the last value, whereas the handlers of --set and --profile append.
        s.**text = value;
    } else if (auto flag = std::get_if<bool Settings::*>(&o.target)) {
        s.**flag = true;
    } else {
        std::get<Handler>(o.target)(s, value);
    }
}

// Derives getopt_long's table from kOptions. The names are not copied; they point to the literals
// of the static table.
std::vector<option> LongOptions() {
    std::vector<option> longs;
    for (const Option &o : kOptions) {
        // The first row, "unique", gets 1000 and "major" 1001. Starting that high keeps the rows
        // apart from the character codes getopt_long also returns, such as 'h' and '?'.
        int value = kFirstValue + static_cast<int>(&o - kOptions);
        longs.push_back(
            {o.name, o.argument != nullptr ? required_argument : no_argument, nullptr, value});
    }
    // getopt_long finds the end of the table by this row of zeros.
    longs.push_back({nullptr, 0, nullptr, 0});
    return longs;
}

// Stricter than a number parser: an empty text, a sign or a space is refused, and so is a digit
// outside ASCII.
bool AllDigits(const std::string &s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A VERSION value is written between double quotes on one line.
void CheckValue(const char *what, const std::string &v, size_t max, bool digits) {
    if (v.size() > max) {
        Fail("%s \"%s\" is longer than %zu characters", what, v.c_str(), max);
    }
    if (digits && !AllDigits(v)) {
        Fail("%s \"%s\" is not a decimal number", what, v.c_str());
    }
    // A quote would end the value early and a newline would break its line. Bytes from 0x80 up
    // pass, so UTF-8 text is allowed; as signed char they would be negative and fail the first
    // test.
    for (unsigned char c : v) {
        if (c < 0x20 || c == 0x7f || c == '"') {
            Fail("%s \"%s\" holds a control character or a double quote", what, v.c_str());
        }
    }
}

// The options of a build, against the widths the updater reads these keys with.
void CheckBuildSettings(const Settings &s) {
    if (s.secretKeyFile.empty() && (!s.passwordFile.empty() || s.legacySignature)) {
        Fail("--password-file and --legacy-signature belong with --sign");
    }
    if (s.unique.empty() || s.major.empty() || s.minor.empty() || s.build.empty()) {
        Fail("--unique, --major, --minor and --build are required");
    }
    CheckValue("unique", s.unique, 128, false);
    // The limit counts characters, not the value: "9999" passes, "10000" is refused, and so is
    // "00001".
    CheckValue("major version", s.major, 4, true);
    CheckValue("minor version", s.minor, 4, true);
    CheckValue("build number", s.build, 8, true);
    CheckValue("product version", s.productVersion, 32, false);
    CheckValue("build phase", s.buildPhase, 16, false);
    for (const std::string *v : {&s.extractSize, &s.packageSize, &s.indexdbSize, &s.hdpackSize}) {
        // The sizes are optional, and AllDigits refuses an empty text, so those not given are
        // skipped.
        if (!v->empty()) {
            CheckValue("size", *v, 18, true);
        }
    }
    for (const auto &kv : s.extra) {
        CheckValue(kv.first.c_str(), kv.second, 1023, false);
    }
}

}  // namespace

Settings ParseOptions(int argc, char **argv) {
    static const std::vector<option> longs = LongOptions();
    Settings s;
    int c;
    while ((c = getopt_long(argc, argv, "h", longs.data(), nullptr)) != -1) {
        // Wraps to a huge number when c is below 1000, as for 'h'; it is used as an index only
        // after both tests below.
        size_t row = static_cast<size_t>(c - kFirstValue);
        if (c == 'h') {
            Help(s, {});
        } else if (c >= kFirstValue && row < std::size(kOptions)) {
            Apply(kOptions[row], optarg, s);
        } else {
            // getopt_long has already printed what is wrong with the option, so only the usage
            // follows.
            Usage(stderr);
            std::exit(1);
        }
    }
    // optind is the first argument that is no option. With "--check A B" two remain and the run
    // stops, as it does with none.
    if (optind + 1 != argc) {
        Usage(stderr);
        Fail("exactly one FOLDER is needed");
    }
    s.folder = argv[optind];
    if (!s.profiles.empty() && !s.check) {
        Fail("--profile belongs with --check");
    }
    if (s.verifyKeyFile.empty() && !s.check) {  // the offline checks take nothing else
        CheckBuildSettings(s);
    }
    return s;
}

}  // namespace package_build
