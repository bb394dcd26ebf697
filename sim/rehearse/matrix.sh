#!/bin/bash
# matrix.sh: the crash matrix of an update package on a simulated unit, the one engine that
# tests/crash_matrix.sh and the rehearsal of a package (vexo-rehearse --matrix) run.
#
#   matrix.sh all RUNNER PACKAGE MODE [--profile P] [--jobs N] [--keep DIR] [--work DIR]
#             [--rows FILE]
#       The whole matrix: plan, rows (N at a time, each in a fresh appliance), report.
#   matrix.sh plan RUNNER PACKAGE MODE [--profile P]
#       Prints the rows of the matrix in table order and counts the events of an update.
#   matrix.sh row RUNNER PACKAGE SPEC [--profile P] [--keep DIR] [--events COUNT|@FILE]
#       Runs one row of the plan in an appliance of its own; prints its result line.
#   matrix.sh report [--rows FILE]
#       Reads "SPEC<TAB>RESULT[<TAB>KEY]" lines in table order, prints the table and judges
#       it (KEY, e.g. the name of the row's kept folder, is passed on to FILE).
#
# RUNNER is the sandbox's appliance-run, PACKAGE an unpacked update package (a folder of the
# host, bound read-only into each appliance and copied to /volume1/upd@te there), MODE "full"
# or "short", P the profile of the appliances (default "default"). With --keep each row's
# appliance is kept in DIR/<row>/ (appliance-run --keep), the package's own files taken out.
#
# Two dimensions, each row in a fresh appliance:
#
# 1. A crash, then a retry. The updater is killed with SIGKILL at one crash point of an update
#    (the Nth start of an external program or write of the progress file, counted by the
#    sandbox's device layer from /sandbox/crash.at); then it runs again on the same appliance,
#    either normally ("-") or made to fail at a chosen point: "analysis" (the package names
#    another model), "install" (no manifest lines can be collected), "verify" (the checksum tool
#    fails) or "extract" (xz cannot start).
#    A row "N/alone" kills the updater alone at the Nth event, a start of a program, and lets
#    that program go on (/sandbox/crash.alone): the program must die with the updater (a copy
#    onto the boot partition, a backup copy, the extraction...), and the retry must find nothing
#    of the killed run still at work.
#    A row "N/second" does the same after a completed update (before the restart that would
#    take its staging): the killed run and its retry are a second update. Its rows with N = 0
#    have no crash, only the failing second update. After a failed retry the unit must be as the
#    completed update left it: its boot files and its very staged files (the same inodes, the
#    same contents), unless the killed second update had written its success record (its work
#    was done); the staging must always be whole.
# 2. Two updaters at once: a second one started DELAY seconds after the first.
#
# After every row boot partition 2 must be whole: every entry of its manifest matches its file,
# and its kernel, ramdisk and boot loader checksums are all the old release's or all the new
# one's. A retry without a fault must succeed, one with a fault must end with that fault's
# status; of two updaters at once, one must succeed and the other fail at once with status 4
# (another update runs), unless the first had already finished when the second started.
#
# Full form: every crash point N = 1, 2, ... (until an update finishes before reaching N) with
# every retry, the updater alone killed at every start of a program with a normal and a failing
# retry, and the pair at several delays. Short form: the crash points inside the writing of
# the boot files and at a quarter, half and three quarters of an update, each with a normal and
# a failing retry, the updater alone killed while its programs copy the ramdisk, back up the
# boot files and extract the root archive, and the pair at two delays.
#
# A row's crash point N is a number, "@TEXT" (the first event whose description holds TEXT) or
# "%P" (P per cent of an update's events, the integer part): the plan prints the short form's
# rows, and then "table|ROWS", before it counts the events, so that its rows can start while it
# counts; it ends with "events|COUNT" (the full form's rows, numbered, come just before). A "%P"
# row killed in a first update takes that COUNT (row --events), waits in its ready appliance
# until the host's FILE holds it (--events @FILE), or counts the events first, in an appliance of
# their own; a "second" row takes its points from the events of its own completed update. The
# result line and the table give the number.
#
# The table has one row per run:
#   N        the crash point ("N/alone": the updater alone killed there), or "pair+DELAY"
#   retry    the retry's fault ("-" for none), or the second updater's exit status
#   event    the first run's last event (the call it was killed before)
#   rc2      the retry's (or the first updater's) exit status
#   boot2    "ok" when boot partition 2 is whole, else "BAD" or "MIXED"; "/new" or "/old" tells
#            whose files it holds
#   left     what is left behind: "staged" (staged files after a failed retry: a fault beside
#            the old boot files only; beside the new ones they are the staging of a first run
#            killed in its ending, once its work was done), "backup" (the backup folder after a
#            successful one), "bootmnt" (/tmp/bootmnt still mounted),
#            "lock" (the boot lock semaphore not free), "counter" (the kernel's count of
#            boot-device users still 1), "procs" (programs of the killed run still at work a
#            moment after it was killed: they must have died with it), "unstaged" (after a
#            completed update, its staging is no longer there as it was), "-" for nothing
#
# report exits non-zero when any row breaks one of the rules above. Its --rows FILE gets one
# line per judged row for programs:
#   point|N|MODE|FAULT|LAST|RC2|BOOT|LEFT|NOTE|KEY     (MODE "at", "alone" or "second")
#   pair|DELAY|RUNNING|RC1|RC2|BOOT|LEFT|NOTE|KEY
# NOTE is empty when the row keeps every rule.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self="$here/$(basename "${BASH_SOURCE[0]}")"
# shellcheck source=sim/rehearse/judge.sh
. "$here/judge.sh"

