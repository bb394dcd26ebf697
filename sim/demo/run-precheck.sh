#!/bin/bash
# Runs inside the appliance of the "precheck" profile: unpacks the sample package where the
# installer would and runs its compatibility precheck twice, as the installer's user interface
# does before it offers an update, showing the verdict it reads from /tmp/customized_reason.
# The first run is blocked (the unit is the recovery site of a disaster-recovery plan); the
# operator then overrides that check, and the second run only warns.
set -u
src=$1
build=$2
pkg=/volume1/upd@te

verdict() {
    echo "== Exit status: $1"
    echo "== Verdict for the installer (/tmp/customized_reason):"
    sed 's/^/   /' /tmp/customized_reason
}

echo "== Building the sample package in $pkg"
"$src/sim/packages/make-package.sh" "$src/sim/packages/sample" "$pkg" "$build/tools" \
    "$build/updater"
echo "== Drives:        $(for d in /sys/block/*; do printf '%s (%s %s)  ' "${d##*/}" \
    "$(sed 's/ *$//' "$d/device/vendor")" "$(sed 's/ *$//' "$d/device/model")"; done)"
echo "== Packages:      $(ls /var/packages)"
echo "== Installed drive database version: $(cat /var/lib/disk-compatibility/vs3600_host_v7.version)"
echo
echo "== Running $pkg/updater -p -l enu"
"$pkg/updater" -p -l enu
verdict $?
echo
echo "== The operator overrides the disaster-recovery check (touch /tmp/.skip_dr_upgrade_check)"
touch /tmp/.skip_dr_upgrade_check
echo "== Running $pkg/updater -p -l enu"
"$pkg/updater" -p -l enu
verdict $?
echo "== Installed drive database version: $(cat /var/lib/disk-compatibility/vs3600_host_v7.version)"
echo "== System log of the precheck:"
sleep 0.2
grep -v 'Start of the updater' /sandbox/syslog | sed 's/^/   /'
