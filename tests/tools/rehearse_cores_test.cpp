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

std::string List(const Cores &c, char sep = ',') {
    std::string s;
    for (size_t k = 0; k < c.size(); ++k) {
        s += (k == 0 ? "" : std::string(1, sep)) + std::to_string(c[k]);
    }
    return s;
}

// A placement in a line: "own 0,1 on 0,1 members 0:1", then "shares" and "yields" when so.
std::string Describe(const Placement &p) {
    std::string members;
    for (const Cores &m : p.members) {
        members += (members.empty() ? "" : ":") + List(m);
    }
    std::string s = "own " + List(p.own) + " on " + List(p.cores) + " members " + members;
    return s + (p.shares ? " shares" : "") + (p.yields ? " yields" : "");
}

TEST(RehearseCores, PlacesRunsByTheirAppliancesAndWhatSharesTheRest) {
    struct Case {
        Cores allowed, taken;
        int appliances, sharing;
        bool memberShares;
        std::string want, what;
    };
    const Cores four = Range(0, 3), fifteen = Range(0, 14);
    const std::vector<Case> cases = {
        {four, {}, 2, 3, false, "own 0,1 on 0,1 members 0:1", "a pair beside three units"},
        {four, {0, 1}, 1, 2, false, "own  on 2,3 members ", "a unit beside that pair"},
        {Range(0, 2), {}, 2, 3, false, "own 0 on 0,1,2 members 0:1,2 shares", "3 cores: pair"},
        {Range(0, 2), {0}, 1, 2, true, "own  on 1,2 members  yields", "units yield to it"},
        {Range(0, 1), {}, 2, 3, false, "own  on  members ", "2 cores: the units fit no less"},
        {Range(0, 1), {}, 2, 0, false, "own 0,1 on 0,1 members 0:1", "2 cores: a pair alone"},
        {{0}, {}, 2, 0, false, "own  on  members ", "one core is not enough for a pair"},
        {four, {}, 1, 3, false, "own 0 on 0 members ", "units as many as the cores: one each"},
        {four, {}, 1, 4, false, "own  on  members ", "a unit beside more units than cores"},
        {fifteen, {}, 2, 40, false, "own  on  members ", "a full matrix waiting does not fit"},
        {fifteen, {}, 2, 26, false, "own 0,1 on 0,1 members 0:1", "two per remaining core fit"},
        {Range(0, 7), {0, 1}, 2, 3, false, "own 2,3 on 2,3 members 2:3", "a second pair"},
        {{4, 5, 8, 9}, {}, 2, 2, false, "own 4,5 on 4,5 members 4:5", "a taskset's cores"},
        {{4, 5, 8, 9}, {4, 5}, 1, 2, false, "own  on 8,9 members ", "that taskset's rest"},
    };
    for (const Case &c : cases) {
        Placement p = PlaceRun(c.allowed, c.taken, c.appliances, c.sharing, c.memberShares);
        EXPECT_EQ(Describe(p), c.want) << c.what;
    }
}

}  // namespace
