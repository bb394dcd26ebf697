// VERSION: each key the updater's reader of the package record takes (its table), with the
// reader's width and conversion, then the reader itself for the verdict and the range rules.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "core/file_key_value.h"
#include "tools/package_build/check/check.h"
#include "updater/precheck/version_info.h"

namespace package_build {

namespace {

constexpr const char *kVersion = "VERSION";

bool AllDigits(const std::string &v) {
    return !v.empty() &&
           std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of `key` whatever its length; false when the key has none.
bool ValueOf(const std::string &path, const char *key, std::string *value) {
    int n = VXLIBFileGetKeyValue(path.c_str(), key, nullptr, 0, 0);
    if (n <= 0) {
        return false;
    }
    value->assign(static_cast<size_t>(n), '\0');
    VXLIBFileGetKeyValue(path.c_str(), key, value->data(), n, 0);
    value->resize(static_cast<size_t>(n - 1));
    return true;
}

// What the reader says when it refuses the package for this key.
std::string Refusal(const UPDTVersionKey &k) {
    if (k.failure == nullptr) {
        return "the updater refuses the package";
    }
    return std::string("the updater refuses the package (\"") + k.failure + "\")";
}

// One key against its row; true when the updater takes it as it is meant.
bool CheckKey(const std::string &path, const UPDTVersionKey &k, Findings *f) {
    int line = KeyLine(path, k.key);
    std::string value;
    if (!ValueOf(path, k.key, &value)) {
        if (k.required) {
            f->Add(kVersion, line, "%s is missing: %s", k.key, Refusal(k).c_str());
            return false;
        }
        return true;
    }
    if (value.size() > static_cast<size_t>(k.width)) {
        f->Add(kVersion, line, "%s \"%s\" is longer than %d characters: %s", k.key, value.c_str(),
               k.width, k.required ? Refusal(k).c_str() : "the updater reads it as empty");
        return false;
    }
    if (k.kind == UPDT_VERSION_NUMBER && !AllDigits(value)) {
        f->Add(kVersion, line, "%s \"%s\" is not a number", k.key, value.c_str());
        return false;
    }
    return true;
}

// The range the reader leaves to the comparison with the installed system: a major version
// that no installed system accepts. (A build of 0 or a release below 1.0 the reader refuses
// itself.)
void CheckRanges(const std::string &path, const PatchVersionInfo &r, Findings *f) {
    SysVersionInfo newest{};
    newest.major = INT32_MAX;
    newest.combined = INT32_MAX;
    if (UPDTUpgradeVersionRule(&newest, &r, 1, 1) == UPDT_ERR_MAJOR_TOO_OLD) {
        f->Add(kVersion, KeyLine(path, "majorversion"),
               "majorversion %d is too old: every unit refuses the package (error %d)", r.major,
               UPDT_ERR_MAJOR_TOO_OLD);
    }
}

}  // namespace

void CheckVersion(Package *pkg, Findings *f) {
    std::string path = pkg->folder + "/" + kVersion;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IRUSR) == 0 ||
        st.st_size == 0) {
        f->Add(kVersion, 0,
               "missing, empty or not a readable regular file: the updater refuses the package");
        return;
    }
    bool keysGood = true;
    for (const UPDTVersionKey &k : gUpdtPatchVersionKeys) {
        keysGood = CheckKey(path, k, f) && keysGood;
    }
    TakeLoggedLines();
    PatchVersionInfo r{};
    int err = 0;
    if (UPDTGetPatchVersionInfo(pkg->folder.c_str(), &r, &err) != 0) {
        std::vector<std::string> said = TakeLoggedLines();
        if (keysGood) {  // a refusal the key rules did not foresee: in the reader's words
            f->Add(kVersion, 0, "the updater refuses it (error %d)%s%s%s", err,
                   said.empty() ? "" : ": \"", said.empty() ? "" : said.back().c_str(),
                   said.empty() ? "" : "\"");
        }
        return;
    }
    CheckRanges(path, r, f);
    // A record whose keys say other than what the updater reads is not one to measure the
    // package by: the checks that need the record wait until VERSION is right.
    pkg->recordRead = keysGood;
    pkg->record = r;
}

}  // namespace package_build