PACKAGE=/volume1/upd@te
FAULTS=(- analysis install verify extract)

# The status a retry with each fault must end with.
expected_status() {
    case $1 in
        -) echo 0 ;;
        analysis) echo 12 ;;
        install) echo 16 ;;
        verify) echo 21 ;;
        extract) echo 26 ;;
    esac
}

# What makes the retry fail: a text whose start the device layer refuses (/sandbox/spawn.fail).
fault_text() {
    case $1 in
        install) echo "/bin/grep -i" ;;
        extract) echo "/usr/bin/xz -cd" ;;
    esac
}

# The package unpacked where the installer leaves it, from the host's folder $1.
make_package() {
    rm -rf "$PACKAGE" && mkdir -p "$PACKAGE" && cp -a "$1/." "$PACKAGE/"
}

# The first event of the list $1 (one a line) that holds the text $2: its line number.
event_at() {
    printf '%s\n' "$1" | grep -n -F -- "$2" | head -n 1 | cut -d: -f1
}

# The crash point $1 of a row resolved against the events $2 of an update (one a line): "@TEXT"
# the first event that holds TEXT, "%P" P per cent of the events, a number as it is; nothing
# when TEXT is no event's.
resolve_point() {
    case $1 in
        @*) event_at "$2" "${1#@}" ;;
        %*) echo $(($(printf '%s\n' "$2" | grep -c .) * ${1#%} / 100)) ;;
        *) echo "$1" ;;
    esac
}

# An update, its events counted (a crash point too late to be reached); prints them.
counted_update() {
    rm -f /sandbox/crash.events
    echo 1000000 >/sandbox/crash.at
    (cd "$PACKAGE" && ./updater) >/dev/null 2>&1
    local rc=$?
    rm -f /sandbox/crash.at
    cat /sandbox/crash.events 2>/dev/null
    return $rc
}

# The events of an update of the package $1 in this appliance, one a line.
inner_count() {
    make_package "$1" || return 1
    echo 100 >/sandbox/timewarp
    counted_update
}

# The count of an update's events, once the file $1 holds it (written whole, by a rename); waits
# at most two minutes. The file may say "-": the events could not be counted.
wait_count() {
    local nap i count=""
    exec {nap}<> <(:)  # a pipe nobody writes to: a read of it with a timeout is a sleep
    for ((i = 0; i < 12000; i++)); do
        [ -s "$1" ] && { read -r count <"$1"; break; }
        read -r -t 0.01 -u "$nap"
    done
    exec {nap}<&-
    echo "$count"
}

# A row in this appliance: inner SOURCE N FAULT MODE [COUNT|@FILE] (see run_row).
inner() {
    local source=$1 n=$2 fault=$3 mode=${4:-at} total=${5:-} match=""
    make_package "$source" || { echo "RESULT|$n|$fault|-|package copy failed|-|-|-|-"; return; }
    echo 100 >/sandbox/timewarp
    local first_staging=""
    if [ "$mode" = second ]; then
        # a completed update first: the next run is a second one, killed at the point of this
        # one's events
        local first
        if ! first=$(counted_update); then
            echo "RESULT|$n|$fault|-|the first update failed|-|-|-|-"
            return
        fi
        n=$(resolve_point "$n" "$first")
        [ -n "$n" ] || { echo "RESULT|$2|$fault|-|no such event in an update|-|-|-|-"; return; }
        make_package "$source" || { echo "RESULT|$n|$fault|-|package copy failed|-|-|-|-"; return; }
        first_staging=$(staging_ids)
        mode="at"
    fi
    save_old_boot
    case $n in
        @*) match=${n#@} ;;  # the device layer finds the event by its text
        %*)
            [ "${total#@}" = "$total" ] || total=$(wait_count "${total#@}")
            case $total in
                '' | *[!0-9]*)
                    echo "RESULT|$n|$fault|-|the events were not counted|-|-|-|-"
                    return
                    ;;
            esac
            n=$((total * ${n#%} / 100))
            ;;
    esac
    rm -f /sandbox/crash.events
    local pid=0 rc1=137
    if [ "$n" != 0 ]; then
        echo "${match:-$n}" >"/sandbox/crash.$mode"
        # its own process group, so that whatever it started can be found after it is killed
        (cd "$PACKAGE" && exec setsid ./updater) >/dev/null 2>&1 &
        pid=$!
        wait "$pid"
        rc1=$?
    fi
    rm -f /sandbox/crash.at /sandbox/crash.alone
    local count=0 last="-"
    if [ -f /sandbox/crash.events ]; then
        count=$(wc -l </sandbox/crash.events)
        last=$(tail -n 1 /sandbox/crash.events | tr '|' '/' | sed 's/ *$//')
    fi
    if [ -n "$match" ]; then
        n=$count
        case $last in *"$match"*) ;; *) n=$((count + 1)) ;; esac  # not reached
    fi
    local reached=yes
    if [ "$rc1" -ne 137 ] || [ "$count" -lt "$n" ]; then
        reached=no
    fi
    local procs="" found
    local -a left_pids=()
    if found=$(leftover_procs); then
        read -ra left_pids <<<"$found"
    fi
    if [ ${#left_pids[@]} -gt 0 ] || { [ "$pid" != 0 ] && pgrep -g "$pid" >/dev/null 2>&1; }; then
        procs=procs
        [ "$pid" != 0 ] && kill -KILL -- "-$pid" 2>/dev/null
        kill -KILL "${left_pids[@]}" 2>/dev/null
        sleep 0.2
    fi

    case $fault in
        -) ;;
        analysis) sed -i 's/^unique=.*/unique="other_model"/' "$PACKAGE/VERSION" ;;
        verify)
            printf '#!/bin/sh\nexit 1\n' >/tmp/broken-cksum
            chmod 755 /tmp/broken-cksum
            mount --bind /tmp/broken-cksum /usr/bin/cksum
            ;;
        *) fault_text "$fault" >/sandbox/spawn.fail ;;
    esac
    (cd "$PACKAGE" && ./updater) >/dev/null 2>&1
    local rc2=$?
    rm -f /sandbox/spawn.fail
    [ "$fault" = verify ] && umount /usr/bin/cksum

    local boot left
    boot=$(judge_boot)
    left=$(leftovers "$rc2")
    [ -n "$procs" ] && left="${left#-} $procs"
    if [ -n "$first_staging" ]; then
        # A second update killed after its success record had done all its work: the staging
        # is then its own, whole. Before that, a failed retry must leave the first one's.
        local done_second=no
        grep -q '^progress [RS]:0:' /sandbox/crash.events 2>/dev/null && done_second=yes
        if [ "$rc2" != 0 ] && [ "$done_second" = no ] &&
            [ "$(staging_ids)" != "$first_staging" ]; then
            left="${left#-} unstaged"
        elif ! staging_whole; then
            left="${left#-} unstaged"
        fi
    fi
    echo "RESULT|$n|$fault|$reached|$last|$rc2|$boot|$left|$count"
}

