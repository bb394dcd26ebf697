#!/bin/bash
# crash_matrix.sh BUILD_DIR [short]
#
# Kills the updater with SIGKILL at one crash point of a successful update (the Nth start of an
# external program or write of the progress file, counted by the sandbox's device layer from
# /sandbox/crash.at), then runs the updater again on the same appliance and records whether the
# unit can still be updated. One fresh appliance per crash point.
#
# Full form: N = 1, 2, ... until an update finishes before reaching N. Short form: three points
# spread over the run (a quarter, half and three quarters of the events of a whole update).
#
# Prints one row per crash point:
#   N        the crash point
#   event    the first run's last event (the call it was killed before)
#   rc2      the second run's exit status
#   boot2    boot partition 2 after the second run: "ok" when every entry of its manifest
#            matches its file, else "BAD"; "/new" or "/old" tells whose kernel it holds
#   left     what is left behind: "staged" (staged files after a failed second run), "backup"
#            (the backup folder), "bootmnt" (/tmp/bootmnt still mounted), "lock" (the boot
#            lock semaphore not free), "counter" (the kernel's count of boot-device users
#            still 1), "procs" (processes of the first run still alive after
#            its process group was killed), "-" for nothing
#
# Exits non-zero only when a crash point leaves a unit that the second run cannot update and
# that failure is not listed in KNOWN below.
set -uo pipefail

# Failures of the second run that are known, as "STATUS|WHAT IS LEFT|reason": a crash point
# whose second run ends with STATUS while what is left behind contains WHAT IS LEFT is reported
# as known instead of failing the script.
KNOWN=(
)

PACKAGE=/volume1/upd@te

inner() {
    local build=$1 repo=$2 n=$3
    "$repo/sim/packages/make-package.sh" "$repo/sim/packages/sample" "$PACKAGE" "$build/tools" \
        "$build/updater" >/dev/null || { echo "RESULT|$n|-|package build failed|-|-|-"; return; }
    echo 100 >/sandbox/timewarp
    rm -f /sandbox/crash.events
    echo "$n" >/sandbox/crash.at
    # its own process group, so that whatever it started can be found after it is killed
    (cd "$PACKAGE" && exec setsid ./updater) >/dev/null 2>&1 &
    local pid=$!
    wait "$pid"
    local rc1=$?
    rm -f /sandbox/crash.at
    local count=0 last="-"
    if [ -f /sandbox/crash.events ]; then
        count=$(wc -l </sandbox/crash.events)
        last=$(tail -n 1 /sandbox/crash.events | tr '|' '/' | sed 's/ *$//')
    fi
    local reached=yes
    if [ "$rc1" -ne 137 ] || [ "$count" -lt "$n" ]; then
        reached=no
    fi
    local procs=""
    if pgrep -g "$pid" >/dev/null 2>&1; then
        procs=procs
        kill -KILL -- "-$pid" 2>/dev/null
        sleep 0.2
    fi

    (cd "$PACKAGE" && ./updater) >/dev/null 2>&1
    local rc2=$?

    # a partition left mounted read-write cannot be mounted again read-only: look at it there
    local boot="BAD" look=/tmp/look mounted=0
    mkdir -p /tmp/look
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
        if cmp -s "$look/zImage" "$PACKAGE/zImage"; then boot="$boot/new"; else boot="$boot/old"; fi
        [ $mounted = 1 ] && umount /tmp/look
    fi

    local left=""
    if [ "$rc2" -ne 0 ]; then
        for f in VexoUpgrade.tar VexoUpgrade.tar.gz VexoUpgradePackages checksum.vexo; do
            [ -e "/volume1/$f" ] && { left="$left staged"; break; }
        done
    fi
    [ -e "/volume1/vexob@ckup" ] && left="$left backup"
    mountpoint -q /tmp/bootmnt && left="$left bootmnt"
    local semid
    semid=$(ipcs -s | awk 'tolower($1)=="0x09335808" {print $2}')
    if [ -n "$semid" ]; then
        local val
        val=$(ipcs -s -i "$semid" | awk '$1=="0" && NF>=2 {print $2; exit}')
        [ "$val" = "1" ] || left="$left lock($val)"
    fi
    [ "$(cat /proc/sys/kernel/vexo_install_flag 2>/dev/null)" = 1 ] && left="$left counter"
    [ -n "$procs" ] && left="$left $procs"
    left=${left# }
    echo "RESULT|$n|$reached|$last|$rc2|$boot|${left:--}|$count"
}

if [ "${1:-}" = "--inner" ]; then
    inner "$2" "$3" "$4"
    exit 0
fi

[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [short]" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
mode=${2:-full}
repo=$(cd "$(dirname "$0")/.." && pwd)
self="$repo/tests/$(basename "$0")"
binds=(--bind "$repo")
case $build/ in "$repo"/*) ;; *) binds+=(--bind "$build") ;; esac

run_point() {
    "$build/sim/appliance-run" "${binds[@]}" -- /bin/bash "$self" --inner "$build" "$repo" "$1" \
        2>/dev/null | grep '^RESULT|'
}

# known_reason STATUS LEFT: prints the reason of a known failure, fails when there is none.
known_reason() {
    local k st what why
    for k in "${KNOWN[@]}"; do
        IFS='|' read -r st what why <<<"$k"
        if [ "$st" = "$1" ] && [[ " $2 " == *" $what "* ]]; then
            echo "$why"
            return 0
        fi
    done
    return 1
}

points=()
if [ "$mode" = short ]; then
    # a run that never reaches its crash point counts the events of a whole update
    total=$(run_point 1000000 | awk -F'|' '{print $8}')
    if [ -z "$total" ] || [ "$total" -lt 4 ]; then
        echo "cannot count the events of an update" >&2
        exit 1
    fi
    points=($((total / 4)) $((total / 2)) $((total * 3 / 4)))
fi

printf '%-4s %-64s %-4s %-9s %s\n' N "last event (killed before)" rc2 boot2 left
status=0
known=()
n=0
while :; do
    if [ "$mode" = short ]; then
        [ ${#points[@]} -gt 0 ] || break
        n=${points[0]}
        points=("${points[@]:1}")
    else
        n=$((n + 1))
    fi
    line=$(run_point "$n")
    if [ -z "$line" ]; then
        echo "crash point $n: the sandbox run gave no result" >&2
        status=1
        [ "$mode" = short ] && continue
        break
    fi
    IFS='|' read -r _ _ reached last rc2 boot left _ <<<"$line"
    if [ "$reached" = no ]; then
        [ "$mode" = short ] || { echo "($((n - 1)) crash points; run $n finished without one)"; break; }
    fi
    note=""
    if [ "$rc2" != 0 ]; then
        if known_reason "$rc2" "$left" >/dev/null; then
            note="  (known)"
            known+=("$(known_reason "$rc2" "$left")")
        else
            note="  <- second run cannot update"
            status=1
        fi
    fi
    printf '%-4s %-64.64s %-4s %-9s %s%s\n' "$n" "$last" "$rc2" "$boot" "$left" "$note"
done
if [ ${#known[@]} -gt 0 ]; then
    echo "known: $(printf '%s\n' "${known[@]}" | sort -u | paste -sd ';')"
fi
exit $status
