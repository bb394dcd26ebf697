#!/bin/bash
# rehearse_bench.sh BUILD_DIR [CORES [FORM]]
#
# How well the rehearsal of a package spreads its sandboxes over the machine's cores. Measured
# in one run, with the sample package:
# - the bare runs: the installer's sequence (sim/rehearse/unit.sh) run directly in
#   appliance-run on each of four profiles (default, sas-chain, sas-multipath, ha_pair), one
#   after the other, then vexo-rehearse on the same four profiles; REPS rounds of these taking
#   turns. The rehearsal's time must be at most the larger of the longest bare run and 1.2 times
#   the sum of the bare runs divided by the cores.
# - the crash matrix on the default profile (FORM: short, the default, or full): its plan and
#   each of its rows run bare, one after the other (matrix.sh plan and row), then vexo-rehearse
#   --matrix=FORM on the profile.
#   The bound takes the rows as waiting for the plan (it counts the update's events), with the
#   unit's sequence beside them: the larger of the unit's sequence and the plan followed by the
#   larger of the longest row and 1.2 times the sum of the rows divided by the cores. (Rows that
#   need no count start with the plan.)
# CORES: the cores everything runs on (taskset to the first CORES of them; default: all the
# machine's); vexo-rehearse spreads its runs as it does by default. Prints the figures; exits
# non-zero when a bound is missed. Each time but a matrix row's is the median of REPS runs
# (default 3: one run's time varies by a few per cent). Writes only below
# BUILD_DIR/rehearse-bench; run as root.
set -uo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "$1")
cores=${2:-$(nproc)}
form=${3:-short}
reps=${REPS:-3}
# run the whole bench on those cores (the bare runs too, though one at a time)
if [ -z "${REHEARSE_BENCH_PINNED:-}" ] && [ "$cores" -lt "$(nproc)" ]; then
    REHEARSE_BENCH_PINNED=1 exec taskset -c "0-$((cores - 1))" "$0" "$@"
fi
work=$build/rehearse-bench
rm -rf "$work"
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
runner=$build/sim/appliance-run
scripts=$src/sim/rehearse
"$src/sim/packages/make-package.sh" "$src/sim/packages/sample" "$work/package" "$build/tools" \
    "$build/updater" >/dev/null || exit 1
pkg=$work/package
status=0

now() { date +%s.%N; }
# seconds between two times
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
# bound MAX SUM: the larger of MAX and 1.2 SUM / cores
bound() { awk -v m="$1" -v s="$2" -v c="$cores" 'BEGIN { b = 1.2 * s / c; printf "%.3f", (m > b ? m : b) }'; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
# once CMD...: its seconds; a failed run prints "failed"
once() {
    local t0
    t0=$(now)
    "$@" >/dev/null 2>&1 || { echo failed; return 1; }
    elapsed "$t0" "$(now)"
}
median() { printf '%s\n' "$@" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }
# timed CMD...: the median of REPS runs' seconds; a failed run prints "failed"
timed() {
    local i t times=()
    for ((i = 0; i < reps; i++)); do
        t=$(once "$@") || { echo failed; return 1; }
        times+=("$t")
    done
    median "${times[@]}"
}
# shellcheck disable=SC2317  # run through timed
bare() {
    "$runner" --profile "$1" --bind "$scripts" --bind "$pkg" -- /bin/bash "$scripts/unit.sh" \
        "$pkg" enu "$build/sim/sas-reset"
}

# The bare runs and the rehearsal take turns, REPS rounds of them: the machine's speed drifts by
# a few per cent over a minute, which would otherwise fall on one side of the comparison.
profiles=(default sas-chain sas-multipath ha_pair)
declare -A bare_times=()
rehearsal_times=()
for ((r = 0; r < reps; r++)); do
    for p in "${profiles[@]}"; do
        t=$(once bare "$p") || { echo "bare run on $p failed"; status=1; t=0; }
        bare_times[$p]+="$t "
    done
    t=$(once "$build/tools/vexo-rehearse" "$pkg" "${profiles[@]/#/--profile=}") ||
        { echo "the rehearsal failed"; status=1; }
    rehearsal_times+=("$t")
done
sum=0 longest=0
for p in "${profiles[@]}"; do
    # shellcheck disable=SC2086  # a list of times
    t=$(median ${bare_times[$p]})
    echo "bare run $p: ${t}s"
    sum=$(awk -v a="$sum" -v b="$t" 'BEGIN { print a + b }')
    longest=$(awk -v a="$longest" -v b="$t" 'BEGIN { print (b > a ? b : a) }')
done
rehearsal=$(median "${rehearsal_times[@]}")
limit=$(bound "$longest" "$sum")
echo "rehearsal of 4 profiles on $cores cores: ${rehearsal}s (bare: longest ${longest}s, sum ${sum}s; bound ${limit}s)"
le "$rehearsal" "$limit" || { echo "  over the bound"; status=1; }
# For reference, what the machine itself takes from the longest run beside the others: the four
# bare runs started at once, without the cores the rehearsal gives them; the pair's time and the
# time until the last has ended (medians of REPS rounds).
pair_beside=() all_beside=()
for ((r = 0; r < reps; r++)); do
    t0=$(now)
    for p in default sas-chain sas-multipath; do bare "$p" >/dev/null 2>&1 & done
    bare ha_pair >/dev/null 2>&1
    pair_beside+=("$(elapsed "$t0" "$(now)")")
    wait
    all_beside+=("$(elapsed "$t0" "$(now)")")
done
echo "  for reference, the four bare runs started at once: the pair's $(median "${pair_beside[@]}")s, all $(median "${all_beside[@]}")s"

# the matrix on the default profile
unit=$(timed bare default)
planned=$(timed "$scripts/matrix.sh" plan "$runner" "$pkg" "$form")
plan=$("$scripts/matrix.sh" plan "$runner" "$pkg" "$form" 2>/dev/null)
count=$(sed -n 's/^events|//p' <<<"$plan")
rows_sum=0 rows_longest=0 n=0
while IFS= read -r spec; do
    case $spec in events\|* | table\|*) continue ;; esac
    t0=$(now)
    "$scripts/matrix.sh" row "$runner" "$pkg" "$spec" --events "$count" >/dev/null 2>&1
    t=$(elapsed "$t0" "$(now)")
    n=$((n + 1))
    rows_sum=$(awk -v a="$rows_sum" -v b="$t" 'BEGIN { print a + b }')
    rows_longest=$(awk -v a="$rows_longest" -v b="$t" 'BEGIN { print (b > a ? b : a) }')
done <<<"$plan"
matrix=$(timed "$build/tools/vexo-rehearse" "$pkg" --profile default --matrix="$form") ||
    { echo "the matrix rehearsal failed"; status=1; }
limit=$(awk -v u="$unit" -v p="$planned" -v r="$(bound "$rows_longest" "$rows_sum")" \
    'BEGIN { printf "%.3f", (u > p + r ? u : p + r) }')
echo "$form matrix on default, $n rows on $cores cores: ${matrix}s (bare: unit ${unit}s, plan ${planned}s, rows longest ${rows_longest}s, sum ${rows_sum}s; bound ${limit}s)"
le "$matrix" "$limit" || { echo "  over the bound"; status=1; }
exit $status
