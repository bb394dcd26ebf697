// checksum.vexo against the files it describes, line by line (the sampling rule of lib/cksum and
// the CRC the checksum tool prints), its coverage of every file, and the boot files that the
// boot image table requires.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/cksum/cksum.h"
#include "tools/package_build/check/check.h"
#include "updater/boot_image/boot_image.h"

namespace package_build {

namespace {

constexpr const char *kManifest = CKSUM_MANIFEST_NAME;

// Any run of blanks or tabs counts as one separator and leading ones vanish, so "12 34   a.txt 40
// 7" gives five fields and a blank line gives none.
std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> out;
    std::istringstream in(line);  // blanks and tabs separate fields
    for (std::string w; in >> w;) {
        out.push_back(w);
    }
    return out;
}

// Guards the std::stol and std::stoll calls of this file, which throw on text that is no number or
// does not fit. A sign, a blank or an empty field is refused here, and the 18 digits allowed for
// the summary stay below the limit of a 64-bit integer.
bool Digits(const std::string &s, size_t max) {
    if (s.empty() || s.size() > max) {
        return false;
    }
    for (char c : s) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// Judges the text of the name alone, without touching the disk. An absolute name leads out, and so
// does one with a component that is exactly "..": "a/../b" is refused even though it ends up
// inside, while "a..b" passes.
bool LeadsOut(const std::string &name) {
    if (name.empty() || name[0] == '/') {
        return true;
    }
    std::istringstream in(name);
    for (std::string part; std::getline(in, part, '/');) {
        if (part == "..") {
            return true;
        }
    }
    return false;
}

// Running totals of three fields of the entry lines, which the summary line has to repeat.
struct Sums {
    long long sizes = 0, offsets = 0, samples = 0;
};

// What the checksum tool and the sampling rule say of `path` now, against the line's fields;
// true when they agree.
bool Matches(const std::string &path, const std::vector<std::string> &fld) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return false;
    }
    uint32_t crc = 0;
    uint64_t count = 0;
    // A regular file gets both CRC and size from its content. A symbolic link is not followed: its
    // size is the length of the target text that lstat reports, and its CRC stays 0.
    if (S_ISREG(st.st_mode)) {
        FileChecksum(path, &crc, &count, nullptr);
    } else if (S_ISLNK(st.st_mode)) {
        count = static_cast<uint64_t>(st.st_size);
    }
    long offset = std::stol(fld[3]), sample = 0, size = 0;
    if (CksumSample(path.c_str(), &offset, &sample, &size) != 0) {
        return false;
    }
    // CRC and size are compared as text, so "007" does not match 7; the sample is compared as a
    // number. The size must also equal the one the sampling rule found.
    return fld[0] == std::to_string(crc) && fld[1] == std::to_string(count) &&
           std::stoll(fld[1]) == size && std::stoll(fld[4]) == sample;
}

// Everything after the first '#' must be the tag and three totals. Two entries with sizes 10 and
// 20, offset fields 12 and 25 and samples 3 and 4 need "#Vexocksum 30 37 7". The field count and
// the digits are tested first because the conversions after them rely on both.
bool SummaryMatches(const std::string &line, const Sums &sums) {
    std::vector<std::string> fld = Fields(line.substr(line.find('#') + 1));
    return fld.size() == 4 && fld[0] == "Vexocksum" && Digits(fld[1], 18) && Digits(fld[2], 18) &&
           Digits(fld[3], 18) && std::stoll(fld[1]) == sums.sizes &&
           std::stoll(fld[2]) == sums.offsets && std::stoll(fld[3]) == sums.samples;
}

// One entry line against its file.
void CheckEntry(const Package &pkg, int n, const std::string &line, Sums *sums,
                std::set<std::string> *listed, Findings *f) {
    std::vector<std::string> fld = Fields(line);
    // A line refused here adds nothing to the sums or the listed names; fields beyond the fifth
    // are ignored.
    if (fld.size() < 5 || !Digits(fld[0], CKSUM_NUMBER_MAX) || !Digits(fld[1], CKSUM_NUMBER_MAX) ||
        fld[2].size() > CKSUM_NAME_MAX || !Digits(fld[3], CKSUM_NUMBER_MAX) ||
        !Digits(fld[4], CKSUM_NUMBER_MAX)) {
        f->Add(kManifest, n, "not an entry line (CRC, size, name, offset plus size, sample)");
        return;
    }
    const std::string &name = fld[2];
    // Recorded before the file is looked at, so that a missing or changed file is not reported a
    // second time as unlisted by CheckManifest.
    listed->insert(name);
    // The summary is judged against the lines as written: a file that no longer matches its
    // line is a finding of its own.
    sums->sizes += std::stoll(fld[1]);
    sums->offsets += std::stoll(fld[3]);
    sums->samples += std::stoll(fld[4]);
    // Must come before the path is built, so that a name pointing elsewhere is never opened.
    if (LeadsOut(name)) {
        f->Add(kManifest, n, "%s leads out of the package folder", name.c_str());
        return;
    }
    std::string path = pkg.folder + "/" + name;
    if (!Exists(path)) {
        f->Add(kManifest, n, "%s is missing", name.c_str());
        return;
    }
    if (!Matches(path, fld)) {
        f->Add(kManifest, n, "%s does not match its line (changed after the manifest was written)",
               name.c_str());
    }
}

}  // namespace

void CheckManifest(const Package &pkg, Findings *f) {
    std::ifstream in(pkg.folder + "/" + kManifest, std::ios::binary);
    if (!in) {
        f->Add(kManifest, 0, "missing: the updater verifies every boot file against it");
        return;
    }
    Sums sums;
    std::set<std::string> listed;
    bool summarySeen = false;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        // The order of these branches matters: after the summary a line is only reported, never
        // parsed, and a blank line has to be caught before the '#' test, which indexes the first
        // character that is not blank.
        if (summarySeen) {
            f->Add(kManifest, n, "follows the summary line: the updater reads no further");
        } else if (line.size() > CKSUM_LINE_MAX) {
            f->Add(kManifest, n, "longer than %d characters", CKSUM_LINE_MAX);
        } else if (line.find_first_not_of(" \t\r") == std::string::npos) {
            f->Add(kManifest, n, "an empty line: the updater refuses the whole manifest");
        } else if (line[line.find_first_not_of(" \t")] == '#') {
            summarySeen = true;
            // Compared with the totals gathered so far, so the summary covers just the entries
            // above it.
            if (!SummaryMatches(line, sums)) {
                f->Add(kManifest, n, "the summary line does not match the lines above it");
            }
        } else {
            CheckEntry(pkg, n, line, &sums, &listed, f);
        }
    }
    // One finding stands for the whole package here; going on would report every file as unlisted.
    if (listed.empty()) {
        f->Add(kManifest, 0, "lists no file");
        return;
    }
    for (const std::string &name : pkg.files) {
        if (listed.count(name) == 0) {
            f->Add(name, 0, "not listed in %s", kManifest);
        }
    }
}

void CheckBootFiles(const Package &pkg, Findings *f) {
    if (Exists(pkg.folder + "/noflashupdate")) {
        return;  // the update leaves the boot partitions alone
    }
    // Only rows marked as required count; an optional boot file may be absent without a finding.
    for (const BootImageEntry &row : gBootImageTableDefault) {
        if (row.required && !Exists(pkg.folder + "/" + row.packageName)) {
            f->Add(row.packageName, 0,
                   "missing: the boot image step requires it (\"Lake of %s for upgrade\") unless "
                   "the package carries noflashupdate",
                   row.packageName);
        }
    }
}

}  // namespace package_build
