#!/bin/bash
# crash_matrix.sh BUILD_DIR [short]
#
# The crash matrix of an update of the default appliance with the sample package and this
# build's updater: every crash point of an update with a normal and a failing retry, the updater
# alone killed at the starts of its programs, the same after a completed update, and two
# updaters at once. sim/rehearse/matrix.sh, the engine that the rehearsal of a package runs too,
# describes the rows, the table it prints and the rules each row must keep. The short form is
# the suite's; the full form takes long. Writes only below BUILD_DIR/crash-matrix.
#
# Exits non-zero when any row breaks one of the rules.
set -uo pipefail
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [short]" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
mode=${2:-full}
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$build/crash-matrix
rm -rf "$work"
mkdir -p "$work"
if ! "$repo/sim/packages/make-package.sh" "$repo/sim/packages/sample" "$work/package" \
    "$build/tools" "$build/updater" >"$work/package.log" 2>&1; then
    echo "the sample package cannot be built: $(cat "$work/package.log")" >&2
    exit 1
fi
exec "$repo/sim/rehearse/matrix.sh" all "$build/sim/appliance-run" "$work/package" "$mode" \
    --work "$work"
