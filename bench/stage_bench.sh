#!/bin/bash
# Runs the staging benchmark: prepares (once, kept in BUILD_DIR/stage-bench) a multi-block xz
# root archive of about 200 MB from system files of the host, warms it into the page cache and
# runs stage_bench inside the appliance, where the staged archive lands on a tmpfs volume.
#   bench/stage_bench.sh [BUILD_DIR] [benchmark options...]      (BUILD_DIR: build/release)
# Without options each benchmark runs five times, interleaved at random, since one extraction
# takes seconds and the machine's load varies meanwhile.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=$(realpath "${1:-build/release}")
shift || true
if [ $# -eq 0 ]; then
    set -- --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
fi
for f in bench/stage_bench tools/cksum sim/appliance-run; do
    [ -x "$build/$f" ] || { echo "stage_bench.sh: $build/$f is missing: build it first" >&2; exit 1; }
done
work=$build/stage-bench
mkdir -p "$work"

if [ ! -s "$work/hda1.tgz" ]; then
    # Programs, headers, libraries and message catalogues: about 830 MB that xz brings to
    # about 200 MB, in blocks of 8 MiB like a release archive.
    tar -C / -cf - usr/bin usr/include usr/libexec usr/lib/python3.11 usr/share/locale \
        2>/dev/null | xz -zc -1 -T2 --block-size=8MiB > "$work/hda1.tgz.part"
    mv -f "$work/hda1.tgz.part" "$work/hda1.tgz"
fi
xz --robot --list "$work/hda1.tgz" | awk -F'\t' '$1 == "totals" {
    printf "stage_bench.sh: archive %.1f MB in %d blocks, %.1f MB extracted\n", $4 / 1e6, $3, $5 / 1e6 }'
cat "$work/hda1.tgz" > /dev/null

binds=(--bind "$repo")
case "$build/" in "$repo"/*) ;; *) binds+=(--bind "$build") ;; esac
VEXO_STAGE_DIR=$work "$build/sim/appliance-run" "${binds[@]}" -- "$build/bench/stage_bench" "$@"
