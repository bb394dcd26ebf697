#!/bin/bash
# crash_matrix.sh BUILD_DIR [short]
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
# Prints one row per run:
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
# Exits non-zero when any row breaks one of the rules above.
set -uo pipefail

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

make_package() {
    local build=$1 repo=$2
    "$repo/sim/packages/make-package.sh" "$repo/sim/packages/sample" "$PACKAGE" "$build/tools" \
        "$build/updater" >/dev/null
}

# Prints "ok/new", "ok/old", "MIXED/..." or "BAD" for boot partition 2.
judge_boot() {
    local boot="BAD" look=/tmp/look mounted=0
    mkdir -p /tmp/look
    # a partition left mounted read-write cannot be mounted again read-only: look at it there
    if mountpoint -q /tmp/bootmnt &&
        [ "$(findmnt -n -o SOURCE /tmp/bootmnt)" = /dev/vexoboot2 ]; then
        look=/tmp/bootmnt
    elif mount -o ro /dev/vexoboot2 /tmp/look 2>/dev/null; then
        mounted=1
    else
        look=""
    fi
    if [ -n "$look" ]; then
        boot=ok
        local sum size name rest got
        while read -r sum size name rest; do
            case $sum in '#'* | '') continue ;; esac
            got=$(/usr/bin/cksum -o 3 "$look/$name" 2>/dev/null | awk '{print $1" "$2}')
            [ "$got" = "$sum $size" ] || boot=BAD
        done <"$look/checksum.vexo"
        [ -f "$look/checksum.vexo" ] || boot=BAD
        local new=0 old=0 f
        for f in zImage rd.gz grub_cksum.vexo; do
            if cmp -s "$look/$f" "$PACKAGE/$f"; then
                new=$((new + 1))
            elif cmp -s "$look/$f" "/tmp/old-boot/$f"; then
                old=$((old + 1))
            fi
        done
        if [ $new = 3 ]; then
            boot="$boot/new"
        elif [ $old = 3 ]; then
            boot="$boot/old"
        else
            boot="MIXED/$new-new-$old-old"
        fi
        [ $mounted = 1 ] && umount /tmp/look
    fi
    echo "$boot"
}

# Keeps the installed release's boot files for judge_boot.
save_old_boot() {
    mkdir -p /tmp/look /tmp/old-boot
    mount -o ro /dev/vexoboot2 /tmp/look && cp -a /tmp/look/. /tmp/old-boot/ && umount /tmp/look
}

