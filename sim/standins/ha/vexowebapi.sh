#!/bin/sh
# Stand-in for the web-API tool "vexowebapi" of a simulated pair member:
#   --exec api=VEXO.Core.Hardware.SpectreMeltdown method=get version=1
#   --exec api=VEXO.Core.Hardware.SpectreMeltdown method=set version=1
#          enable_spectre_meltdown_mitigation=true|false
#   --exec api=VEXO.Core.Upgrade method=status version=1
# The mitigation setting lives in /var/lib/vexo-sim/spectre_meltdown ("true" or "false"). Every
# call is recorded; a test overrides an answer as with scripted_tool.sh (standin_answer.sh).
# shellcheck source=sim/standins/ha/standin_lib.sh
. /usr/lib/vexo-sim/standin_lib.sh
StandInAnswer "$@"

setting=/var/lib/vexo-sim/spectre_meltdown
mitigation="--exec api=VEXO.Core.Hardware.SpectreMeltdown"
case "$*" in
"$mitigation method=get version=1")
    printf '{"data":{"enable_spectre_meltdown_mitigation":%s},"success":true}\n' \
        "$(cat "$setting" 2>/dev/null || echo false)"
    ;;
"$mitigation method=set version=1 enable_spectre_meltdown_mitigation=true" | \
    "$mitigation method=set version=1 enable_spectre_meltdown_mitigation=false")
    mkdir -p "${setting%/*}"
    request="$*"
    echo "${request##*=}" >"$setting"
    echo '{"success":true}'
    ;;
"--exec api=VEXO.Core.Upgrade method=status version=1")
    echo '{"data":{"allow_upgrade":true},"success":true}'
    ;;
*)
    echo '{"error":{"code":103},"success":false}'
    exit 1
    ;;
esac
