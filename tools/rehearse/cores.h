// Which of its cores the rehearsal gives each of its runs.
//
// A run of the sandbox is a chain of many short programs in the appliance where its command
// runs. Beside the other runs on every core it is slowed by more than their share of the
// machine: each program starts on whichever core looks idle, behind another run's programs or on
// a core that has to be woken first. On cores of its own, one per appliance, it runs as fast as
// alone or faster. So a run gets them where the other runs still fit the remaining cores in its
// time, and those share the rest. Where that leaves too few cores, a pair, the longest run,
// still gets one for the appliance of its command: its other member, which mostly waits for what
// that one asks, shares the rest with the other runs, which then yield to it.
#pragma once

#include <vector>

namespace rehearse {

struct Placement {
    std::vector<int> own;    // the cores the run has to itself until it ends
    std::vector<int> cores;  // all it runs on (empty: every core the rehearsal may use)
    // for a run of several appliances with a core of its own: the cores of each, in order
    std::vector<std::vector<int>> members;
    bool shares = false;  // a member of it shares the cores the others run on (a pair's other)
    bool yields = false;  // it runs beside such a member: only when that one leaves a core idle
};

// Where a run of `appliances` appliances goes, given the cores the rehearsal may use
// (`allowed`), those that runs have to themselves (`taken`), `sharing`: how many appliances the
// other runs that share cores have (running or waiting to start), and whether a running run's
// member shares them (`memberShares`). A run of N appliances takes about N times as long as one
// of a single appliance, so the sharing runs fit the cores left to them when they are at most N
// per core.
Placement PlaceRun(const std::vector<int> &allowed, const std::vector<int> &taken, int appliances,
                   int sharing, bool memberShares);

// The cores this process may run on (a taskset's or a container's share of the machine); none
// when the kernel does not say, and then no run is given cores.
std::vector<int> AllowedCores();

}  // namespace rehearse
