// Which cores the rehearsal gives its runs: cores of their own, one per appliance, where the
// other runs still fit the rest in their time; else, for a pair, a core for the appliance of its
// command; the others share what no run has to itself.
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

// The members' cores as the runner takes them: "0:1,2,3".
std::string MemberLists(const Placement &p) {
    std::string s;
    for (const Cores &m : p.members) {
        s += s.empty() ? "" : ":";
        for (size_t k = 0; k < m.size(); ++k) {
            s += (k == 0 ? "" : ",") + std::to_string(m[k]);
        }
    }
    return s;
}

TEST(RehearseCores, PlacesRunsByTheirAppliancesAndWhatSharesTheRest) {
    struct Case {
        std::string what;
        Cores allowed, taken;
        int appliances, sharing;
        Cores own, cores;
        std::string members;
        bool yields;
    };
    const std::vector<Case> cases = {
        {"a pair beside three units on 4 cores",
         Range(0, 3),
         {},
         2,
         3,
         {0, 1},
         {0, 1},
         "0:1",
         false},
        {"a unit beside that pair shares the rest",
         Range(0, 3),
         {0, 1},
         1,
         2,
         {},
         {2, 3},
         "",
         true},
        {"3 cores: a core for the pair's command",
         Range(0, 2),
         {},
         2,
         3,
         {0},
         {0, 1, 2},
         "0:1,2",
         false},
        {"the units then share the rest with its other member",
         Range(0, 2),
         {0},
         1,
         2,
         {},
         {1, 2},
         "",
         true},
        {"2 cores: the units would not fit the one left", Range(0, 1), {}, 2, 3, {}, {}, "", false},
        {"2 cores: a pair alone has both", Range(0, 1), {}, 2, 0, {0, 1}, {0, 1}, "0:1", false},
        {"one core is not enough for a pair", {0}, {}, 2, 0, {}, {}, "", false},
        {"units as many as the cores: one each", Range(0, 3), {}, 1, 3, {0}, {0}, "", false},
        {"a unit beside more units than cores", Range(0, 3), {}, 1, 4, {}, {}, "", false},
        {"a full matrix waiting fits no core of the pair's own",
         Range(0, 14),
         {},
         2,
         40,
         {},
         {},
         "",
         false},
        {"as many waiting as two per remaining core fit",
         Range(0, 14),
         {},
         2,
         26,
         {0, 1},
         {0, 1},
         "0:1",
         false},
        {"a second pair takes the next free cores",
         Range(0, 7),
         {0, 1},
         2,
         3,
         {2, 3},
         {2, 3},
         "2:3",
         false},
        {"a taskset's cores, not the machine's",
         {4, 5, 8, 9},
         {},
         2,
         2,
         {4, 5},
         {4, 5},
         "4:5",
         false},
        {"the others then share that taskset's rest",
         {4, 5, 8, 9},
         {4, 5},
         1,
         2,
         {},
         {8, 9},
         "",
         true},
    };
    for (const Case &c : cases) {
        Placement p = PlaceRun(c.allowed, c.taken, c.appliances, c.sharing);
        EXPECT_EQ(p.own, c.own) << c.what;
        EXPECT_EQ(p.cores, c.cores) << c.what;
        EXPECT_EQ(MemberLists(p), c.members) << c.what;
        EXPECT_EQ(p.yields, c.yields) << c.what;
    }
}

}  // namespace
