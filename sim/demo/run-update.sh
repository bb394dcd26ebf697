#!/bin/bash
# Runs inside the appliance: unpacks the sample package where the installer would, runs the
# updater from there as the installer does, draws its progress record as a bar, then shows
# what the installer and a person would look at afterwards.
set -u
src=$1
updater=$2
pkg=/volume1/upd@te

mkdir -p "$pkg"
cp -a "$src/sim/packages/sample/." "$pkg/"
cp "$updater" "$pkg/updater"

echo "== Installed release:  $(grep -h productversion /etc.defaults/VERSION)"
echo "== Package release:    $(grep -h productversion "$pkg/VERSION")"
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
echo "== Staged on /volume1:"
ls -la /volume1 | sed 's/^/   /'
exit "$status"
