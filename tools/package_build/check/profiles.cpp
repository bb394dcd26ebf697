// The unit profiles the check measures a package against. This is the one place that finds
// them: through the sandbox's own profile reader (sim/profile.cpp), as appliance-run's
// --profile does, so that both follow wherever the profiles are kept.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/dir_entries.h"
#include "sim/profile.h"
#include "tools/package_build/check/check.h"

#ifndef VEXO_PROFILE_DIR
#error "VEXO_PROFILE_DIR must name the folder of the project's profiles"
#endif

namespace package_build {

namespace {

void AddUnits(const std::string &nameOrDir, std::vector<UnitProfile> *out) {
    std::string err;
    if (IsPairProfile(nameOrDir)) {
        PairProfile pair;
        if (!LoadPairProfile(nameOrDir, &pair, &err)) {
            Fail("profile %s: %s", nameOrDir.c_str(), err.c_str());
        }
        for (PairMember &m : pair.members) {
            out->push_back({pair.name + "/" + m.name, std::move(m.profile)});
        }
        return;
    }
    UnitProfile u;
    if (!LoadProfile(nameOrDir, &u.profile, &err)) {
        Fail("profile %s: %s", nameOrDir.c_str(), err.c_str());
    }
    u.name = nameOrDir.find('/') != std::string::npos ? u.profile.name : nameOrDir;
    out->push_back(std::move(u));
}

}  // namespace

std::vector<UnitProfile> UnitProfiles(const std::vector<std::string> &given) {
    std::vector<std::string> names = given;
    if (names.empty()) {
        for (const std::string &n : DirEntries(VEXO_PROFILE_DIR)) {
            std::string dir = std::string(VEXO_PROFILE_DIR) + "/" + n;
            if (Exists(dir + "/profile.conf") || Exists(dir + "/pair.conf")) {
                names.push_back(n);
            }
        }
        std::sort(names.begin(), names.end());
        if (names.empty()) {
            std::fprintf(stderr,
                         "%s: warning: no unit profiles under %s: no unit's sizes checked\n",
                         kProgram, VEXO_PROFILE_DIR);
        }
    }
    std::vector<UnitProfile> units;
    for (const std::string &n : names) {
        AddUnits(n, &units);
    }
    return units;
}

}  // namespace package_build
