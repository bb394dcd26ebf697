// The string list against std::vector<std::string>: appending and reading 10,000 short strings.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/sz_list.h"

namespace {

constexpr int kItems = 10000;

// Short names like those of directory entries and configuration keys.
const std::vector<std::string> &Source() {
    static const std::vector<std::string> source = [] {
        std::vector<std::string> s;
        for (int i = 0; i < kItems; i++) {
            s.push_back("key_" + std::to_string(i * 7919 % 100000));
        }
        return s;
    }();
    return source;
}

// Readers, as the modules that consume a list or vector get it: passed in.
void ReadAll(const VXLIBSzList *list) {
    for (int i = 0; i < kItems; i++) {
        const char *s = VXLIBSzListGet(list, i);
        benchmark::DoNotOptimize(*s);  // makes the item pointer really loaded
    }
}

void ReadAll(const std::vector<std::string> &v) {
    for (int i = 0; i < kItems; i++) {
        const char *s = v[i].c_str();
        benchmark::DoNotOptimize(*s);  // makes the item pointer really loaded
    }
}

void ReadAllChecked(const std::vector<std::string> &v) {
    for (int i = 0; i < kItems; i++) {
        const char *s = v.at(i).c_str();
        benchmark::DoNotOptimize(*s);  // makes the item pointer really loaded
    }
}

void BM_SzListPush(benchmark::State &state) {
    const std::vector<std::string> &src = Source();
    for (auto _ : state) {
        VXLIBSzList *list = VXLIBSzListAlloc(0);
        for (const std::string &s : src) {
            VXLIBSzListPush(&list, s.c_str());
        }
        benchmark::DoNotOptimize(list);
        VXLIBSzListFree(list);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_VectorPush(benchmark::State &state) {
    const std::vector<std::string> &src = Source();
    for (auto _ : state) {
        std::vector<std::string> v;
        for (const std::string &s : src) {
            v.emplace_back(s.c_str());
        }
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

void BM_SzListGet(benchmark::State &state) {
    VXLIBSzList *list = VXLIBSzListAlloc(0);
    for (const std::string &s : Source()) {
        VXLIBSzListPush(&list, s.c_str());
    }
    for (auto _ : state) {
        ReadAll(list);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
    VXLIBSzListFree(list);
}

void BM_VectorGet(benchmark::State &state) {
    std::vector<std::string> v;
    for (const std::string &s : Source()) {
        v.emplace_back(s.c_str());
    }
    for (auto _ : state) {
        ReadAll(v);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

// Checked access, as VXLIBSzListGet checks the index.
void BM_VectorAt(benchmark::State &state) {
    std::vector<std::string> v;
    for (const std::string &s : Source()) {
        v.emplace_back(s.c_str());
    }
    for (auto _ : state) {
        ReadAllChecked(v);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}

BENCHMARK(BM_SzListPush);
BENCHMARK(BM_VectorPush);
BENCHMARK(BM_SzListGet);
BENCHMARK(BM_VectorGet);
BENCHMARK(BM_VectorAt);

}  // namespace
