#!/bin/bash
# Sets everything up and runs an update on the default simulated appliance, showing the
# progress as the installer sees it and the outcome: exit status, progress record, update log
# and the system log lines. The appliance's files are kept in out/demo for inspection.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "demo.sh: run as root (it builds a simulated appliance)"; exit 1; }
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target updater appliance-run vexo_package_build \
    cksum sfdisk
rm -rf out/demo
status=0
build/release/sim/appliance-run --profile default --keep out/demo --bind "$PWD" -- \
    /bin/bash "$PWD/sim/demo/run-update.sh" "$PWD" "$PWD/build/release" || status=$?
echo
echo "The appliance's changed files are kept in out/demo (root/, tmp/, volume1/, syslog)."
exit "$status"
