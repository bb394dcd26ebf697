#!/bin/bash
# The appliance sandbox leaves nothing on the host: no mounts, loop devices, semaphores, network
# links or files, whether the command succeeds, fails or is killed, and it reports the exit
# status; a simulated pair no more than a single appliance.
set -u
run=$1
fail() { echo "FAIL: $*"; exit 1; }
snapshot() {
    { awk '{print $5}' /proc/self/mountinfo | sort; losetup -a; ipcs -s | tail -n +4;
      ls -A /mnt; ip -o link | awk '{print $2}'; ip -o addr | awk '{print $2, $4}'; } 2>/dev/null
}
before=$(snapshot)

"$run" -- /bin/true || fail "true gave $?"
"$run" -- /bin/sh -c 'exit 7'; [ $? -eq 7 ] || fail "exit status not passed on"
"$run" -- /bin/sh -c 'kill -KILL $$'; [ $? -eq 137 ] || fail "killed command not reported"
# A command that leaves a semaphore, a mount and a daemon behind.
"$run" -- /bin/sh -c 'ipcmk -S 1 >/dev/null; mkdir -p /tmp/m; mount -t tmpfs t /tmp/m;
    (sleep 300 &) ; exit 0' || fail "setup run"
# The runner itself killed in the middle of a run.
"$run" -- /bin/sleep 300 & pid=$!
sleep 1; kill -KILL $pid; wait $pid 2>/dev/null
sleep 1
# A run that sets its disks read-only does not poison the next runs that get the same loop
# devices (the read-only flag outlives the loop set-up).
# shellcheck disable=SC2016  # the command's text is expanded by the shell inside the appliance
"$run" -- /bin/sh -c 'for d in /dev/sda* /dev/vexoboot*; do blockdev --setro "$d"; done' \
    || fail "read-only run"
for i in 1 2; do
    "$run" -- /bin/true || fail "run $i after a read-only run gave $?"
done
# The disk-less profile: the default appliance's files and volume, none of its disks.
# shellcheck disable=SC2016  # the command's text is expanded by the shell inside the appliance
"$run" --profile diskless -- /bin/sh -c '[ ! -e /dev/sda ] && [ ! -e /dev/vexoboot2 ] &&
    grep -q unique= /etc.defaults/vexoinfo.conf && [ -n "$(cat /proc/sys/kernel/vexo_serial)" ] &&
    mountpoint -q /volume1' || fail "disk-less profile"
keep=$(mktemp -d)
"$run" --keep "$keep" -- /bin/sh -c 'echo kept > /etc.defaults/probe; logger -t t hello' \
    || fail "keep run"
grep -q kept "$keep/root/etc.defaults/probe" || fail "kept file missing"
grep -q hello "$keep/syslog" || fail "kept syslog missing"
rm -rf "$keep"
# A keep folder inside a folder bound under /tmp (a clone in /tmp running the demo): the bound
# folder is not the appliance's and is not copied into itself.
clone=$(mktemp -d)
"$run" --bind "$clone" --keep "$clone/out/demo" -- /bin/sh -c 'echo kept > /tmp/probe' \
    || fail "keep run inside a bound folder"
grep -q kept "$clone/out/demo/tmp/probe" || fail "kept /tmp file missing"
[ ! -e "$clone/out/demo/tmp${clone#/tmp}" ] || fail "the bound folder was kept"
rm -rf "$clone"

# The run's sysfs is its own: a profile may lay folders into one of the host's device trees and
# classes, tests write there, and none of it reaches the host; a run cannot write the host's
# device attributes (even writing back the value they hold).
profile=$(mktemp -d)
mkdir -p "$profile/sys/devices/system/cpu/vexoprobe" "$profile/sys/class/net"
echo probe > "$profile/sys/devices/system/cpu/vexoprobe/value"
ln -s ../../devices/system/cpu/vexoprobe "$profile/sys/class/net/vexoprobe"
printf 'base diskless\n' > "$profile/profile.conf"
# shellcheck disable=SC2016  # the command's text is expanded by the shell inside the appliance
"$run" --profile "$profile" -- /bin/sh -c 'set -e
    [ "$(cat /sys/class/net/vexoprobe/value)" = probe ]
    cat /sys/devices/system/cpu/online >/dev/null
    [ -e /sys/class/net/lo/ifindex ]
    echo more > /sys/devices/system/cpu/vexoprobe/extra
    q=$(cat /sys/class/net/lo/tx_queue_len)
    ! (echo "$q" > /sys/class/net/lo/tx_queue_len) 2>/dev/null
    ! mkdir /sys/devices/virtual/vexoprobe 2>/dev/null' || fail "sysfs of the run"
if [ -e /sys/devices/system/cpu/vexoprobe ] || [ -e /sys/class/net/vexoprobe ]; then
    fail "the run's sysfs reached the host"
fi
rm -rf "$profile"
# --bind takes a single file as well as a folder, at the same path, read-only.
file=$(mktemp)
echo bound > "$file"
# shellcheck disable=SC2016  # the command's text is expanded by the shell inside the appliance
"$run" --profile diskless --bind "$file" -- /bin/sh -c '[ "$(cat "$1")" = bound ] &&
    ! (echo x > "$1") 2>/dev/null' sh "$file" || fail "a bound file"
[ "$(cat "$file")" = bound ] || fail "a bound file changed"
rm -f "$file"

# A pair: both members and their link, however the run ends.
# shellcheck disable=SC2016  # the command's text is expanded by the shell inside the appliance
"$run" --profile ha_pair -- /bin/sh -c 'ip -o addr show ha0 | grep -q 10.254.0.1/30 &&
    rsync --port=874 rsync://$(cat /sandbox/peer)/ | grep -q vexoha_root' || fail "pair run"
"$run" --profile ha_pair -- /bin/sh -c 'exit 9'; [ $? -eq 9 ] || fail "pair exit status"
"$run" --profile ha_pair -- /bin/sleep 300 & pid=$!
sleep 4; kill -KILL $pid; wait $pid 2>/dev/null
"$run" --profile ha_pair -- /bin/sleep 300 & pid=$!
sleep 4; kill -TERM $pid; wait $pid; [ $? -eq 143 ] || fail "stopped pair not reported"
sleep 1
keep=$(mktemp -d)
"$run" --profile ha_pair --keep "$keep" -- /bin/sh -c 'logger -t t active' || fail "pair keep"
if ! grep -q active "$keep/active/syslog" || [ ! -f "$keep/passive/syslog" ]; then
    fail "pair not kept"
fi
rm -rf "$keep"

after=$(snapshot)
[ "$before" == "$after" ] || { diff <(echo "$before") <(echo "$after"); fail "host changed"; }
pgrep -f 'sleep 300' && fail "process left running"
pgrep -f 'vexoha-sim/rsyncd.conf' && fail "pair daemon left running"
echo "1 passed, 0 failed"
