#!/bin/bash
# unit.sh: the installer's sequence with an update package on one simulated unit, run inside
# its appliance (the active server of a pair) by the rehearsal of a package (vexo-rehearse):
#
#   unit.sh PACKAGE LANGUAGE SAS_RESET [FAULT]...
#
# PACKAGE is the package folder of the host (bound read-only), unpacked where the installer
# unpacks it, /volume1/upd@te; its own updater runs from there, as the installer runs it:
# "updater -p -l LANGUAGE" (the operator's verdict in /tmp/customized_reason); when that lets
# the update go on (status 0, or 62 with warnings the operator accepts), "updater -k pre"; when
# that succeeds the update itself with its progress (with the sandbox's time warp of 100, so
# that its fixed sleeps pass quickly); then "updater -k post". Afterwards every expansion unit
# is reset (the program SAS_RESET), as the unit's restart would.
#
# FAULT arms a fault below the product, at the moment it belongs to: "KIND|ARG..." with
#   ses|LABEL|once|lasting    SES commands of the expander LABEL fail (CHECK CONDITION,
#                             hardware error): the next one, or every one (at the update)
#   smp|LABEL|once|lasting    SMP functions of its SMP target fail (result "function failed")
#   gone|LABEL                the expander has vanished (at the update)
#   full|VOLUME               the volume holds no more free space (from the start)
#   readonly|VOLUME           the volume is read-only (from the start)
#   tool|TEXT                 starting a program whose command holds TEXT fails (from the
#                             pre-update hooks on)
#   peer-rsync                the peer's rsync daemon refuses the files sent to it
#   peer-hung                 the peer stops answering: its rsync daemon is stopped (from the
#                             start; the hooks then run with a time warp of 20, so that the
#                             bounds of their waits pass in seconds)
#   crash|at|POINT            the updater killed at its POINT-th event of the update (or the
#   crash|alone|POINT         first whose call holds the text POINT; "alone": its programs go
#                             on), then the update run again, as after a restart
#
# It prints one record a line, fields separated by tabs, for the rehearsal to read as they come:
#   step NAME begin T | step NAME end T STATUS     a step of the sequence (T: seconds from the
#                                                  start); NAME precheck, pre, update, retry,
#                                                  post
#   progress STEP T RECORD                         a progress record as the update wrote it
#   verdict KEY VALUE                              a key of /tmp/customized_reason
#   message STEP TEXT                              "extramsg" of /tmp/update.message after STEP
#   boot WHEN STATE RELEASE BAD FILES              boot partition 2 "before" or "after": STATE
#                                                  ok, BAD or none, RELEASE new, old or mixed,
#                                                  BAD the names not matching its manifest,
#                                                  FILES NAME:new|old|other
#   staged NAME BYTES                              what lies staged on /volume1
#   staging whole|broken|none                      the staged root archive against its line
#                                                  ("none": nothing a rollback would remove)
#   recovery PRESENT FILES BAD                     the recovery copy /.vexo/patch
#   unit LABEL ADDRESS PRODUCT SERIAL REV          an expansion unit before the update
#   image LABEL BUFFER BYTES REV ADDRESS SERIAL    an image it received (REV: VEXOSIM-REV of a
#                                                  firmware image; ADDRESS, SERIAL: what the
#                                                  placeholders of a configuration image hold)
#   reset LABEL REV                                its revision after the reset
#   record LINE | faillist LINE                    the update record and the fail list
#   call STEP LINE                                 a tool of another component called in STEP
#   peer WHAT VALUE                                what the pair's passive server got: message
#                                                  TAG, handler CASES, kpti VALUE, or error
#   kpti local VALUE                               this server's mitigation setting
#   log STEP LINE                                  a system log line at error priority
#   left WHAT                                      leftovers (judge.sh), "-" for none
#   crash EVENTS LAST REACHED                      the crash point's run: its events, its last
#   fault KIND STATE NOTE                          a fault armed ("armed"), or why not
#   end T                                          the sequence is over
set -u
here=${BASH_SOURCE[0]%/*}
[ "$here" = "${BASH_SOURCE[0]}" ] && here=.
here=$(cd "$here" && pwd)
# shellcheck source=sim/rehearse/judge.sh
. "$here/judge.sh"

source=$1 language=$2 sas_reset=$3
shift 3
faults=("$@")
pkg=/volume1/upd@te
t0=$EPOCHREALTIME
t0_us=${t0/[.,]/}
hooks_warp=""
last_status=0
# the records come often: what they need is read by the shell itself, not by programs it starts
exec {nap_fd}<> <(:)  # a pipe nobody writes to: a read of it with a timeout is a sleep
exec {syslog_fd}</sandbox/syslog
calls_fd=""

# A record: its fields joined by tabs, each field's own tabs and line ends made blanks.
out() {
    local line="" f
    for f in "$@"; do
        f=${f//$'\t'/ }
        f=${f//$'\n'/ }
        line+="${line:+$'\t'}$f"
    done
    printf '%s\n' "$line"
}

# The seconds since the start into NOW (set here, not printed: a record's time costs no subshell).
now() {
    local d=$((${EPOCHREALTIME/[.,]/} - t0_us))
    printf -v NOW '%d.%03d' $((d / 1000000)) $((d / 1000 % 1000))
}

nap() {
    read -r -t "$1" -u "$nap_fd"
}

# The whole lines added to a growing file since the last call, read from the descriptor $1 that
# stays open on it, into NEW_LINES; a line still being written waits for the next call.
declare -A partial=()
read_new() {
    local fd=$1 line
    NEW_LINES=()
    while IFS= read -r -u "$fd" line; do
        NEW_LINES+=("${partial[$fd]:-}$line")
        partial[$fd]=""
    done
    partial[$fd]+=$line
}

# The system log lines at error priority (or above) that came since the last call, as STEP's.
# A marker line written to the log daemon's flush fifo is written to the log after every message
# sent so far: once the marker is in the log, so are they (without the fifo: what is there).
flushes=0
flush_fd=""
[ -p /sandbox/syslog.flush ] && exec {flush_fd}<>/sandbox/syslog.flush
log_lines() {
    local step=$1 line mark i lines=() seen=0
    flushes=$((flushes + 1))
    mark="vexo-rehearse flush $$.$flushes"
    if [ -n "$flush_fd" ]; then
        printf '<15>%s\n' "$mark" >&"$flush_fd"
    else
        seen=1
    fi
    for ((i = 0; i < 550; i++)); do
        read_new "$syslog_fd"
        lines+=("${NEW_LINES[@]}")
        [ $seen = 1 ] && break
        for line in "${NEW_LINES[@]}"; do
            case $line in *"$mark") seen=1 ;; esac
        done
        [ $seen = 1 ] && break
        # the daemon writes the marker within a moment: look again soon, then less often
        if ((i < 50)); then nap 0.001; else nap 0.01; fi
    done
    for line in "${lines[@]}"; do
        case $line in
            '<'*'>'*)
                local pri=${line#<}
                pri=${pri%%>*}
                [ $((pri & 7)) -le 3 ] && out log "$step" "$line"
                ;;
        esac
    done
}

# The calls of other components' tools (stand-ins) since the last call, as STEP's.
tool_calls() {
    local step=$1 line
    if [ -z "$calls_fd" ]; then
        [ -f /tmp/standin/calls ] || return 0
        exec {calls_fd}</tmp/standin/calls
    fi
    read_new "$calls_fd"
    for line in "${NEW_LINES[@]}"; do out call "$step" "$line"; done
}

# Runs the updater with ARGS as step NAME: run_step NAME [ARG]...; sets last_status.
run_step() {
    local name=$1
    shift
    now
    out step "$name" begin "$NOW"
    (cd "$pkg" && exec "$pkg/updater" "$@") >"/tmp/rehearse-$name.out" 2>&1 </dev/null
    last_status=$?
    [ "$name" = precheck ] && verdict_records
    now
    out step "$name" end "$NOW" "$last_status"
    step_after "$name"
}

# The value of the first line KEY=VALUE of the key/value file FILE, a quote taken off each end,
# into VALUE: key_value FILE KEY [BAD]; with BAD (a glob) a value that matches it does not count.
# Fails when there is none.
key_value() {
    local file=$1 key=$2 bad=${3:-} line
    [ -f "$file" ] || return 1
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in "$key="*) ;; *) continue ;; esac
        VALUE=${line#"$key="}
        VALUE=${VALUE#\"}
        VALUE=${VALUE%\"}
        # shellcheck disable=SC2254  # a glob
        [ -n "$bad" ] && case $VALUE in $bad) continue ;; esac
        return 0
    done <"$file"
    return 1
}

# The keys of the reason file the installer reads after the precheck.
verdict_records() {
    local key
    for key in can_continue reason leading_note; do
        key_value /tmp/customized_reason "$key" && out verdict "$key" "$VALUE"
    done
}

# The update (or its retry) as step NAME, its progress records passed on as they are written.
# The updater's exit status comes as a line through a pipe the moment it ends, so that the step
# ends then and not at the next look at its progress.
run_update() {
    local name=$1 rec fd done_fd status="" rc
    : >/sandbox/progress.trace
    exec {fd}</sandbox/progress.trace
    partial[$fd]=""  # the number may be an earlier update's
    echo 100 >/sandbox/timewarp
    now
    out step "$name" begin "$NOW"
    exec {done_fd}< <(
        (cd "$pkg" && exec "$pkg/updater") >"/tmp/rehearse-$name.out" 2>&1 </dev/null
        echo "$?"
    )
    while :; do
        read_new "$fd"
        for rec in "${NEW_LINES[@]}"; do
            now
            out progress "$name" "$NOW" "${rec%% *}"
        done
        [ -n "$status" ] && break
        IFS= read -r -t 0.05 -u "$done_fd" status
        rc=$?
        # no line and no time-out: the pipe's writer is gone without one
        [ $rc = 0 ] || [ $rc -gt 128 ] || status=255
    done
    exec {fd}<&- {done_fd}<&-
    last_status=$status
    remove /sandbox/timewarp
    now
    out step "$name" end "$NOW" "$last_status"
    step_after "$name"
}

step_after() {
    local name=$1
    if [ -f /tmp/update.message ]; then
        key_value /tmp/update.message extramsg && [ -n "$VALUE" ] && out message "$name" "$VALUE"
        rm -f /tmp/update.message
    fi
    tool_calls "$name"
    log_lines "$name"
}

# The folder of an expander by its label (its link to it).
unit_dir() {
    UNIT_DIR=/sandbox/sas/by-name/$1
}

# The expanders' labels into UNITS.
units() {
    local d
    UNITS=()
    for d in /sandbox/sas/by-name/*; do
        [ -e "$d" ] && UNITS+=("${d##*/}")
    done
}

