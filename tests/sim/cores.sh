#!/bin/bash
# appliance-run --cores: the run stays on the cores listed; a pair's members each on their own
# list; lists that do not fit the profile or are no core numbers are refused with status 125.
set -u
run=$1
fail() { echo "FAIL: $*"; exit 1; }
allowed() { sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null; }
[ "$(nproc)" -ge 2 ] || { echo "SKIP: one core"; exit 0; }

got=$("$run" --cores 1 -- /bin/sh -c 'sed -n "s/^Cpus_allowed_list:\t//p" /proc/self/status')
[ "$got" = 1 ] || fail "a unit on core 1 runs on '$got'"

# the pair: the command's member on core 1, the other on core 0, seen from the host while the
# command waits (the other member's start script ends in "sleep infinity")
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$run" --profile ha_pair --cores 1:0 -- /bin/sh -c \
    'sed -n "s/^Cpus_allowed_list:\t//p" /proc/self/status; exec sleep 30' >"$out" &
runner=$!
passive=""
for _ in $(seq 200); do
    for p in $(pgrep -x sleep); do
        # one of the runner's descendants
        q=$p
        while [ "$q" -gt 1 ] && [ "$q" != "$runner" ]; do
            q=$(awk '{print $4}' "/proc/$q/stat" 2>/dev/null) || break
        done
        [ "$q" = "$runner" ] &&
            [ "$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)" = "sleep infinity " ] && passive=$p
    done
    [ -n "$passive" ] && [ -s "$out" ] && break
    sleep 0.05
done
[ -n "$passive" ] || fail "the pair's other member was not found"
[ "$(allowed "$passive")" = 0 ] || fail "the other member runs on '$(allowed "$passive")'"
[ "$(cat "$out")" = 1 ] || fail "the command's member runs on '$(cat "$out")'"
kill -TERM "$runner"
wait "$runner" 2>/dev/null

for bad in "x" "1," "1:0" "99999"; do
    "$run" --cores "$bad" -- /bin/true 2>/dev/null
    [ $? = 125 ] || fail "--cores $bad on a unit was not refused"
done
"$run" --profile ha_pair --cores 0:1:0 -- /bin/true 2>/dev/null
[ $? = 125 ] || fail "three lists for a pair were not refused"
echo PASS
