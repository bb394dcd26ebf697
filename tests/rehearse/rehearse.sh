#!/bin/bash
# The rehearsal of a package through the real vexo-rehearse on the sample package (built with
# sim/packages/make-package.sh): a clean rehearsal on a plain unit, the precheck profile whose
# verdict blocks, a SAS unit and the pair gives the expected facts; a table of faults gives the
# expected outcome and exit status; a package that leaves a unit as it must not gives a
# non-zero exit naming it; the packed forms, good and bad; the short crash matrix on one
# profile. vexo-rehearse runs sandboxes itself, so this runs on the host, as root, writing only
# below BUILD_DIR/rehearse-test.
#   tests/rehearse/rehearse.sh BUILD_DIR
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1")
work=$build/rehearse-test
rehearse=$build/tools/vexo-rehearse
rm -rf "$work"
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp
failures=0 passed=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# check NAME JQ-EXPRESSION FILE: the expression must be true of the JSON document FILE.
check() {
    if [ "$(jq -r "$2" "$3" 2>&1)" = true ]; then
        passed=$((passed + 1))
    else
        fail "$1: $2 ($(jq -c "$2" "$3" 2>&1 | head -c 300))"
    fi
}

"$src/sim/packages/make-package.sh" "$src/sim/packages/sample" "$work/package" "$build/tools" \
    "$build/updater" >"$work/package.log" 2>&1 || { echo "FAIL: sample package"; exit 1; }

# A clean rehearsal.
"$rehearse" "$work/package" --profile default --profile precheck --profile sas-chain \
    --profile ha_pair --json >"$work/clean.json" 2>"$work/clean.log"
rc=$?
[ $rc = 0 ] || fail "clean rehearsal exit $rc: $(tail -n 5 "$work/clean.log")"
j=$work/clean.json
check clean '.ok and ([.profiles[].name] == ["default","precheck","sas-chain","ha_pair"])' "$j"
check default '.profiles[0] | .outcome == "updated" and ([.steps[] | [.name, .status]] ==
    [["precheck",0],["pre",0],["update",0],["post",0]])' "$j"
check default '.profiles[0] | .boot_partition2.before.release == "old" and
    .boot_partition2.after == {"state":"ok","release":"new","mismatches":[],
    "files":{"zImage":"new","rd.gz":"new","grub_cksum.vexo":"new"}}' "$j"
check default '.profiles[0] | .staging == "whole" and .recovery_copy.state == "yes" and
    ([.staged[].name] | index("VexoUpgrade.tar") != null) and .left == []' "$j"
check default '.profiles[0].steps[2] | .progress[-1].record == "R:0:" and
    (.progress | map(.record) | index("P:100:") != null)' "$j"
check default '.profiles[0].log_errors | map(.line) | any(test("Congratulations"))' "$j"
check precheck '.profiles[1] | .outcome == "blocked" and .verdict.status == 62 and
    .verdict.can_continue == "no" and (.verdict.reason | test("disaster recovery")) and
    ([.steps[].name] == ["precheck"]) and .language == "enu"' "$j"
check sas '.profiles[2].verdict | .status == 62 and .can_continue == "yes" and
    (.reason | test("expansion units"))' "$j"
check sas '.profiles[2].expansion_units | map({(.label): [.revision_before, .revision_after,
    (.images | map([.buffer, .revision, .address, .serial]))]}) | add ==
    {"eu1":["0209","0209",[]],
     "eu2":["0208","0209",[[0,"0209",null,null],[1,null,"5001c45000a2003f","P7N0000000022"]]]}' "$j"
check sas '.profiles[2].update_record | index("update_images_complete=1") != null' "$j"
check pair '.profiles[3] | .pair and .outcome == "updated" and
    (.steps[1].hooks | index("SyncHAUpdtPreHandler") != null and index("SyncKPTISetting") != null)' "$j"
