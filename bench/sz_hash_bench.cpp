// The string hash against std::unordered_map, and the bulk readers against a std::getline loop.
// Writes its input files under /tmp: run it inside the appliance sandbox.
#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/file_keys.h"
#include "core/file_section.h"
#include "core/sz_hash.h"

namespace {

// Keys shaped like those of the system's configuration files: a word and a number.
struct Data {
    // Parallel vectors: values[i] belongs to keys[i], and both hold n strings. Index 3 gives
    // "setting_3" and "value_21". The keys are distinct, so filling a table from them never
    // overwrites an entry.
    std::vector<std::string> keys, values;
    explicit Data(int n) {
        for (int i = 0; i < n; ++i) {
            keys.push_back("setting_" + std::to_string(i));
            values.push_back("value_" + std::to_string(i * 7));
        }
    }
};

// Allocation, all the insertions and the free are timed together, and each iteration starts from a
// new table.
void SzHashSet(benchmark::State &state) {
    Data d(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        VXLIBSzHash *h = VXLIBSzHashAlloc(0);
        for (size_t i = 0; i < d.keys.size(); ++i) {
            // The handle is passed by address, so use h as it stands after the call, not a copy
            // saved earlier.
            VXLIBSzHashSetValue(&h, d.keys[i].c_str(), d.values[i].c_str());
        }
        benchmark::DoNotOptimize(h);
        VXLIBSzHashFree(h);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The map is declared inside the loop so that its destruction is timed too, matching the free in
// SzHashSet.
void MapSet(benchmark::State &state) {
    Data d(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<std::string, std::string> m;
        for (size_t i = 0; i < d.keys.size(); ++i) {
            m[d.keys[i]] = d.values[i];
        }
        benchmark::DoNotOptimize(m);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The table is filled once before the loop, so only lookups are timed. They run in insertion order
// and each asks for a key that was stored.
void SzHashGet(benchmark::State &state) {
    Data d(static_cast<int>(state.range(0)));
    VXLIBSzHash *h = VXLIBSzHashAlloc(0);
    for (size_t i = 0; i < d.keys.size(); ++i) {
        VXLIBSzHashSetValue(&h, d.keys[i].c_str(), d.values[i].c_str());
    }
    for (auto _ : state) {
        for (const std::string &k : d.keys) {
            benchmark::DoNotOptimize(VXLIBSzHashGetValue(h, k.c_str()));
        }
    }
    VXLIBSzHashFree(h);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void MapGet(benchmark::State &state) {
    Data d(static_cast<int>(state.range(0)));
    std::unordered_map<std::string, std::string> m;
    for (size_t i = 0; i < d.keys.size(); ++i) {
        m[d.keys[i]] = d.values[i];
    }
    for (auto _ : state) {
        for (const std::string &k : d.keys) {
            // The keys are already std::string, so find builds no temporary string that would add
            // to the lookup time.
            benchmark::DoNotOptimize(m.find(k));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Each Arg reaches the benchmark as state.range(0), the number of entries. Keep the four lists
// equal, or the table and the map have no matching sizes to compare.
BENCHMARK(SzHashSet)->Arg(16)->Arg(64)->Arg(512)->Arg(10000);
BENCHMARK(MapSet)->Arg(16)->Arg(64)->Arg(512)->Arg(10000);
BENCHMARK(SzHashGet)->Arg(16)->Arg(64)->Arg(512)->Arg(10000);
BENCHMARK(MapGet)->Arg(16)->Arg(64)->Arg(512)->Arg(10000);

// A 10,000-line key/value file, and a section file whose section holds all but one line.
constexpr int kLines = 10000;
constexpr const char *kKeyFile = "/tmp/bench_keys.conf";
constexpr const char *kSectionFile = "/tmp/bench_sections.conf";

// Writes both input files on the first call and returns the size of the key file; later calls find
// bytes set and only return it. The readers call it before their loops, so the writing is not
// timed.
size_t WriteInputs() {
    static size_t bytes = 0;
    if (bytes == 0) {
        std::string text;
        for (int i = 0; i < kLines; ++i) {
            // For i = 2 the line is setting_2="value 14", with the quotes in the file.
            text += "setting_" + std::to_string(i) + "=\"value " + std::to_string(i * 7) + "\"\n";
        }
        FILE *fp = std::fopen(kKeyFile, "w");
        std::fwrite(text.data(), 1, text.size(), fp);
        std::fclose(fp);
        // Drops the last line. The search starts at size - 2 to step over the final newline and
        // finds the one before it; the + 1 keeps that newline. With "a\nb\n" (size 4) it starts at
        // 2, finds 1 and keeps "a\n". Here 9,999 lines stay under the header.
        std::string sections = "[main]\n" + text.substr(0, text.rfind('\n', text.size() - 2) + 1);
        fp = std::fopen(kSectionFile, "w");
        std::fwrite(sections.data(), 1, sections.size(), fp);
        std::fclose(fp);
        bytes = text.size();
    }
    return bytes;
}

void FileGetKeys(benchmark::State &state) {
    size_t bytes = WriteInputs();
    for (auto _ : state) {
        VXLIBSzHash *h = VXLIBSzHashAlloc(0);
        // The count check keeps a failed or partial read from passing as a fast one.
        if (VXLIBFileGetKeys(kKeyFile, nullptr, &h, "=") != kLines) {
            state.SkipWithError("wrong count");
        }
        VXLIBSzHashFree(h);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void FileGetSection(benchmark::State &state) {
    size_t bytes = WriteInputs();
    for (auto _ : state) {
        VXLIBSzHash *h = VXLIBSzHashAlloc(0);
        if (VXLIBFileGetSection(kSectionFile, "main", &h) != kLines - 1) {
            state.SkipWithError("wrong count");
        }
        VXLIBSzHashFree(h);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// The plain way: std::getline, split at "=", no trimming at all.
void GetlineMapKeys(benchmark::State &state) {
    size_t bytes = WriteInputs();
    for (auto _ : state) {
        std::ifstream in(kKeyFile);
        std::unordered_map<std::string, std::string> m;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#' || line[0] == ';') {
                continue;
            }
            size_t eq = line.find('=');
            if (eq != std::string::npos) {
                // The value keeps its quotes. A repeated key would overwrite its entry, so the
                // size check below counts distinct keys, which here equals the number of lines.
                m[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        if (m.size() != kLines) {
            state.SkipWithError("wrong count");
        }
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void GetlineMapSection(benchmark::State &state) {
    size_t bytes = WriteInputs();
    for (auto _ : state) {
        std::ifstream in(kSectionFile);
        std::unordered_map<std::string, std::string> m;
        std::string line;
        bool inSection = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '[') {
                // A header after the wanted section ends the reading. This input has a single
                // header, so the loop runs to the end of the file.
                if (inSection) {
                    break;
                }
                // The whole line must match: a trailing space after the bracket would leave the
                // section unrecognised.
                inSection = line == "[main]";
                continue;
            }
            size_t eq = line.find('=');
            if (inSection && eq != std::string::npos) {
                m[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        if (m.size() != kLines - 1) {
            state.SkipWithError("wrong count");
        }
    }
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

BENCHMARK(FileGetKeys);
BENCHMARK(GetlineMapKeys);
BENCHMARK(FileGetSection);
BENCHMARK(GetlineMapSection);

}  // namespace
