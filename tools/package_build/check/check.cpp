// The package check's driver: runs every check over the package, prints the findings, one a
// line ("FILE:LINE: what is wrong", or "FILE: ..." when no line is meant), and answers 0 only
// when there is none.
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/file_key_value_internal.h"
#include "tools/package_build/check/check.h"

namespace package_build {

// Formats into a fixed buffer, so a text longer than 2047 characters is cut there rather than
// overrunning. A `line` of 0 marks a finding about the file as a whole.
void Findings::Add(const std::string &file, int line, const char *fmt, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    all_.push_back({file, line, text});
}

// Counts lines from 1 and stops at the first one that splits into a key equal to `key`, so a
// duplicate further down is not reported. An unopenable file yields 0, just as an absent key does.
int KeyLine(const std::string &path, const char *key) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        vxlib::KeyLine kl;
        if (vxlib::SplitKeyLine(line, &kl) && kl.key == key) {
            return n;
        }
    }
    return 0;
}

int CheckPackage(const Settings &s) {
    std::vector<UnitProfile> units = UnitProfiles(s.profiles);
    Package pkg;
    pkg.folder = s.folder;
    std::vector<NameProblem> problems;
    // Passing `problems` keeps a bad name from ending the run: it is noted there and left out of
    // `pkg.files`.
    pkg.files = ManifestNames(s.folder, &problems);
    Findings f;
    for (const NameProblem &p : problems) {
        // The reason quotes the file name, which may hold a percent sign, so it goes through "%s"
        // and not as the format.
        f.Add(p.name, 0, "%s", p.why.c_str());
    }
    CheckVersion(&pkg, &f);
    CheckManifest(pkg, &f);
    CheckBootFiles(pkg, &f);
    CheckExtractSizes(pkg, &f);
    CheckUnits(pkg, units, &f);
    CheckTexts(pkg, &f);
    CheckExpanderFirmware(pkg, &f);
    CheckLadder(pkg, &f);
    CheckSignature(pkg, s.verifyKeyFile, &f);
    TakeLoggedLines();

    for (const Finding &x : f.All()) {
        if (x.line > 0) {
            std::printf("%s:%d: %s\n", x.file.c_str(), x.line, x.text.c_str());
        } else {
            std::printf("%s: %s\n", x.file.c_str(), x.text.c_str());
        }
    }
    std::string names;
    for (const UnitProfile &u : units) {
        names += (names.empty() ? "" : ", ") + u.name;
    }
    // The verdict goes to stderr, which leaves stdout with the findings alone.
    if (f.All().empty()) {
        std::fprintf(stderr, "%s: %s: clean for %s\n", kProgram, s.folder.c_str(), names.c_str());
        return 0;
    }
    std::fprintf(stderr, "%s: %s: %zu finding%s (units: %s)\n", kProgram, s.folder.c_str(),
                 f.All().size(), f.All().size() == 1 ? "" : "s", names.c_str());
    return 1;
}

}  // namespace package_build