# Prints what is left behind (see the head of this file); $1 is the last exit status.
leftovers() {
    local rc=$1 left="" f
    if [ "$rc" -ne 0 ]; then
        for f in VexoUpgrade.tar VexoUpgrade.tar.gz VexoUpgradePackages; do
            [ -e "/volume1/$f" ] && { left="$left staged"; break; }
        done
    fi
    [ "$rc" -eq 0 ] && [ -e "/volume1/vexob@ckup" ] && left="$left backup"
    mountpoint -q /tmp/bootmnt && left="$left bootmnt"
    local semid
    semid=$(ipcs -s | awk 'tolower($1)=="0x09335808" {print $2}')
    if [ -n "$semid" ]; then
        local val
        val=$(ipcs -s -i "$semid" | awk '$1=="0" && NF>=2 {print $2; exit}')
        [ "$val" = "1" ] || left="$left lock($val)"
    fi
    [ "$(cat /proc/sys/kernel/vexo_install_flag 2>/dev/null)" = 1 ] && left="$left counter"
    left=${left# }
    echo "${left:--}"
}

# The staged names on the volume with their inodes and contents: the same files, not copies.
staging_ids() {
    local f
    for f in VexoUpgrade.tar VexoUpgrade.tar.gz VexoUpgradePackages VexoUpgradeIndexdb.txz \
        checksum.vexo; do
        [ -e "/volume1/$f" ] || continue
        if [ -d "/volume1/$f" ]; then
            echo "$f $(stat -c %i "/volume1/$f")" \
                "$(find "/volume1/$f" -mindepth 1 -maxdepth 1 -printf '%f ' | sort)"
        else
            echo "$f $(stat -c %i "/volume1/$f") $(md5sum <"/volume1/$f")"
        fi
    done
}

# Whether the staging is whole: a root archive whose line in the volume's manifest matches it.
staging_whole() {
    local sum size name rest got
    [ -f /volume1/checksum.vexo ] || return 1
    read -r sum size name rest </volume1/checksum.vexo || return 1
    [ -f "/volume1/$name" ] || return 1
    got=$(/usr/bin/cksum -o 3 "/volume1/$name" 2>/dev/null | awk '{print $1" "$2}')
    [ "$got" = "$sum $size" ]
}

# Programs of a killed run still at work: live processes (zombies aside) that run in the
# package or name the boot partition's mount point or the volume. Waits a moment for them to go.
leftover_procs() {
    local p stat cmd cwd found
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        found=""
        for p in /proc/[0-9]*; do
            [ "${p#/proc/}" = $$ ] && continue
            [ "${p#/proc/}" = "$BASHPID" ] && continue
            stat=$(cat "$p/stat" 2>/dev/null) || continue
            stat=${stat##*) }
            [ "${stat%% *}" = Z ] && continue
            cmd=$(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)
            cwd=$(readlink "$p/cwd" 2>/dev/null)
            case "$cmd|$cwd" in
                *crash_matrix.sh*) ;;
                */tmp/bootmnt* | */volume1*) found="$found ${p#/proc/}" ;;
            esac
        done
        [ -z "$found" ] && return 1
        sleep 0.3
    done
    echo "$found"
}

inner() {
    local build=$1 repo=$2 n=$3 fault=$4 mode=${5:-at}
    make_package "$build" "$repo" || { echo "RESULT|$n|$fault|-|package build failed|-|-|-|-"; return; }
    echo 100 >/sandbox/timewarp
    local first_staging=""
    if [ "$mode" = second ]; then
        # a completed update first: the next run is a second one
        if ! (cd "$PACKAGE" && ./updater) >/dev/null 2>&1; then
            echo "RESULT|$n|$fault|-|the first update failed|-|-|-|-"
            return
        fi
        rm -rf "$PACKAGE"
        make_package "$build" "$repo" || { echo "RESULT|$n|$fault|-|package build failed|-|-|-|-"; return; }
        first_staging=$(staging_ids)
        mode="at"
    fi
    save_old_boot
    rm -f /sandbox/crash.events
    local pid=0 rc1=137
    if [ "$n" != 0 ]; then
        echo "$n" >"/sandbox/crash.$mode"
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

# Two updaters, the second started $3 seconds after the first.
inner_pair() {
    local build=$1 repo=$2 delay=$3
    make_package "$build" "$repo" || { echo "PAIR|$delay|-|-|package build failed|-"; return; }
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

case "${1:-}" in
    --inner) inner "$2" "$3" "$4" "$5" "${6:-at}"; exit 0 ;;
    --inner-pair) inner_pair "$2" "$3" "$4"; exit 0 ;;
esac