# Two updaters, the second started $2 seconds after the first.
inner_pair() {
    local source=$1 delay=$2
    make_package "$source" || { echo "PAIR|$delay|-|-|package copy failed|-"; return; }
    save_old_boot
    echo 100 >/sandbox/timewarp
    # a root archive too large for two extractions at once on the volume
    (cd "$PACKAGE" && exec ./updater -x) >/dev/null 2>&1 &
    local first=$!
    sleep "$delay"
    local running=0
    kill -0 "$first" 2>/dev/null && running=1
    (cd "$PACKAGE" && ./updater -x) >/dev/null 2>&1
    local rc2=$?
    wait "$first"
    local rc1=$?
    local boot left best=$rc1
    [ "$rc2" = 0 ] && best=0
    boot=$(judge_boot)
    left=$(leftovers "$best")
    echo "PAIR|$delay|$running|$rc1|$rc2|$boot|$left"
}

# Runs `command...` in an appliance of the profile: run_in KEEP [--bind DIR... --] COMMAND...
# (KEEP "" for none; DIR a further folder of the host, read-only).
run_in() {
    local keep=$1
    shift
    local -a opts=(--profile "$profile" --bind "$here" --bind "$package")
    [ -n "$keep" ] && opts+=(--keep "$keep")
    if [ "${1:-}" = --bind ]; then
        while [ "$1" = --bind ]; do
            opts+=(--bind "$2")
            shift 2
        done
        shift  # --
    fi
    "$runner" "${opts[@]}" -- /bin/bash "$@"
}

