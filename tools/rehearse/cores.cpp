// Which of its cores the rehearsal gives each of its runs.
#include "tools/rehearse/cores.h"

#include <sched.h>

#include <algorithm>

namespace rehearse {

Placement PlaceRun(const std::vector<int> &allowed, const std::vector<int> &taken, int appliances,
                   int sharing, bool memberShares) {
    std::vector<int> free;
    for (int c : allowed) {
        if (std::find(taken.begin(), taken.end(), c) == taken.end()) {
            free.push_back(c);
        }
    }
    Placement p;
    const int n = static_cast<int>(free.size());
    if (n >= appliances && sharing <= appliances * (n - appliances)) {
        // a core for each appliance
        p.own.assign(free.begin(), free.begin() + appliances);
        p.cores = p.own;
        if (appliances > 1) {
            for (int c : p.own) {
                p.members.push_back({c});
            }
        }
        return p;
    }
    if (appliances > 1 && n >= 2 && sharing <= appliances * (n - 1)) {
        // a core for the appliance of its command; its other members share the rest
        p.own = {free[0]};
        p.cores = free;
        p.shares = true;
        p.members.push_back(p.own);
        for (int m = 1; m < appliances; ++m) {
            p.members.emplace_back(free.begin() + 1, free.end());
        }
        return p;
    }
    // the cores no run has to itself; all of them while none has
    if (!taken.empty() && !free.empty()) {
        p.cores = free;
        p.yields = memberShares;
    }
    return p;
}

std::vector<int> AllowedCores() {
    std::vector<int> cores;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &set)) {
                cores.push_back(c);
            }
        }
    }
    return cores;
}

}  // namespace rehearse
