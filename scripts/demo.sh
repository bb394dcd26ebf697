#!/bin/bash
# Sets everything up and runs an update on the default simulated appliance, showing the
# progress as the installer sees it and the outcome: exit status, progress record, update log
# and the system log lines. Then runs the compatibility precheck ("updater -p") on the
# "precheck" appliance, where one check blocks the update and two others warn, showing the
# verdict the installer reads. The appliances' files are kept in out/demo and
# out/demo-precheck for inspection.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "demo.sh: run as root (it builds a simulated appliance)"; exit 1; }
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target updater appliance-run vexo_package_build \
    cksum sfdisk
rm -rf out/demo out/demo-precheck
status=0
build/release/sim/appliance-run --profile default --keep out/demo --bind "$PWD" -- \
    /bin/bash "$PWD/sim/demo/run-update.sh" "$PWD" "$PWD/build/release" || status=$?
echo
echo "The appliance's changed files are kept in out/demo (root/, tmp/, volume1/, syslog)."
echo
echo "######## The compatibility precheck on the \"precheck\" appliance"
build/release/sim/appliance-run --profile precheck --keep out/demo-precheck --bind "$PWD" -- \
    /bin/bash "$PWD/sim/demo/run-precheck.sh" "$PWD" "$PWD/build/release" || status=$?
echo
echo "The precheck appliance's changed files are kept in out/demo-precheck."
exit "$status"
