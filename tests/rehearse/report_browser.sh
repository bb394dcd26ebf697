#!/bin/bash
# The rehearsal's HTML page in a real headless browser (Debian's chromium): it renders (the
# screenshot is kept as BUILD_DIR/rehearse-browser/report.png), every profile of the JSON has
# its row, the failing cells of the crash matrix are those the JSON says, and markup from the
# package's dictionary stays text. The package is the sample package with two faults of its
# own: its dictionary's blocking text carries markup, and its updater reports success when the
# package is for another model (a wrapper around the real one), so the matrix's retries with
# that fault break a rule.
# Runs on the host, as root, writing only below BUILD_DIR/rehearse-browser.
#   tests/rehearse/report_browser.sh BUILD_DIR
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
work=$build/rehearse-browser
rm -rf "$work"
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
fail() {
    echo "FAIL: $*"
    exit 1
}

cp -a "$src/sim/packages/sample" "$work/sample"
injected='<script>document.title=1</script><img src=x onerror=alert(1)>'
sed -i "s|^block_new_qor_dr_desc=.*|block_new_qor_dr_desc=\"Blocked $injected\"|" \
    "$work/sample/files/texts/enu/strings"
"$src/sim/packages/make-package.sh" "$work/sample" "$work/package" "$build/tools" \
    "$build/updater" >"$work/package.log" 2>&1 || fail "the package: $(cat "$work/package.log")"
mkdir "$work/package/real"
mv "$work/package/updater" "$work/package/real/updater"
cat >"$work/package/updater" <<'EOF'
#!/bin/bash
# hides the refusal of a package for another model (status 12)
(exec -a "$0" "$(dirname "$0")/real/updater" "$@")
status=$?
[ $status = 12 ] && status=0
exit $status
EOF
chmod 755 "$work/package/updater"

"$build/tools/vexo-rehearse" "$work/package" --profile default --profile precheck \
    --matrix=short --report "$work/report" >"$work/rehearse.log" 2>&1
rc=$?
[ $rc = 1 ] || fail "the rehearsal ended with $rc, not 1: $(tail -n 5 "$work/rehearse.log")"
json=$work/report/report.json

browser=(chromium --headless --disable-gpu --no-first-run --disable-background-networking
    --disable-component-update --disable-sync "--user-data-dir=$work/profile")
[ "$(id -u)" = 0 ] && browser+=(--no-sandbox)
"${browser[@]}" --window-size=1280,2400 "--screenshot=$work/report.png" \
    "file://$work/report/report.html" >"$work/browser.log" 2>&1
[ -s "$work/report.png" ] || fail "no screenshot: $(tail -n 5 "$work/browser.log")"
"${browser[@]}" --dump-dom "file://$work/report/report.html" >"$work/dom.html" \
    2>>"$work/browser.log"
[ -s "$work/dom.html" ] || fail "no DOM: $(tail -n 5 "$work/browser.log")"

# every profile has its row and its section
for p in $(jq -r '.profiles[].name' "$json"); do
    grep -q "<tr class=\"profile [a-z]*\" data-profile=\"$p\"" "$work/dom.html" ||
        fail "no row of the profile $p"
    grep -q "<section class=\"unit\" id=\"unit-$p\"" "$work/dom.html" || fail "no section of $p"
done
# the failing cells are the failing rows of the JSON
want=$(jq -r '.profiles[] | .name as $p | (.matrix.rows // [])[] | select(.ok | not) |
    "\($p) \(.kept | split("/") | last)"' "$json" | sort)
got=$(grep -o '<td class="cell fail" data-profile="[^"]*" data-key="[^"]*"' "$work/dom.html" |
    sed 's/.*data-profile="\([^"]*\)" data-key="\([^"]*\)"/\1 \2/' | sort)
[ -n "$want" ] || fail "the JSON has no failing row"
[ "$want" = "$got" ] || fail "failing cells $(echo "$got" | tr '\n' ,) but the JSON says \
$(echo "$want" | tr '\n' ,)"
[ "$(grep -c 'class="cell ok"' "$work/dom.html")" -gt 0 ] || fail "no passing cell"
# the dictionary's markup is text, not markup
grep -q '<script\|<img' "$work/dom.html" && fail "markup of the package reached the page"
grep -q 'Blocked &lt;script&gt;document.title=1&lt;/script&gt;&lt;img' "$work/dom.html" ||
    fail "the verdict's text is not shown as text"
echo "screenshot: $work/report.png"
echo "1 passed, 0 failed"
