// Enumeration of a head unit with 1, 4 and 16 expansion units in one chain (simulated SAS
// hardware), and of units reached on two paths: the time per unit must stay flat as the chain
// grows. Runs inside the appliance
// sandbox:
//   build/release/sim/appliance-run --bind $PWD -- build/release/bench/enclosure_enum_bench
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "enclosure/enclosure.h"
#include "bench/sas_bench.h"

namespace {

// Enumerates the hardware that `laidOut` says is there, `units` expansion units of it.
void Enumerate(benchmark::State &state, bool laidOut, int units) {
    if (!laidOut) {
        state.SkipWithError("cannot lay out the topology (run inside appliance-run)");
        return;
    }
    for (auto _ : state) {
        ENC_LIST *list = nullptr;
        if (VEXOEnclosureListEnum(&list) != 0 || list == nullptr || list->linkError != 0) {
            state.SkipWithError("enumeration failed");
            break;
        }
        VEXOEnclosureListFree(list);
    }
    state.counters["units"] = units;
    // seconds of enumeration per expansion unit
    state.counters["per_unit"] = benchmark::Counter(
        units, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EnclosureListEnum(benchmark::State &state) {
    const int units = static_cast<int>(state.range(0));
    Enumerate(state, vexobench::LayOutChain(units, "0209", 16), units);
}
BENCHMARK(BM_EnclosureListEnum)->Arg(1)->Arg(4)->Arg(16)->Arg(32)->MinTime(2);

// The same over units reached on two paths: the merge compares the module serial numbers the
// two paths report.
void BM_EnclosureListEnumMultipath(benchmark::State &state) {
    const int units = static_cast<int>(state.range(0));
    Enumerate(state, vexobench::LayOutDualPathChain(units, 16), units);
}
BENCHMARK(BM_EnclosureListEnumMultipath)->Arg(1)->Arg(4)->Arg(16)->MinTime(2);

}  // namespace
