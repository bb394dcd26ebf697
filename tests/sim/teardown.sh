#!/bin/bash
# The appliance sandbox leaves nothing on the host: no mounts, loop devices, semaphores or
# files, whether the command succeeds, fails or is killed, and it reports the exit status.
set -u
run=$1
fail() { echo "FAIL: $*"; exit 1; }
snapshot() {
    { cat /proc/self/mountinfo | awk '{print $5}' | sort; losetup -a; ipcs -s | tail -n +4;
      ls -A /mnt; } 2>/dev/null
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
"$run" -- /bin/sh -c 'for d in /dev/sda* /dev/vexoboot*; do blockdev --setro "$d"; done' \
    || fail "read-only run"
for i in 1 2; do
    "$run" -- /bin/true || fail "run $i after a read-only run gave $?"
done
keep=$(mktemp -d)
"$run" --keep "$keep" -- /bin/sh -c 'echo kept > /etc.defaults/probe; logger -t t hello' \
    || fail "keep run"
grep -q kept "$keep/root/etc.defaults/probe" || fail "kept file missing"
grep -q hello "$keep/syslog" || fail "kept syslog missing"
rm -rf "$keep"

after=$(snapshot)
[ "$before" == "$after" ] || { diff <(echo "$before") <(echo "$after"); fail "host changed"; }
pgrep -f 'sleep 300' && fail "process left running"
echo "1 passed, 0 failed"
