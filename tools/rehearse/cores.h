// Which of its cores the rehearsal gives each of its runs.
//
// A run of several appliances (a pair) takes longest, so it sets the rehearsal's time. Beside
// other runs on every core it is slowed by more than their share of the machine: each of its
// many short programs starts on whichever core looks idle, behind another run's programs or on a
// core that has to be woken first. Given cores of its own (one per appliance) it runs as fast
// as alone, when the other runs still fit the remaining cores in its time; they share those.
#pragma once

#include <vector>

namespace rehearse {

struct Placement {
    bool own = false;        // the cores are the run's alone until it ends
    std::vector<int> cores;  // empty: every core the rehearsal may use
};

// Where a run of `appliances` appliances goes, given the cores the rehearsal may use
// (`allowed`), those that runs have to themselves (`taken`), and `sharing`: how many appliances
// the other runs that share cores have (running or waiting to start). A run of N appliances
// takes about N times as long as one of a single appliance, so the sharing runs fit the
// remaining cores when they are at most N per core.
Placement PlaceRun(const std::vector<int> &allowed, const std::vector<int> &taken, int appliances,
                   int sharing);

// The cores this process may run on (a taskset's or a container's share of the machine).
std::vector<int> AllowedCores();

}  // namespace rehearse