check pair '.profiles[3].hooks | (.peer.messages | any(test("UPDT_PRE"))) and
    (.peer.handler_cases | index("UPDT_PRE") != null) and .peer.mitigation == "true"' "$j"

# The verdict in the operator's language: a profile folder of its own, the precheck unit in German.
mkdir -p "$work/profiles/precheck-deu"
printf 'base precheck\nlanguage deu\n' >"$work/profiles/precheck-deu/profile.conf"
"$rehearse" "$work/package" --profile "$work/profiles/precheck-deu" --json >"$work/deu.json" \
    2>"$work/deu.log" || fail "the German precheck unit: $(tail -n 3 "$work/deu.log")"
check language '.profiles[0] | .name == "precheck-deu" and .language == "deu" and
    .outcome == "blocked" and (.verdict.reason | test("Notfallplans"))' "$work/deu.json"

# Faults: each row PROFILE, SPEC, the exit status, the outcome, the update's status and more.
while read -r profile spec want outcome status extra; do
    [ -n "$profile" ] || continue
    out=$work/fault-${spec//[:\/]/_}.json
    "$rehearse" "$work/package" --profile "$profile" --faults "$spec" --json >"$out" \
        2>"$out.log"
    rc=$?
    [ "$rc" = "$want" ] || fail "$spec: exit $rc, not $want: $(tail -n 3 "$out.log")"
    check "$spec" ".profiles[0] | .outcome == \"$outcome\" and .faults[0].state == \"armed\" and
        (.steps | map(select(.name == \"update\"))[0].status) == $status and .left == []" "$out"
    [ "$extra" = - ] || check "$spec" ".profiles[0] | $extra" "$out"
done <<'EOF'
sas-chain smp-error:eu1         0 updated 0  .boot_partition2.after.release == "new"
sas-chain ses-error:eu2:lasting 0 refused 66 .boot_partition2.after.release == "old" and (.fail_list | any(test("recordState=2")))
sas-chain unit-gone:eu2         0 refused 66 .staging == "none"
default   volume-full           0 refused 15 .boot_partition2.after.release == "old"
default   tool-fail:xz          0 refused 26 .boot_partition2.after.release == "old" and .staging == "none"
default   crash:rd.gz           0 updated 137 (.steps | map(.name)) == ["precheck","pre","update","retry","post"] and .crash.reached and (.crash.last_event | test("rd.gz")) and .boot_partition2.after.release == "new"
EOF

# A fault that applies nowhere is said so, and the rehearsal fails.
"$rehearse" "$work/package" --profile default --faults smp-error:eu1 --json >"$work/na.json" \
    2>"$work/na.log"
rc=$?
[ $rc = 1 ] || fail "a fault for no unit: exit $rc"
check not-applicable '.profiles[0].faults[0] | .state == "not applicable" and
    (.note | test("no expansion units"))' "$work/na.json"
grep -q "smp-error:eu1 applies to none" "$work/na.log" || fail "no word of the useless fault"

# A package whose kernel does not match its manifest: the update fails, the rehearsal says so.
cp -a "$work/package" "$work/bad-package"
echo "a kernel image that is not the one its manifest lists" >"$work/bad-package/zImage"
"$rehearse" "$work/bad-package" --profile default >"$work/bad.log" 2>&1
rc=$?
[ $rc = 1 ] || fail "a package with a wrong kernel: exit $rc"
grep -q "default: the update failed with status 21" "$work/bad.log" ||
    fail "the wrong kernel is not named: $(tail -n 3 "$work/bad.log")"

# The packed forms.
tar -C "$work/package" -czf "$work/package.tar.gz" .
tar -C "$work" -cJf "$work/package.tar.xz" package
for packed in package.tar.gz package.tar.xz; do
    "$rehearse" "$work/$packed" --profile default --json >"$work/$packed.json" 2>/dev/null ||
        fail "$packed: exit $?"
    check "$packed" ".package.form == \"${packed#package.}\" and .profiles[0].outcome == \"updated\"" \
        "$work/$packed.json"
done
mkdir -p "$work/evil/pkg"
cp -a "$work/package/." "$work/evil/pkg/"
ln -s /etc/shadow "$work/evil/pkg/shadow"
echo "no package" >"$work/plain.txt"
tar -C "$work/evil/pkg" -cf "$work/link-out.tar" .
tar -C "$work/package" -cf "$work/dotdot.tar" --transform 's|^\./VERSION$|../VERSION|' .
while read -r given message; do
    "$rehearse" "$work/$given" --profile default >"$work/refused.log" 2>&1
    rc=$?
    [ $rc = 2 ] || fail "$given: exit $rc, not 2"
    grep -q -- "$message" "$work/refused.log" ||
        fail "$given: no \"$message\" in: $(cat "$work/refused.log")"
done <<'EOF'
plain.txt neither a package folder nor a tar archive
link-out.tar is a link that leads out of the package
dotdot.tar would be unpacked outside the package
evil/pkg shadow is a link that leads out of the package
EOF
[ "$(readlink "$work/evil/pkg/shadow")" = /etc/shadow ] || fail "the package folder was changed"

# The short crash matrix on one profile, with a report whose cells lead to what was left.
"$rehearse" "$work/package" --profile default --matrix=short --report "$work/report" \
    >"$work/matrix.log" 2>&1
rc=$?
[ $rc = 0 ] || fail "the short matrix: exit $rc: $(tail -n 5 "$work/matrix.log")"
j=$work/report/report.json
check matrix '.profiles[0].matrix | .ran and .ok and .form == "short" and (.rows | length) == 21
    and all(.rows[]; .ok) and (.summary | length) > 4' "$j"
for kept in $(jq -r '.profiles[0].matrix.rows[].kept' "$j") $(jq -r '.profiles[0].kept' "$j"); do
    [ -f "$work/report/$kept/syslog" ] || fail "nothing kept in $kept"
done
grep -q 'class="cell ok"' "$work/report/report.html" || fail "no matrix grid in the page"

# A row of the engine that waits in its appliance for the count of the events: it takes the
# count once written, and ends with a failed row when the count says none came; run on its own
# without a count, it counts the events first.
matrix=$src/sim/rehearse/matrix.sh
mkdir -p "$work/count"
(sleep 1 && echo 70 >"$work/count/tmp" && mv "$work/count/tmp" "$work/count/events") &
line=$("$matrix" row "$build/sim/appliance-run" "$work/package" 'row|%25|-|at' \
    --events "@$work/count/events")
wait
[ "${line%%|*}|$(cut -d'|' -f2,3,4,6 <<<"$line")" = "RESULT|17|-|yes|0" ] ||
    fail "a row waiting for the count: $line"
line=$("$matrix" row "$build/sim/appliance-run" "$work/package" 'row|%25|-|at')
[ "$(cut -d'|' -f2,4 <<<"$line")" = "17|yes" ] || fail "a row run on its own counts first: $line"
echo - >"$work/count/none"
line=$("$matrix" row "$build/sim/appliance-run" "$work/package" 'row|%25|-|at' \
    --events "@$work/count/none")
[[ $line == *"the events were not counted"* ]] || fail "a row without a count: $line"

# The matrix of a unit whose precheck blocks the update: its rows start before the verdict is
# known, and are dropped with all they left.
"$rehearse" "$work/package" --profile precheck --matrix=short --report "$work/blocked" \
    >"$work/blocked.log" 2>&1
rc=$?
[ $rc = 0 ] || fail "the matrix of a blocked unit: exit $rc: $(tail -n 5 "$work/blocked.log")"
check blocked '.profiles[0] | .outcome == "blocked" and (.matrix.ran | not) and
    (.matrix.skipped | test("did not run")) and (.matrix.rows | length) == 0' \
    "$work/blocked/report.json"
[ ! -e "$work/blocked/matrix/precheck" ] || fail "the dropped rows' folders are left"

echo "$passed passed, $failures failed"
[ $failures = 0 ]
