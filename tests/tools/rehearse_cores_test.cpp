// Which cores the rehearsal gives its runs: a pair gets cores of its own only where the other
// runs still fit the rest in its time; the others share what no run has to itself.
// Sandbox profile: diskless
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/rehearse/cores.h"

namespace {

using rehearse::Placement;
using rehearse::PlaceRun;
using Cores = std::vector<int>;

Cores Range(int first, int last) {
    Cores c;
    for (int i = first; i <= last; ++i) {
        c.push_back(i);
    }
    return c;
}

TEST(RehearseCores, PlacesRunsByTheirAppliancesAndWhatSharesTheRest) {
    struct Case {
        std::string what;
        Cores allowed, taken;
        int appliances, sharing;
        bool own;
        Cores cores;
    };
    const std::vector<Case> cases = {
        {"a pair beside three units on 4 cores", Range(0, 3), {}, 2, 3, true, {0, 1}},
        {"a unit beside that pair shares the rest", Range(0, 3), {0, 1}, 1, 2, false, {2, 3}},
        {"a pair alone on 4 cores", Range(0, 3), {}, 2, 0, true, {0, 1}},
        {"3 cores: the units do not fit the one left", Range(0, 2), {}, 2, 3, false, {}},
        {"2 cores: a pair would leave none", Range(0, 1), {}, 2, 0, false, {}},
        {"one core", {0}, {}, 2, 0, false, {}},
        {"a full matrix waiting does not fit the rest", Range(0, 14), {}, 2, 40, false, {}},
        {"as many waiting as two per remaining core fit", Range(0, 14), {}, 2, 26, true, {0, 1}},
        {"a unit while no run has cores of its own", Range(0, 3), {}, 1, 3, false, {}},
        {"a second pair takes the next free cores", Range(0, 7), {0, 1}, 2, 3, true, {2, 3}},
        {"a pair that does not fit shares", Range(0, 3), {0, 1}, 2, 3, false, {2, 3}},
        {"a taskset's cores, not the machine's", {4, 5, 8, 9}, {}, 2, 2, true, {4, 5}},
        {"the others then share that taskset's rest", {4, 5, 8, 9}, {4, 5}, 1, 1, false, {8, 9}},
    };
    for (const Case &c : cases) {
        Placement p = PlaceRun(c.allowed, c.taken, c.appliances, c.sharing);
        EXPECT_EQ(p.own, c.own) << c.what;
        EXPECT_EQ(p.cores, c.cores) << c.what;
    }
}

}  // namespace
