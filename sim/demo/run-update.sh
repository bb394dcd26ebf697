#!/bin/bash
# Runs inside the appliance: unpacks the sample package where the installer would, runs the
# updater from there as the installer does, draws its progress record as a bar, then shows
# what the installer and a person would look at afterwards.
set -u
src=$1
build=$2
pkg=/volume1/upd@te

echo "== Building the sample package in $pkg"
"$src/sim/packages/make-package.sh" "$src/sim/packages/sample" "$pkg" "$build/tools" \
    "$build/updater"

echo "== Installed release:  $(grep -h productversion /etc.defaults/VERSION)"
echo "== Package release:    $(grep -h productversion "$pkg/VERSION")"
echo "== Boot partition 2 before the update:"
mkdir -p /tmp/look && mount -o ro /dev/vexoboot2 /tmp/look && head -n 1 /tmp/look/zImage | sed 's/^/   zImage: /'
umount /tmp/look
echo "== Running $pkg/updater"
"$pkg/updater" &
pid=$!
bar() {
    local rec stage value width=40 fill
    rec=$(cat /tmp/update.progress 2>/dev/null || true)
    stage=${rec%%:*}
    value=$(echo "$rec" | cut -d: -f2)
    [ -n "$value" ] || value=0
    if [ "$value" -lt 0 ]; then fill=0; else fill=$((value * width / 100)); fi
    printf -v hashes '%*s' "$fill" ''
    printf '\r  [%-*s] stage %s %4s%%' "$width" "${hashes// /#}" "${stage:-?}" "$value"
}
while kill -0 "$pid" 2>/dev/null; do
    bar
    sleep 0.2
done
wait "$pid"
status=$?
bar
echo
echo
echo "== Exit status: $status"
echo "== Progress record (/tmp/update.progress): '$(cat /tmp/update.progress 2>/dev/null)'"
if [ -f /tmp/update.message ]; then
    echo "== Message for the installer (/tmp/update.message):"
    sed 's/^/   /' /tmp/update.message
fi
echo "== Update log (/var/log/vexoupdate.log):"
sed 's/^/   /' /var/log/vexoupdate.log
echo "== System log:"
sleep 0.2
sed 's/^/   /' /sandbox/syslog
echo "== Boot partition 2 after the update:"
# shellcheck disable=SC2012  # a listing for people to read
mount -o ro /dev/vexoboot2 /tmp/look && ls -l /tmp/look | sed 's/^/   /' &&
    head -n 1 /tmp/look/zImage | sed 's/^/   zImage: /'
umount /tmp/look
echo "== Staged on /volume1:"
# shellcheck disable=SC2012  # a listing for people to read
ls -la /volume1 | sed 's/^/   /'
exit "$status"
