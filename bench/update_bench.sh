#!/bin/bash
# The whole update of the default appliance with a package whose root archive is about 200 MB
# (multi-block xz), against the floor measured in the same run: decompressing the same archive
# to the volume, copying the boot files, the checksum tool over the boot files, plus the sleep
# the update must make (5 seconds before the verification).
#   bench/update_bench.sh [BUILD_DIR] [RUNS]          (BUILD_DIR: build/release, RUNS: 3)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=$(realpath "${1:-build/release}")
runs=${2:-3}
for f in updater tools/cksum tools/vexo_package_build sim/appliance-run sim/libvexosim.so; do
    [ -e "$build/$f" ] || { echo "update_bench.sh: $build/$f is missing: build it first" >&2; exit 1; }
done
work=$build/update-bench
mkdir -p "$work"
if [ ! -s "$work/hda1.tgz" ]; then
    # Programs, headers, libraries and message catalogues: about 830 MB that xz brings to about
    # 200 MB, in blocks of 8 MiB like a release archive.
    tar -C / -cf - usr/bin usr/include usr/libexec usr/lib/python3.11 usr/share/locale \
        2>/dev/null | xz -zc -1 -T2 --block-size=8MiB > "$work/hda1.tgz.part"
    mv -f "$work/hda1.tgz.part" "$work/hda1.tgz"
fi
cat "$work/hda1.tgz" > /dev/null

inner=$work/inner.sh  # under the build folder, which the sandbox sees
cat > "$inner" <<'INNER'
set -euo pipefail
repo=$1 build=$2 archive=$3
pkg=/volume1/upd@te
mount -o remount,size=3G /volume1
"$repo/sim/packages/make-package.sh" "$repo/sim/packages/sample" "$pkg" "$build/tools" \
    "$build/updater"
cp "$archive" "$pkg/hda1.tgz"
"$build/tools/vexo_package_build" --unique vexo_x86_64_vs3600 --major 7 --minor 2 \
    --build 42962 --product-version 7.2.0 --build-phase GM "$pkg" > /dev/null

# the floor; bash's time gives the wall time and the CPU time of everything run, since this
# machine's speed drifts by more than the difference being measured
TIMEFORMAT='%3R %3U %3S'
{ time {
    /usr/bin/xz -cd "$pkg/hda1.tgz" > /volume1/floor.tar
    mkdir -p /tmp/floor && cp -f "$pkg/zImage" "$pkg/rd.gz" "$pkg/grub_cksum.vexo" /tmp/floor/
    /usr/bin/cksum -o 3 /tmp/floor/* > /dev/null
    /usr/bin/cksum -o 3 /volume1/floor.tar > /dev/null
}; } 2> /tmp/floor.time
rm -rf /volume1/floor.tar /tmp/floor

{ time "$pkg/updater" -x 2> /tmp/updater.err; } 2> /tmp/update.time
# floor wall (with the 5-second sleep) and CPU, update wall and CPU
awk 'NR == 1 { fw = $1 + 5; fc = $2 + $3 } NR == 2 { uw = $1; uc = $2 + $3 }
     END { printf "%.3f %.3f %.3f %.3f\n", fw, fc, uw, uc }' /tmp/floor.time /tmp/update.time
INNER
echo "run  floor_s  update_s  ratio  floor_cpu_s  update_cpu_s  cpu_ratio"
for i in $(seq 1 "$runs"); do
    read -r floor floorcpu update updatecpu < <("$build/sim/appliance-run" --bind "$repo" \
        --bind "$build" -- /bin/bash "$inner" "$repo" "$build" "$work/hda1.tgz" | tail -n 1)
    awk -v i="$i" -v f="$floor" -v u="$update" -v fc="$floorcpu" -v uc="$updatecpu" 'BEGIN {
        printf "%-4s %-8.2f %-9.2f %-6.3f %-12.2f %-13.2f %.3f\n", i, f, u, u / f, fc, uc, uc / fc }'
done
