#!/bin/bash
# Runs the precheck benchmark: builds (in BUILD_DIR/precheck-bench) an appliance profile with 24
# house-brand drives and an installed drive database of about 1 MB, and an update package whose
# drive database archive offers a newer copy of it; then, inside that appliance,
#   - times the whole "updater -p" job, with the archive (tar and two moves run) and without
#     it (no external program runs), and the external programs alone;
#   - runs precheck_bench: the precheck's own work in-process, and the lookup of the 24 drives
#     with one parse of the database against a parse for every drive.
#   bench/precheck_bench.sh [BUILD_DIR] [benchmark options...]      (BUILD_DIR: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=$(realpath "${1:-build/release}")
shift || true
for f in bench/precheck_bench updater tools/vexo_package_build sim/appliance-run; do
    [ -x "$build/$f" ] || { echo "precheck_bench.sh: $build/$f is missing: build it first" >&2; exit 1; }
done
work=$build/precheck-bench
rm -rf "$work"
mkdir -p "$work"

# The database: ~2200 models, every tenth key a pattern, each model with a firmware entry and a
# default entry of three boundaries.
db() { # db VERSION_TAG
    awk -v tag="$1" 'BEGIN {
        printf "{ \"disk_compatbility_info\": {\n"
        n = 2200
        for (i = 0; i < n; i++) {
            if (i % 10 == 9) key = sprintf("VXP%04d.*-[0-9]+T", i); else key = sprintf("VX%05d-8T", i)
            tl = "{ \"qor_ver\": [\"40000.0\", \"42000.5\", \"" tag "\"], \"compatibility_interval\": [" \
                 "{ \"compatibility\": \"support\" }, { \"compatibility\": \"support\" }, " \
                 "{ \"compatibility\": \"support\" }, { \"compatibility\": \"unverified\" }] }"
            printf "  \"%s\": { \"0100\": %s,\n    \"default\": %s }%s\n", key, tl, tl, (i < n - 1 ? "," : "")
        }
        printf "} }\n"
    }'
}

profile=$work/profile
cp -a sim/profiles/precheck "$profile"
rm -rf "$profile/sys"
sed -i 's/runsystemdr="yes"/runsystemdr="no"/' "$profile/root/etc/vexoinfo.conf"
rm -rf "$profile/root/var/packages"
db 50000 > "$profile/root/var/lib/disk-compatibility/vs3600_host_v7.db"
echo 1 > "$profile/root/var/lib/disk-compatibility/vs3600_host_v7.version"
# 20 drives with a model key of their own, spread over the database, and 4 whose models only
# a pattern key late in the database matches (case-insensitively)
for i in $(seq 1 20); do
    bash sim/lay_disk.sh "$profile/sys" "sata$i" --vendor Vexotron \
        --model "$(printf 'VX%05d-8T' $((i * 105)))" --rev 0100
done
for i in 21 22 23 24; do
    bash sim/lay_disk.sh "$profile/sys" "sata$i" --vendor Vexotron \
        --model "$(printf 'vxp%04dab-%dT' $((2159 + (i - 21) * 10)) "$i")" --rev 0200
done

pkg=$work/pkg
mkdir -p "$work/sample"
cp -a sim/packages/sample/files sim/packages/sample/root "$work/sample/"
mkdir -p "$work/sample/disk-compatibility"
db 60000 > "$work/sample/disk-compatibility/vs3600_host_v7.db"
echo 2 > "$work/sample/disk-compatibility/vs3600_host_v7.version"
sim/packages/make-package.sh "$work/sample" "$pkg" "$build/tools" "$build/updater"
echo "precheck_bench.sh: installed database $(stat -c %s "$profile/root/var/lib/disk-compatibility/vs3600_host_v7.db") bytes," \
    "24 drives, archive $(stat -c %s "$pkg/DiskCompatibilityDB.tar") bytes"

binds=(--bind "$repo")
case "$build/" in "$repo"/*) ;; *) binds+=(--bind "$build") ;; esac
# shellcheck disable=SC2016  # the script is expanded by the shell inside the appliance
"$build/sim/appliance-run" --profile "$profile" "${binds[@]}" -- /bin/bash -c '
    set -u
    runs=10
    # unpacked where the installer puts it: the refresh unpacks its archive there
    pkg=/volume1/upd@te
    cp -a "$1" "$pkg"
    shift
    installed=/var/lib/disk-compatibility/vs3600_host_v7.version
    ms() { echo $(( ($2 - $1) / 1000000 )); }
    job() { # the whole job, the installed database always the older one
        local total=0 i t0 t1
        for ((i = 0; i < runs; i++)); do
            echo 1 > "$installed"
            t0=$(date +%s%N); "$pkg/updater" -p -l enu; t1=$(date +%s%N)
            total=$((total + t1 - t0))
        done
        echo $((total / runs / 1000000))
    }
    with=$(job)
    mv "$pkg/DiskCompatibilityDB.tar" "$pkg/DiskCompatibilityDB.tar.off"
    without=$(job)
    mv "$pkg/DiskCompatibilityDB.tar.off" "$pkg/DiskCompatibilityDB.tar"
    total=0
    for ((i = 0; i < runs; i++)); do
        rm -rf /tmp/x && mkdir /tmp/x
        t0=$(date +%s%N)
        /bin/tar -xf "$pkg/DiskCompatibilityDB.tar" -C /tmp/x
        /bin/mv -f /tmp/x/disk-compatibility/vs3600_host_v7.version /tmp/x/v
        /bin/mv -f /tmp/x/disk-compatibility/vs3600_host_v7.db /tmp/x/d
        t1=$(date +%s%N)
        total=$((total + t1 - t0))
    done
    tools=$((total / runs / 1000000))
    echo "whole job (updater -p, mean of $runs): ${with} ms with the database archive, ${without} ms without"
    echo "external programs alone (tar -xf and two mv): ${tools} ms, $((100 * tools / with))% of the job"
    echo "exit status of the job: $("$pkg/updater" -p -l enu >/dev/null; echo $?), verdict:"
    sed "s/^/   /" /tmp/customized_reason
    VEXO_PRECHECK_PKG=$pkg "$0" "$@"
' "$build/bench/precheck_bench" "$pkg" "$@"
