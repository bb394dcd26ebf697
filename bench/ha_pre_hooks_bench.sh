#!/bin/bash
# Runs the high-availability pre-update hooks benchmark on the active server of the simulated
# pair (profile ha_pair):
#   bench/ha_pre_hooks_bench.sh [BUILD_DIR] [benchmark options...]      (BUILD_DIR: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=$(realpath "${1:-build/release}")
shift || true
for f in bench/ha_pre_hooks_bench sim/appliance-run; do
    [ -x "$build/$f" ] || { echo "ha_pre_hooks_bench.sh: $build/$f is missing: build it first" >&2; exit 1; }
done
binds=(--bind "$repo")
case "$build/" in "$repo"/*) ;; *) binds+=(--bind "$build") ;; esac
"$build/sim/appliance-run" --profile ha_pair "${binds[@]}" -- "$build/bench/ha_pre_hooks_bench" "$@"
