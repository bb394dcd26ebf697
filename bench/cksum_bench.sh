#!/bin/bash
# Runs the checksum benchmarks side by side in one run: prepares a 1 GiB file, a 4 KiB file and
# a folder of 300 files of 1 MB with its manifest (kept in BUILD_DIR/cksum-bench and warmed into
# the page cache), a copy of the host's GNU cksum and a static do-nothing program, then runs
# cksum_bench inside the appliance, where the manifest check finds the project's tool at
# "/usr/bin/cksum".
#   bench/cksum_bench.sh [BUILD_DIR] [benchmark options...]      (BUILD_DIR: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=$(realpath "${1:-build/release}")
shift || true
for f in bench/cksum_bench tools/cksum tools/vexo_package_build sim/appliance-run updater; do
    [ -x "$build/$f" ] || { echo "cksum_bench.sh: $build/$f is missing: build it first" >&2; exit 1; }
done
work=$build/cksum-bench
mkdir -p "$work"

if [ "$(stat -c %s "$work/big" 2>/dev/null || echo 0)" != 1073741824 ]; then
    head -c 1073741824 /dev/urandom > "$work/big"
fi
[ -f "$work/f4k" ] || head -c 4096 /dev/urandom > "$work/f4k"
many=$work/root300/.vexo/patch
if [ ! -f "$many/checksum.vexo" ]; then
    rm -rf "$work/root300"
    mkdir -p "$many"
    for i in $(seq -w 1 300); do head -c 1000000 /dev/urandom > "$many/f$i.bin"; done
    "$build/tools/vexo_package_build" --partial --unique bench --major 7 --minor 2 --build 1 \
        --extract-size 0 "$many" > /dev/null
fi

# The host's GNU cksum, before the appliance puts the project's tool at its path.
gnu=""
if /usr/bin/cksum --version 2>/dev/null | grep -q "GNU coreutils"; then
    cp -f /usr/bin/cksum "$work/gnu-cksum"
    gnu=$work/gnu-cksum
fi
echo 'int main(void) { return 0; }' | gcc -O2 -static -x c - -o "$work/noop"

cat "$work/big" "$work/f4k" "$many"/* > /dev/null

binds=(--bind "$repo")
case "$build/" in "$repo"/*) ;; *) binds+=(--bind "$build") ;; esac
# shellcheck disable=SC2016  # the command's text is expanded by the shell inside the appliance
VEXO_BENCH_DIR=$work VEXO_CKSUM_TOOL=$build/tools/cksum VEXO_GNU_CKSUM=$gnu VEXO_NOOP=$work/noop \
    VEXO_UPDATER=$build/updater "$build/sim/appliance-run" "${binds[@]}" -- /bin/sh -c '
        cmp -s "$VEXO_CKSUM_TOOL" /usr/bin/cksum || cp -f "$VEXO_CKSUM_TOOL" /usr/bin/cksum
        ln -sfn "$VEXO_BENCH_DIR/root300" /tmpRoot
        exec "$0" "$@"' "$build/bench/cksum_bench" "$@"
