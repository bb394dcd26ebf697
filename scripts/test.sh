#!/bin/bash
# Sets everything up and runs every test: the suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (each test in a simulated appliance of its own), the release build
# with the benchmarks, the firmware images, and the formatting check.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "test.sh: run as root (the tests build simulated appliances)"; exit 1; }
scripts/setup.sh

jobs=$(nproc)
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
if [ -x scripts/firmware.sh ]; then
    scripts/firmware.sh
fi

# formatting of every tracked C and C++ file
git ls-files -z '*.c' '*.h' '*.cpp' | xargs -0 -r clang-format --dry-run --Werror
# every tracked shell script, whatever its name
git grep -lzIE '^#! ?/(usr/)?bin/(env )?(ba|da)?sh' -- ':!*.c' ':!*.h' ':!*.cpp' |
    xargs -0 -r shellcheck -x

# the parsers of outside input under libFuzzer, briefly (longer by hand: -max_total_time=600)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
# with the inputs kept in tests/fuzz/corpus/<fuzzer>/ (real files, edge cases and ones that
# once cost too much) as seeds, which libFuzzer reads and never writes to
for fuzzer in build/fuzz/tests/fuzz/*_fuzz; do
    seeds=()
    corpus=tests/fuzz/corpus/${fuzzer##*/}
    if [ -d "$corpus" ]; then
        seeds=("-seed_inputs=$(find "$PWD/$corpus" -type f | sort | paste -sd, -)")
    fi
    build/fuzz/sim/appliance-run --bind "$PWD" -- "$PWD/$fuzzer" -runs=20000 -seed=1 \
        -max_len=4096 "${seeds[@]}" 2>&1 | tail -n 3
done

ctest --preset asan -j "$jobs"