# The offset of the bytes `pattern` (octal escapes allowed) in `file` into OFFSET, or nothing;
# each is looked up once.
declare -A offsets=()
offset_of() {
    local file=$1 pattern=$2 at
    if [ -z "${offsets[$file|$pattern]+set}" ]; then
        at=$(LC_ALL=C grep -m 1 -obUaF -- "$(printf '%b' "$pattern")" "$file" 2>/dev/null)
        at=${at%%$'\n'*}
        offsets[$file|$pattern]=${at%%:*}
    fi
    OFFSET=${offsets[$file|$pattern]}
}

# The bytes of `file` from `offset` on, `count` of them, in hexadecimal into the array BYTES.
bytes_at() {
    read -ra BYTES <<<"$(od -An -v -tx1 -j "$2" -N "$3" "$1")"
}

# What the placeholders of the package's configuration image for PRODUCT hold in IMAGE, into
# ADDR and SERIAL ("-" for a field not found; a serial's bytes other than letters and digits
# as "?").
patched_fields() {
    local image=$1 template="$pkg/vexo_sas_exp_fw/$2/unit.bin" h c
    ADDR=- SERIAL=-
    [ -f "$template" ] || return 0
    # the address placeholder 0x500abcdef0123456: the high 32-bit word first, each little-endian
    offset_of "$template" '\0336\0274\0012\0120\0126\0064\0022\0360'
    if [ -n "$OFFSET" ]; then
        bytes_at "$image" "$OFFSET" 8
        local b=("${BYTES[@]}")
        [ ${#b[@]} = 8 ] && ADDR="${b[3]}${b[2]}${b[1]}${b[0]}${b[7]}${b[6]}${b[5]}${b[4]}"
    fi
    offset_of "$template" 'P7N0123765489'
    if [ -n "$OFFSET" ]; then
        bytes_at "$image" "$OFFSET" 13
        SERIAL=""
        for h in "${BYTES[@]}"; do
            c='?'
            case $h in
                3[0-9] | 4[1-9a-f] | 5[0-9a] | 6[1-9a-f] | 7[0-9a]) printf -v c '%b' "\\x$h" ;;
            esac
            SERIAL+=$c
        done
        SERIAL=${SERIAL:--}
    fi
}

# The passive server of a pair runs the shell text $1 (through its rsync daemon's control
# module, as tests/support/pair.cpp does); prints its output, fails when it does not answer.
peer_run() {
    local peer id dir=/tmp/rehearse-peer pw=--password-file=/usr/vexo/vexoha/etc/confsync/rsync.pw
    local lines=()
    [ -f /sandbox/peer ] || return 1
    IFS= read -r peer </sandbox/peer
    id=r$$-$RANDOM
    [ -d "$dir" ] || mkdir -p "$dir"
    printf '%s\n' "$1" >"$dir/$id.sh"
    timeout 10 rsync --port=874 "$pw" "$dir/$id.sh" "root@$peer::vexoha_control/$id.sh" \
        2>/dev/null || return 1
    # A fetching rsync sleeps 20 ms before it sees its receiving half gone: the time warp
    # shortens that sleep (only sleeps: the time-outs and the peer's side run as they do).
    local warp="" fetched=0
    line_of /sandbox/timewarp
    warp=$LINE
    echo 100 >/sandbox/timewarp
    timeout 20 rsync --port=874 "$pw" "root@$peer::vexoha_control/$id.result" "$dir/$id.result" \
        2>/dev/null && fetched=1
    if [ -n "$warp" ]; then echo "$warp" >/sandbox/timewarp; else remove /sandbox/timewarp; fi
    [ $fetched = 1 ] || return 1
    # the output, after the line of its status
    mapfile -t -s 1 lines <"$dir/$id.result"
    [ ${#lines[@]} = 0 ] || printf '%s\n' "${lines[@]}"
}

arm_faults() {
    local stage=$1 f kind a b dir
    for f in "${faults[@]}"; do
        IFS='|' read -r kind a b <<<"$f"
        case "$stage:$kind" in
            start:full)
                local avail
                avail=$(df --output=avail -B1 "$a" | tail -n 1)
                if fallocate -l "$avail" "$a/.rehearse-fill" 2>/dev/null ||
                    dd if=/dev/zero of="$a/.rehearse-fill" bs=1M status=none 2>/dev/null; then
                    out fault "$f" armed "$(df --output=avail -B1 "$a" | tail -n 1) bytes free"
                else
                    out fault "$f" error "cannot fill $a"
                fi
                ;;
            start:readonly)
                if mount -o remount,ro "$a"; then out fault "$f" armed ""; else
                    out fault "$f" error "cannot make $a read-only"; fi
                ;;
            start:peer-rsync)
                if peer_run "sed -i '/^\[vexoha_root\]/a\\    read only = yes' /run/vexoha-sim/rsyncd.conf" \
                    >/dev/null; then out fault "$f" armed ""; else
                    out fault "$f" error "the peer does not answer"; fi
                ;;
            start:peer-hung)
                # shellcheck disable=SC2016  # the text runs on the passive server
                if peer_run 'kill -STOP "$(cat /run/vexoha-sim/rsyncd.pid)"' >/dev/null; then
                    hooks_warp=20
                    out fault "$f" armed ""
                else
                    out fault "$f" error "the peer does not answer"
                fi
                ;;
            hooks:tool)
                printf '%s\n' "$a" >/sandbox/spawn.fail
                out fault "$f" armed ""
                ;;
            update:ses | update:smp)
                unit_dir "$a"
                dir=$UNIT_DIR
                local line="sense 4 0x44 0"
                [ "$kind" = smp ] && line="result 2"
                [ "$b" = once ] && line="$line count=1"
                if [ -d "$dir" ]; then
                    echo "$line" >"$dir/fault.$kind"
                    out fault "$f" armed "$line"
                else
                    out fault "$f" error "no expander $a"
                fi
                ;;
            update:gone)
                unit_dir "$a"
                dir=$UNIT_DIR
                if [ -d "$dir" ]; then : >"$dir/gone"; out fault "$f" armed ""; else
                    out fault "$f" error "no expander $a"; fi
                ;;
            update:crash)
                rm -f /sandbox/crash.events
                printf '%s\n' "$b" >"/sandbox/crash.$a"
                out fault "$f" armed ""
                ;;
        esac
    done
}