[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [short]" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
mode=${2:-full}
repo=$(cd "$(dirname "$0")/.." && pwd)
self="$repo/tests/$(basename "$0")"
binds=(--bind "$repo")
case $build/ in "$repo"/*) ;; *) binds+=(--bind "$build") ;; esac

run_point() {
    "$build/sim/appliance-run" "${binds[@]}" -- /bin/bash "$self" --inner "$build" "$repo" "$1" \
        "$2" "${3:-at}" 2>/dev/null | grep '^RESULT|'
}

run_pair() {
    "$build/sim/appliance-run" "${binds[@]}" -- /bin/bash "$self" --inner-pair "$build" \
        "$repo" "$1" 2>/dev/null | grep '^PAIR|'
}

status=0
printf '%-9s %-8s %-56s %-4s %-15s %s\n' N retry "last event (killed before)" rc2 boot2 left

# check_row N FAULT REACHED LAST RC2 BOOT LEFT: prints the row and judges it.
check_row() {
    local n=$1 fault=$2 reached=$3 last=$4 rc2=$5 boot=$6 left=$7 note=""
    local want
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
}

# row N FAULT [MODE]: MODE "alone" kills the updater alone at the Nth event.
row() {
    local line
    line=$(run_point "$1" "$2" "${3:-at}")
    if [ -z "$line" ]; then
        echo "crash point $1 with retry $2: the sandbox run gave no result" >&2
        status=1
        return 1
    fi
    local n fault reached last rc2 boot left
    IFS='|' read -r _ n fault reached last rc2 boot left _ <<<"$line"
    if [ "$reached" = no ]; then
        return 2
    fi
    case ${3:-at} in alone | second) n="$n/$3" ;; esac
    check_row "$n" "$fault" "$reached" "$last" "$rc2" "$boot" "$left"
    return 0
}

pair_row() {
    local line delay running rc1 rc2 boot left note=""
    line=$(run_pair "$1")
    if [ -z "$line" ]; then
        echo "pair at $1 s: the sandbox run gave no result" >&2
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
}

# a run that never reaches its crash point lists the events of a whole update
events=$("$build/sim/appliance-run" "${binds[@]}" -- /bin/bash -c \
    "/bin/bash '$self' --inner '$build' '$repo' 1000000 - >/dev/null; cat /sandbox/crash.events" \
    2>/dev/null)
total=$(printf '%s\n' "$events" | grep -c .)
if [ "$total" -lt 8 ]; then
    echo "cannot count the events of an update" >&2
    exit 1
fi
# the line number of the first event that contains $1
event_at() {
    printf '%s\n' "$events" | grep -n -F -- "$1" | head -n 1 | cut -d: -f1
}

if [ "$mode" = short ]; then
    # the kernel is written, the ramdisk is next: the boot partition holds a mix
    mid=$(printf '%s\n' "$events" | grep -n 'cp -f rd.gz /tmp/bootmnt' | head -n 1 | cut -d: -f1)
    [ -n "$mid" ] || { echo "no ramdisk copy among the events" >&2; exit 1; }
    for fault in "${FAULTS[@]}"; do
        row "$mid" "$fault"
    done
    row $((total / 4)) -
    row $((total / 4)) verify
    row $((total / 2)) -
    row $((total / 2)) extract
    row $((total * 3 / 4)) analysis
    row $((total * 3 / 4)) install
    row "$mid" - alone
    row "$mid" verify alone
    row 0 verify second
    row 0 extract second
    row "$mid" - second
    row $((total / 2)) extract second
    for what in "cp -f /tmp/bootmnt/zImage" "/usr/bin/xz -cd"; do
        at=$(event_at "$what")
        [ -n "$at" ] || { echo "no event \"$what\" in an update" >&2; exit 1; }
        row "$at" - alone
    done
    for delay in 0 0.5; do
        pair_row "$delay"
    done
    exit $status
fi

# after a completed update: a second one failing at each of the faults' points, and one killed
# at every point with a normal and a late-failing retry
for fault in "${FAULTS[@]}"; do
    [ "$fault" = - ] || row 0 "$fault" second
done
n=0
while [ "$n" -lt "$total" ]; do
    n=$((n + 1))
    row "$n" - second
    row "$n" extract second
done
# the updater alone killed at every start of a program
n=0
while IFS= read -r event; do
    n=$((n + 1))
    case $event in
        "exec "* | "system "* | "spawn "* | "popen "*)
            row "$n" - alone
            row "$n" verify alone
            ;;
    esac
done <<<"$events"
n=0
while :; do
    n=$((n + 1))
    for fault in "${FAULTS[@]}"; do
        row "$n" "$fault"
        rc=$?
        if [ $rc = 2 ]; then
            echo "($((n - 1)) crash points; run $n finished without one)"
            break 2
        fi
    done
done
for delay in 0 0.2 0.6 1 2 4; do
    pair_row "$delay"
done
exit $status
