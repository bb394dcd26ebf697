// VXLIBFileGetKeyValue against a plain std::getline loop that finds the same key in a
// 2,000-line configuration file (the key on the last line, the worst case for both).
// Writes its file under /tmp: run it inside the appliance sandbox, e.g.
//   build/release/sim/appliance-run --bind $PWD -- build/release/bench/file_key_value_bench
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "core/file_key_value.h"

namespace {

constexpr const char *kFile = "/tmp/bench_kv.conf";
constexpr int kLines = 2000;

void WriteConfig() {
    static bool written = false;
    if (written) {
        return;
    }
    std::ofstream out(kFile);
    for (int i = 0; i < kLines - 1; ++i) {
        out << "setting_number_" << i << "=\"value of setting " << i << "\"\n";
    }
    out << "wanted_key=\"the value\"\n";
    written = true;
}

void BM_VXLIBFileGetKeyValue(benchmark::State &state) {
    WriteConfig();
    char buf[64];
    for (auto _ : state) {
        int rc = VXLIBFileGetKeyValue(kFile, "wanted_key", buf, sizeof buf, 0);
        benchmark::DoNotOptimize(rc);
    }
}
BENCHMARK(BM_VXLIBFileGetKeyValue);

// The same search written plainly: read lines, split at "=", compare the key, strip quotes.
void BM_StdGetline(benchmark::State &state) {
    WriteConfig();
    for (auto _ : state) {
        std::ifstream in(kFile);
        std::string line, value;
        while (std::getline(in, line)) {
            size_t eq = line.find('=');
            if (eq != std::string::npos && line.compare(0, eq, "wanted_key") == 0) {
                value = line.substr(eq + 1);
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                    value = value.substr(1, value.size() - 2);
                }
                break;
            }
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_StdGetline);

}  // namespace
