// The package check (vexo_package_build --check): what the updater will check of a package,
// offline, reported as findings. Each check is a file of this folder; check.cpp runs them.
#pragma once

#include <string>
#include <vector>

#include "sim/profile.h"
#include "tools/package_build/package_build.h"
#include "updater/precheck/version_info.h"

namespace package_build {

// One finding: the file it is about (relative to the package folder, or the folder itself for
// the whole package), the line it is about (0: none) and what is wrong.
struct Finding {
    std::string file;
    int line = 0;
    std::string text;
};

class Findings {
  public:
    void Add(const std::string &file, int line, const char *fmt, ...)
        __attribute__((format(printf, 4, 5)));
    const std::vector<Finding> &All() const { return all_; }

  private:
    std::vector<Finding> all_;
};

// What the checks share of the package.
struct Package {
    std::string folder;
    std::vector<std::string> files;  // the files checksum.vexo must list (ManifestNames)
    bool recordRead = false;         // the updater's reader accepts VERSION
    PatchVersionInfo record{};       // what it read
};

// A unit the package is measured against: a profile of the sandbox (a member of a pair profile
// is named "PAIR/MEMBER").
struct UnitProfile {
    std::string name;
    Profile profile;
};

// profiles.cpp: the units named by --profile (NAME or DIR, as appliance-run's --profile takes
// them; a pair profile stands for its members), or every unit profile of the sandbox when none
// is named. Exits when one cannot be loaded.
std::vector<UnitProfile> UnitProfiles(const std::vector<std::string> &given);

// log_capture.cpp: the log lines the product's code sent since the last call, without their
// "file:line " prefix. The check quotes them; none reaches this machine's system log.
std::vector<std::string> TakeLoggedLines();

// The line of `path` (1-based) that the key/value readers take `key` from; 0 when none.
int KeyLine(const std::string &path, const char *key);

// version.cpp: the keys of VERSION as the updater's reader takes them; fills pkg.record.
void CheckVersion(Package *pkg, Findings *f);
// manifest.cpp: checksum.vexo against the files, and the boot files the boot image table needs.
void CheckManifest(const Package &pkg, Findings *f);
void CheckBootFiles(const Package &pkg, Findings *f);
// space.cpp: the extract sizes against the files, and the package against each unit.
void CheckExtractSizes(const Package &pkg, Findings *f);
void CheckUnits(const Package &pkg, const std::vector<UnitProfile> &units, Findings *f);
// texts.cpp: the strings dictionary of every language.
void CheckTexts(const Package &pkg, Findings *f);
// expander.cpp: the expansion-unit firmware folder.
void CheckExpanderFirmware(const Package &pkg, Findings *f);
// ladder.cpp: whether any installed build may update to this package's build directly.
void CheckLadder(const Package &pkg, Findings *f);
// signature.cpp: B2SUMS and its signature, when the package is signed; with a key file, the
// signature against that key.
void CheckSignature(const Package &pkg, const std::string &keyFile, Findings *f);

}  // namespace package_build
