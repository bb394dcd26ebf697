#!/bin/bash
# Signed packages, two figures in one run:
# 1. BLAKE2b-256 of a package's files (six files, 448 MB, warmed into the page cache): the
#    signature check's hashing on one thread, two and all processors, in one process and once in
#    a fresh process as the updater does it, against b2sum -l 256 (sign_hash_bench; wall and CPU
#    time).
# 2. The whole update (the package of update_bench.sh, root archive about 200 MB) of the package
#    signed, on a unit holding the key, against the same package unsigned on a unit without keys,
#    both in the same appliance, their order alternating from run to run.
#   bench/sign_bench.sh [BUILD_DIR] [RUNS]          (BUILD_DIR: build/release, RUNS: 3)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=$(realpath "${1:-build/release}")
runs=${2:-3}
for f in updater tools/cksum tools/vexo_package_build bench/sign_hash_bench sim/appliance-run \
    sim/libvexosim.so; do
    [ -e "$build/$f" ] || { echo "sign_bench.sh: $build/$f is missing: build it first" >&2; exit 1; }
done
work=$build/sign-bench
mkdir -p "$work/files"
for i in 1 2 3 4; do
    [ "$(stat -c %s "$work/files/big$i" 2>/dev/null || echo 0)" = 100663296 ] ||
        head -c 100663296 /dev/urandom > "$work/files/big$i"
done
for i in 1 2; do
    [ "$(stat -c %s "$work/files/small$i" 2>/dev/null || echo 0)" = 33554432 ] ||
        head -c 33554432 /dev/urandom > "$work/files/small$i"
done
cat "$work/files"/* > /dev/null
binds=(--bind "$repo")
case "$build/" in "$repo"/*) ;; *) binds+=(--bind "$build") ;; esac
VEXO_BENCH_DIR=$work/files "$build/sim/appliance-run" "${binds[@]}" -- \
    "$build/bench/sign_hash_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

# The root archive of update_bench.sh.
archive=$build/update-bench/hda1.tgz
if [ ! -s "$archive" ]; then
    mkdir -p "$(dirname "$archive")"
    tar -C / -cf - usr/bin usr/include usr/libexec usr/lib/python3.11 usr/share/locale \
        2>/dev/null | xz -zc -1 -T2 --block-size=8MiB > "$archive.part"
    mv -f "$archive.part" "$archive"
fi
cat "$archive" > /dev/null
[ -s "$work/release.key" ] || minisign -G -W -f -p "$work/release.pub" -s "$work/release.key" >/dev/null

inner=$work/inner.sh  # under the build folder, which the sandbox sees
cat > "$inner" <<'INNER'
set -euo pipefail
repo=$1 build=$2 archive=$3 work=$4 order=$5
pkg=/volume1/upd@te
mount -o remount,size=3G /volume1
TIMEFORMAT='%3R'
one() {  # one update: signed or unsigned
    rm -rf "$pkg" /volume1/VexoUpgrade* /volume1/checksum.vexo /etc.defaults/update-keys
    local sign=()
    if [ "$1" = signed ]; then
        mkdir -p /etc.defaults/update-keys
        cp "$work/release.pub" /etc.defaults/update-keys/
        sign=(--sign "$work/release.key")
    fi
    "$repo/sim/packages/make-package.sh" "$repo/sim/packages/sample" "$pkg" "$build/tools" \
        "$build/updater"
    cp "$archive" "$pkg/hda1.tgz"
    "$build/tools/vexo_package_build" --unique vexo_x86_64_vs3600 --major 7 --minor 2 \
        --build 42962 --product-version 7.2.0 --build-phase GM "${sign[@]}" "$pkg" > /dev/null
    sync
    { time "$pkg/updater" -x 2> /tmp/updater.err; } 2> "/tmp/$1.time"
}
if [ "$order" = 0 ]; then one unsigned; one signed; else one signed; one unsigned; fi
echo "$(cat /tmp/unsigned.time) $(cat /tmp/signed.time)"
INNER
echo "run  unsigned_s  signed_s  ratio"
for i in $(seq 1 "$runs"); do
    read -r unsigned signed < <("$build/sim/appliance-run" "${binds[@]}" -- /bin/bash "$inner" \
        "$repo" "$build" "$archive" "$work" $((i % 2)) | tail -n 1)
    awk -v i="$i" -v u="$unsigned" -v s="$signed" 'BEGIN {
        printf "%-4s %-11.2f %-9.2f %.3f\n", i, u, s, s / u }'
done