# The package's own files in a kept appliance are the package, not what the run left: they go,
# and a list of them stays.
prune_kept() {
    local keep=$1 dir f
    for dir in "$keep/volume1/upd@te" "$keep"/*/volume1/upd@te; do
        [ -d "$dir" ] || continue
        (cd "$dir" && find . -type f -print) | while IFS= read -r f; do
            if cmp -s "$dir/$f" "$package/$f"; then
                rm -f "$dir/$f"
                echo "${f#./}"
            fi
        done >"$dir.same-as-package"
    done
}

# The events of an update of the package on the profile, one a line.
count_events() {
    run_in "" "$self" --inner-count "$package" 2>/dev/null
}

# The texts of the events that rows of the short form are killed at.
SHORT_TEXTS=("cp -f rd.gz /tmp/bootmnt" "cp -f /tmp/bootmnt/zImage" "/usr/bin/xz -cd")

# The rows of the short form. They need no count of the events beforehand: their points are
# the events of given texts, or shares of an update's events ("%P", counted for the table, or
# by a "second" row's own first update).
short_table() {
    local fault mid="@${SHORT_TEXTS[0]}"
    # the kernel is written, the ramdisk is next: the boot partition holds a mix
    for fault in "${FAULTS[@]}"; do
        echo "row|$mid|$fault|at"
    done
    echo "row|%25|-|at"
    echo "row|%25|verify|at"
    echo "row|%50|-|at"
    echo "row|%50|extract|at"
    echo "row|%75|analysis|at"
    echo "row|%75|install|at"
    echo "row|$mid|-|alone"
    echo "row|$mid|verify|alone"
    echo "row|0|verify|second"
    echo "row|0|extract|second"
    echo "row|$mid|-|second"
    echo "row|%50|extract|second"
    echo "row|@${SHORT_TEXTS[1]}|-|alone"
    echo "row|@${SHORT_TEXTS[2]}|-|alone"
    echo "pair|0"
    echo "pair|0.5"
}

# The rows of the full form, from the events in $events.
full_table() {
    local fault n total
    total=$(printf '%s\n' "$events" | grep -c .)
    # after a completed update: a second one failing at each of the faults' points, and one
    # killed at every point with a normal and a late-failing retry
    for fault in "${FAULTS[@]}"; do
        [ "$fault" = - ] || echo "row|0|$fault|second"
    done
    for ((n = 1; n <= total; n++)); do
        echo "row|$n|-|second"
        echo "row|$n|extract|second"
    done
    # the updater alone killed at every start of a program
    n=0
    while IFS= read -r event; do
        n=$((n + 1))
        case $event in
            "exec "* | "system "* | "spawn "* | "popen "*)
                echo "row|$n|-|alone"
                echo "row|$n|verify|alone"
                ;;
        esac
    done <<<"$events"
    # every crash point with every retry, until an update finishes before reaching it
    for ((n = 1; n <= total + 1; n++)); do
        for fault in "${FAULTS[@]}"; do
            echo "row|$n|$fault|at|loop"
        done
    done
    for what in 0 0.2 0.6 1 2 4; do
        echo "pair|$what"
    done
}

# Whether the events in $events can carry the matrix of MODE $1; says why not.
events_fit() {
    local total what
    total=$(printf '%s\n' "$events" | grep -c .)
    if [ "$total" -lt 8 ]; then
        echo "cannot count the events of an update" >&2
        return 1
    fi
    [ "$1" = short ] || return 0
    for what in "${SHORT_TEXTS[@]}"; do
        [ -n "$(event_at "$events" "$what")" ] && continue
        echo "no event \"$what\" in an update" >&2
        return 1
    done
}

# Prints the plan of MODE (see the head of this file): the short form's rows at once, then
# "table|ROWS"; the events counted; the full form's rows; "events|COUNT" last.
plan() {
    local mode=$1
    if [ "$mode" = short ]; then
        short_table
        echo "table|$(short_table | grep -c .)"
    fi
    events=$(count_events)
    events_fit "$mode" || return 1
    [ "$mode" = short ] || full_table
    echo "events|$(printf '%s\n' "$events" | grep -c .)"
}

# Runs the row SPEC; prints its result line (nothing when the sandbox gave none). The count of
# the events, for a "%P" point of a first update, is COUNT or, with "@FILE", what the file of
# the host FILE will hold: the row waits for it once its appliance is ready.
run_row() {
    local spec=$1 keep=${2:-} total=${3:-} kind n fault mode
    local -a bind=()
    IFS='|' read -r kind n fault mode _ <<<"$spec"
    case $total in @*) bind=(--bind "$(dirname "${total#@}")" --) ;; esac
    if [ "$kind" = row ] && [ "${n#%}" != "$n" ] && [ "$mode" != second ] && [ -z "$total" ]; then
        # a row of the plan run on its own: the events are counted first, in an appliance of
        # their own
        total=$(count_events | grep -c .)
    fi
    if [ "$kind" = pair ]; then
        run_in "$keep" "$self" --inner-pair "$package" "$n" 2>/dev/null | grep '^PAIR|'
    else
        run_in "$keep" "${bind[@]}" "$self" --inner "$package" "$n" "$fault" "$mode" \
            "$total" 2>/dev/null | grep '^RESULT|'
    fi
    [ -z "$keep" ] || prune_kept "$keep"
}

status=0
rows_file=""

# check_row N FAULT LAST RC2 BOOT LEFT KEY: prints the row and judges it.
check_row() {
    local n=$1 fault=$2 last=$3 rc2=$4 boot=$5 left=$6 key=$7 note="" want mode=at
    case $n in */alone) mode=alone ;; */second) mode=second ;; esac
    want=$(expected_status "$fault")
    case $boot in ok/*) ;; *) note="$note  <- boot partition 2 not whole" ;; esac
    [ "$rc2" = "$want" ] || note="$note  <- retry ended with $rc2, not $want"
    case " $left " in
        *" bootmnt "* | *" lock"* | *" counter "* | *" backup "*)
            note="$note  <- left behind" ;;
    esac
    case " $left " in
        *" procs "*) note="$note  <- a program of the killed run outlived it" ;;
    esac
    case " $left " in
        *" unstaged "*) note="$note  <- the completed update's staging is not as it was" ;;
    esac
    # Staged files beside the old boot files would be taken at the next start with the wrong
    # kernel; beside the new ones they are the first run's, which had done all its work.
    case "$boot $left " in
        "ok/old "*" staged "*) note="$note  <- staged files left beside the old boot files" ;;
    esac
    [ -n "$note" ] && status=1
    printf '%-9s %-8s %-56.56s %-4s %-15s %s%s\n' "$n" "$fault" "$last" "$rc2" "$boot" "$left" \
        "$note"
    [ -z "$rows_file" ] || printf 'point|%s|%s|%s|%s|%s|%s|%s|%s|%s\n' "${n%%/*}" "$mode" \
        "$fault" "$last" "$rc2" "$boot" "$left" "${note#  <- }" "$key" >>"$rows_file"
}

# Judges the result line of a crash row; returns 2 when its crash point was not reached.
point_row() {
    local spec=$1 line=$2 key=$3 n fault reached last rc2 boot left mode
    IFS='|' read -r _ _ _ mode _ <<<"$spec"
    if [ -z "$line" ]; then
        IFS='|' read -r _ n fault _ <<<"$spec"
        echo "crash point $n with retry $fault: the sandbox run gave no result" >&2
        status=1
        return 1
    fi
    IFS='|' read -r _ n fault reached last rc2 boot left _ <<<"$line"
    if [ "$reached" = no ]; then
        return 2
    fi
    case $mode in alone | second) n="$n/$mode" ;; esac
    check_row "$n" "$fault" "$last" "$rc2" "$boot" "$left" "$key"
    return 0
}

pair_row() {
    local spec=$1 line=$2 key=$3 delay running rc1 rc2 boot left note=""
    if [ -z "$line" ]; then
        echo "pair at ${spec#pair|} s: the sandbox run gave no result" >&2
        status=1
        return
    fi
    IFS='|' read -r _ delay running rc1 rc2 boot left <<<"$line"
    # started together, either may get the lock; the other must end at once with 4
    if [ "$running" = 1 ]; then
        case "$rc1/$rc2" in
            0/4 | 4/0) ;;
            *) note="$note  <- ended with $rc1 and $rc2, not 0 and 4" ;;
        esac
    elif [ "$rc1/$rc2" != 0/0 ]; then
        note="$note  <- one after the other, they ended with $rc1 and $rc2"
    fi
    case $boot in ok/new) ;; *) note="$note  <- boot partition 2 not whole and new" ;; esac
    [ "$left" = - ] || note="$note  <- left behind"
    [ -n "$note" ] && status=1
    printf '%-9s %-8s %-56s %-4s %-15s %s%s\n' "pair+$delay" "$rc2" \
        "(second started while the first ran: $running)" "$rc1" "$boot" "$left" "$note"
    [ -z "$rows_file" ] || printf 'pair|%s|%s|%s|%s|%s|%s|%s|%s\n' "$delay" "$running" "$rc1" \
        "$rc2" "$boot" "$left" "${note#  <- }" "$key" >>"$rows_file"
}

# Reads "SPEC<TAB>RESULT[<TAB>KEY]" lines in table order; prints and judges them.
report() {
    local spec line key loop_done=0 n rc
    printf '%-9s %-8s %-56s %-4s %-15s %s\n' N retry "last event (killed before)" rc2 boot2 left
    while IFS=$'\t' read -r spec line key; do
        case $spec in
            events\|* | table\|*) continue ;;
            pair\|*) pair_row "$spec" "$line" "$key" ;;
            *\|loop)
                [ $loop_done = 1 ] && continue
                point_row "$spec" "$line" "$key"
                rc=$?
                if [ $rc = 2 ]; then
                    IFS='|' read -r _ n _ <<<"$spec"
                    echo "($((n - 1)) crash points; run $n finished without one)"
                    loop_done=1
                fi
                ;;
            *) point_row "$spec" "$line" "$key" ;;
        esac
    done
    return $status
}

# The whole matrix, $jobs rows at a time.
run_all() {
    local mode=$1 work=$2 keep=$3 plan_lines spec i=0 running=0 total
    events=$(count_events)
    events_fit "$mode" || return 1
    total=$(printf '%s\n' "$events" | grep -c .)
    if [ "$mode" = short ]; then plan_lines=$(short_table); else plan_lines=$(full_table); fi
    mkdir -p "$work/results"
    rm -f "$work/results/"*
    while IFS= read -r spec; do
        i=$((i + 1))
        local k=""
        [ -n "$keep" ] && k="$keep/$i"
        (run_row "$spec" "$k" "$total" >"$work/results/$i") &
        running=$((running + 1))
        if [ "$running" -ge "$jobs" ]; then
            wait -n
            running=$((running - 1))
        fi
    done <<<"$plan_lines"
    wait
    i=0
    while IFS= read -r spec; do
        i=$((i + 1))
        printf '%s\t%s\t%s\n' "$spec" "$(cat "$work/results/$i" 2>/dev/null)" "$i"
    done <<<"$plan_lines" | report
}

case "${1:-}" in
    --inner) inner "$2" "$3" "$4" "${5:-at}" "${6:-}"; exit 0 ;;
    --inner-count) inner_count "$2"; exit 0 ;;
    --inner-pair) inner_pair "$2" "$3"; exit 0 ;;
esac

usage() {
    sed -n '3,14p' "$self" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

command=${1:-}
shift || usage
runner="" package="" profile=default jobs=1 keep="" work="" mode="" spec="" total=""
case $command in
    all | plan) [ $# -ge 3 ] || usage; runner=$1 package=$2 mode=$3; shift 3 ;;
    row) [ $# -ge 3 ] || usage; runner=$1 package=$2 spec=$3; shift 3 ;;
    report) ;;
    *) usage ;;
esac
while [ $# -gt 0 ]; do
    case $1 in
        --profile) profile=$2 ;;
        --jobs) jobs=$2 ;;
        --keep) keep=$2 ;;
        --work) work=$2 ;;
        --rows) rows_file=$2 ;;
        --events) total=$2 ;;
        *) usage ;;
    esac
    shift 2 || usage
done
case $mode in "" | full | short) ;; *) usage ;; esac
[ -z "$package" ] || package=$(cd "$package" && pwd) || exit 2
[ -z "$rows_file" ] || : >"$rows_file"

case $command in
    plan) plan "$mode" ;;
    row) run_row "$spec" "$keep" "$total" ;;
    report) report ;;
    all)
        if [ -z "$work" ]; then
            work=$(mktemp -d) || exit 1
            trap 'rm -rf "$work"' EXIT
        fi
        run_all "$mode" "$work" "$keep"
        ;;
esac
