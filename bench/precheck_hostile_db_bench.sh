#!/bin/bash
# Runs the precheck against a hostile drive database: an update package whose drive database
# archive brings a newer database of 300 model keys like "(.{0,255}){7}Q1$" (37 KB, each key
# within the node limit of a pattern, each costing seconds and megabytes to match), installed
# by the precheck's refresh and then looked up for the three drives of the "precheck" unit
# (without its disaster-recovery role and add-on packages, which block before the drives).
# Prints the job's elapsed time, peak memory (maximum resident set size) and exit status, as
# /usr/bin/time -v measures them inside the appliance.
#   bench/precheck_hostile_db_bench.sh [BUILD_DIR]      (BUILD_DIR: build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=$(realpath "${1:-build/release}")
for f in updater tools/vexo_package_build sim/appliance-run; do
    [ -x "$build/$f" ] || { echo "precheck_hostile_db_bench.sh: $build/$f is missing: build it first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "precheck_hostile_db_bench.sh: /usr/bin/time is missing" >&2; exit 1; }
work=$build/precheck-hostile-db
rm -rf "$work"
mkdir -p "$work/sample/disk-compatibility"

awk 'BEGIN {
    printf "{ \"disk_compatbility_info\": {\n"
    n = 300
    for (i = 0; i < n; i++) {
        printf "  \"(.{0,255}){7}Q%d$\": { \"default\": { \"qor_ver\": [], " \
               "\"compatibility_interval\": [ { \"compatibility\": \"not_support\" } ] } }%s\n", \
               i, (i < n - 1 ? "," : "")
    }
    printf "} }\n"
}' > "$work/sample/disk-compatibility/vs3600_host_v7.db"
echo 99 > "$work/sample/disk-compatibility/vs3600_host_v7.version"
cp -a sim/packages/sample/files sim/packages/sample/root "$work/sample/"
# the "precheck" unit without what blocks its update before the drives are looked at
profile=$work/profile
cp -a sim/profiles/precheck "$profile"
sed -i 's/runsystemdr="yes"/runsystemdr="no"/' "$profile/root/etc/vexoinfo.conf"
rm -rf "$profile/root/var/packages"
pkg=$work/pkg
sim/packages/make-package.sh "$work/sample" "$pkg" "$build/tools" "$build/updater"
echo "precheck_hostile_db_bench.sh: database $(stat -c %s "$work/sample/disk-compatibility/vs3600_host_v7.db") bytes"

binds=(--bind "$repo")
case "$build/" in "$repo"/*) ;; *) binds+=(--bind "$build") ;; esac
# shellcheck disable=SC2016  # the script is expanded by the shell inside the appliance
"$build/sim/appliance-run" --profile "$profile" "${binds[@]}" -- /bin/bash -c '
    pkg=/volume1/upd@te
    cp -a "$1" "$pkg"
    /usr/bin/time -v "$pkg/updater" -p -l enu 2>/tmp/time.txt >/dev/null
    echo "exit status of updater -p: $?"
    grep -E "Elapsed|Maximum resident" /tmp/time.txt
    echo "installed version: $(cat /var/lib/disk-compatibility/vs3600_host_v7.version)"
    echo "patterns refused: $(grep -c "too long or complex" /sandbox/syslog)"
    echo "verdict:"
    sed "s/^/   /" /tmp/customized_reason
' precheck_hostile_db "$pkg"