# Takes back the faults of the update's moment (a device's own state stays as it is).
disarm_update_faults() {
    remove /sandbox/spawn.fail /sandbox/crash.at /sandbox/crash.alone
    local d
    for d in /sandbox/sas/*/; do
        remove "$d/fault.ses" "$d/fault.smp"
    done
}

has_fault() {
    local f
    for f in "${faults[@]}"; do
        [ "${f%%|*}" = "$1" ] && return 0
    done
    return 1
}

# The facts of boot partition 2 (or of the folder $2, where it is mounted) as a "boot" record.
boot_record() {
    boot_check "${2:-}"
    local release=mixed n=${#JUDGE_RELEASE_FILES[@]}
    [ "$BOOT_NEW" = "$n" ] && release=new
    [ "$BOOT_OLD" = "$n" ] && release=old
    [ -z "$BOOT_STATE" ] && release=""
    out boot "$1" "${BOOT_STATE:-none}" "$release" "$BOOT_BAD" "$BOOT_FILES"
}

# rm -f of those of the files given that are there (most often none: no program to start).
remove() {
    local f there=()
    for f in "$@"; do
        if [ -e "$f" ] || [ -L "$f" ]; then there+=("$f"); fi
    done
    [ ${#there[@]} = 0 ] || rm -f "${there[@]}"
}

# The first line of the one-line file $1 of the simulation into LINE (empty when it has none).
line_of() {
    LINE=""
    [ -f "$1" ] && IFS= read -r LINE <"$1"
    return 0
}

# This server's mitigation setting as a record, when it has one.
kpti_local() {
    [ -f /var/lib/vexo-sim/spectre_meltdown ] || return 0
    line_of /var/lib/vexo-sim/spectre_meltdown
    out kpti local "$LINE"
}

##### Before the sequence
mkdir -p "$pkg"
if ! cp -a "$source/." "$pkg/"; then
    out note "the package cannot be unpacked on /volume1"
    now
    out end "$NOW"
    exit 0
fi
# the installed release's boot files kept for the judgement, the partition looked at while it is
# mounted for that
if save_old_boot mounted 2>/dev/null; then
    boot_record before "$JUDGE_LOOK"
    umount "$JUDGE_LOOK"
else
    boot_record before
fi
units
for u in "${UNITS[@]}"; do
    unit_dir "$u"
    d=$UNIT_DIR
    fields=()
    for f in address product serial product_rev; do
        line_of "$d/$f"
        fields+=("$LINE")
    done
    out unit "$u" "${fields[@]}"
done
kpti_local
log_lines setup
arm_faults start

##### The installer's sequence
go_on=1
run_step precheck -p -l "$language"
can_continue=""
key_value /tmp/customized_reason can_continue '*[!a-z]*' && can_continue=$VALUE
case "$last_status/$can_continue" in
    0/* | 62/yes) ;;
    *) go_on=0 ;;
esac

update_status=1
if [ $go_on = 1 ]; then
    arm_faults hooks
    [ -n "$hooks_warp" ] && echo "$hooks_warp" >/sandbox/timewarp
    run_step pre -k pre
    remove /sandbox/timewarp
    if [ "$last_status" = 0 ]; then
        arm_faults update
        run_update update
        update_status=$last_status
        if has_fault crash; then
            events=0 last=-
            if [ -f /sandbox/crash.events ]; then
                events=$(wc -l </sandbox/crash.events)
                last=$(tail -n 1 /sandbox/crash.events | sed 's/ *$//')
            fi
            reached=no
            [ "$last_status" = 137 ] && reached=yes
            remove /sandbox/crash.at /sandbox/crash.alone
            procs=""
            if p=$(cd / && leftover_procs); then
                procs=$p
                # shellcheck disable=SC2086  # a list of process ids
                kill -KILL $p 2>/dev/null
            fi
            out crash "$events" "$last" "$reached" "${procs# }"
            # the unit restarts and the installer runs the update again
            if [ $reached = yes ]; then
                run_update retry
                update_status=$last_status
            fi
        fi
    fi
    disarm_update_faults
    [ -n "$hooks_warp" ] && echo "$hooks_warp" >/sandbox/timewarp
    run_step post -k post
    remove /sandbox/timewarp
fi

##### What the unit is left with
cd /
out left "$(leftovers "$update_status")"
for f in "${faults[@]}"; do
    case ${f%%|*} in
        full) rm -f "${f#full|}/.rehearse-fill" ;;
    esac
done
boot_record after
# staged: what a rollback removes; the volume's manifest and the firmware tag stay by design
staging=none
staged=()
for f in VexoUpgrade.tar VexoUpgrade.tar.gz VexoUpgradePackages VexoUpgradeIndexdb.txz \
    VexoUpgradeVexohdpackImg.txz sas_fw_upgrade_tool checksum.vexo vexo_exp_fw_updated; do
    [ -e "/volume1/$f" ] && staged+=("/volume1/$f")
done
# their sizes in one run of du, a line "BYTES<tab>PATH" each, in the order given (-l: a file
# linked under two of the names counts in each, as with a du for each name)
if [ ${#staged[@]} -gt 0 ]; then
    while IFS=$'\t' read -r bytes f; do
        f=${f#/volume1/}
        out staged "$f" "$bytes"
        case $f in checksum.vexo | vexo_exp_fw_updated) ;; *) staging=broken ;; esac
    done < <(du -slb "${staged[@]}")
fi
[ $staging = broken ] && staging_whole && staging=whole
out staging "$staging"
# the recovery copy lies on the installed system's partition
[ -d /tmp/look-root ] || mkdir -p /tmp/look-root
recovery_seen=0
for dev in /dev/md0 /dev/sda1; do
    if [ ! -b "$dev" ] || ! mount -o ro "$dev" /tmp/look-root 2>/dev/null; then
        continue
    fi
    if [ -d /tmp/look-root/.vexo/patch ]; then
        files=$(find /tmp/look-root/.vexo/patch -type f -printf .)
        bad=$(manifest_mismatches /tmp/look-root/.vexo/patch)
        out recovery yes "${#files}" "${bad//$'\n'/ }"
    else
        out recovery no 0 ""
    fi
    recovery_seen=1
    umount /tmp/look-root
    break
done
[ $recovery_seen = 1 ] || out recovery none 0 
units
for u in "${UNITS[@]}"; do
    unit_dir "$u"
    d=$UNIT_DIR
    line_of "$d/product"
    product=$LINE
    for img in "$d"/buffer.*; do
        [ -f "$img" ] || continue
        id=${img##*.}
        # the first revision the image names, as "cut -d= -f2" has it
        rev=$(LC_ALL=C grep -m 1 -aoE 'VEXOSIM-REV=.{4}' "$img")
        rev=${rev%%$'\n'*}
        rev=${rev#*=}
        rev=${rev%%=*}
        addr=- serial=-
        if [ "$id" = 1 ]; then
            patched_fields "$img" "$product"
            addr=$ADDR serial=$SERIAL
        fi
        out image "$u" "$id" "$(stat -c %s "$img")" "${rev:--}" "$addr" "$serial"
    done
    remove "$d/gone"
    "$sas_reset" "$u" >/dev/null 2>&1
    line_of "$d/product_rev"
    out reset "$u" "$LINE"
done
for f in /usr/vexo/etc/encFWUpdateRecord /var/encFWUpdateFailList; do
    [ -f "$f" ] || continue
    kind=record
    [ "$f" = /var/encFWUpdateFailList ] && kind=faillist
    while IFS= read -r line; do [ -n "$line" ] && out "$kind" "$line"; done <"$f"
done
# What the passive server got, as it tells it (in its shell, without programs): each message
# delivered ("message deliver HANDLER TAG"), the cases of its working copy of the handler, each
# line '"TAG")' ("cases TAG,TAG,"), and its mitigation setting ("kpti VALUE").
# shellcheck disable=SC2016  # the text runs on the passive server
peer_facts='
[ -f /tmp/standin/calls ] && while IFS= read -r l; do
    case $l in "deliver "*) echo "message $l" ;; esac
done </tmp/standin/calls
if [ -f /tmp/ha/handle_ais.sh ]; then
    c=
    while IFS= read -r l; do
        case $l in \"*) ;; *) continue ;; esac
        r=${l#\"}
        t=${r%%\"*}
        case $t in *[!A-Z_\ ]*) continue ;; esac
        case ${r#"$t"} in \"\)*) c="$c$t," ;; esac
    done </tmp/ha/handle_ais.sh
    echo "cases $c"
fi
v=
[ -f /var/lib/vexo-sim/spectre_meltdown ] && IFS= read -r v </var/lib/vexo-sim/spectre_meltdown
echo "kpti $v"'
if [ -f /sandbox/peer ]; then
    kpti_local
    if has_fault peer-hung; then
        out peer error "the passive server was made to stop answering"
    elif answer=$(peer_run "$peer_facts"); then
        while IFS= read -r line; do
            case $line in
                message*) out peer message "${line#message deliver }" ;;
                cases*) out peer handler "${line#cases }" ;;
                kpti*) out peer kpti "${line#kpti }" ;;
            esac
        done <<<"$answer"
    else
        out peer error "the passive server does not answer"
    fi
fi
log_lines end
now
out end "$NOW"
