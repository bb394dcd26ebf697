// The unit profiles the check measures a package against. This is the one place that finds
// them: through the sandbox's own layout and profile reader (sim/profile.cpp), as appliance-run's
// --profile and vexo-rehearse do, so that all follow wherever the profiles are kept (the source
// tree for a build tree's builder, the Rehearsal component of an installed tree).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/profile.h"
#include "tools/package_build/check/check.h"

namespace package_build {

namespace {

// A profile marked as no unit (a base for tests) is left out of the default set; one given by
// name is checked as it stands.
void AddUnits(const std::string &nameOrDir, bool unitsOnly, std::vector<UnitProfile> *out) {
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
    if (unitsOnly && !u.profile.unit) {
        return;
    }
    u.name = nameOrDir.find('/') != std::string::npos ? u.profile.name : nameOrDir;
    out->push_back(std::move(u));
}

}  // namespace

std::vector<UnitProfile> UnitProfiles(const std::vector<std::string> &given) {
    SandboxLayout layout;
    std::string err;
    if (!FindSandboxLayout(&layout, &err)) {
        if (!given.empty()) {
            Fail("%s", err.c_str());
        }
        std::fprintf(stderr, "%s: warning: %s: no unit's sizes checked\n", kProgram, err.c_str());
        return {};
    }
    std::vector<std::string> names = given;
    if (names.empty()) {
        names = ListProfiles();
        if (names.empty()) {
            std::fprintf(stderr,
                         "%s: warning: no unit profiles under %s: no unit's sizes checked\n",
                         kProgram, layout.profiles.c_str());
        }
    }
    std::vector<UnitProfile> units;
    for (const std::string &n : names) {
        AddUnits(n, /*unitsOnly=*/given.empty(), &units);
    }
    return units;
}

}  // namespace package_build
