// The ordered enclosure list of a head unit with 16 expansion units (simulated SAS hardware):
// read from the cache file against a live enumeration and ordering (the cache exists to be
// much faster), and the cache update itself. Runs inside the appliance sandbox:
//   build/release/sim/appliance-run --bind $PWD -- build/release/bench/enclosure_cache_bench
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/sas_bench.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_cache.h"
#include "enclosure/enclosure_order.h"

namespace {

constexpr int kUnits = 16;

// The chain, with an id for every unit's expander (sg0 is the first unit's).
bool Prepare(benchmark::State &state) {
    if (!vexobench::LayOutChain(kUnits, "0209", kUnits)) {
        state.SkipWithError("cannot lay out the topology (run inside appliance-run)");
        return false;
    }
    mkdir(VEXO_SAS_RUN_DIR, 0755);
    std::ofstream ids(ENC_ID_MAPPING_FILE);
    for (int i = 0; i < kUnits; ++i) {
        ids << "/dev/sg" << i << "=" << i + 1 << "\n";
    }
    return true;
}

int Count(const ENC_LIST *list) {
    int n = 0;
    for (; list != nullptr; list = list->next) {
        ++n;
    }
    return n;
}

void BM_OrderedListLive(benchmark::State &state) {
    if (!Prepare(state)) {
        return;
    }
    for (auto _ : state) {
        ENC_LIST *list = nullptr;
        int valid = 0;
        if (VEXOEnclosureEnumByValidLink(&list, &valid) != 0 || Count(list) != kUnits + 1) {
            state.SkipWithError("ordering failed");
            break;
        }
        VEXOEnclosureListFree(list);
    }
}
BENCHMARK(BM_OrderedListLive)->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_OrderedListFromCache(benchmark::State &state) {
    if (!Prepare(state) || VEXOEnclosureListCacheUpdate() != 0) {
        state.SkipWithError("cannot make the cache");
        return;
    }
    for (auto _ : state) {
        ENC_LIST *list = nullptr;
        if (VEXOEnclosureListGetFromFile(&list, ENC_LIST_CACHE_FILE) != 0 ||
            Count(list) != kUnits + 1 || list->info->cached != 1) {
            state.SkipWithError("cache read failed");
            break;
        }
        VEXOEnclosureListFree(list);
    }
}
BENCHMARK(BM_OrderedListFromCache)->Unit(benchmark::kMicrosecond)->MinTime(2);

void BM_CacheUpdate(benchmark::State &state) {
    if (!Prepare(state)) {
        return;
    }
    for (auto _ : state) {
        if (VEXOEnclosureListCacheUpdate() != 0) {
            state.SkipWithError("cache update failed");
            break;
        }
    }
}
BENCHMARK(BM_CacheUpdate)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
