#!/bin/sh
# Stand-in for the high-availability tool "vexoha" of a simulated pair. It answers from the
# pair's configuration and the host name:
#   --status          "healthy"
#   --remote-name     the other server's host name ("host0"/"host1")
#   --remote-drbdip   the other server's replication address ("drbd_ip0"/"drbd_ip1")
#   --local-name      this server's host name
#   --send-webapi-to-remote ..., --upg-start-passive, --unbind-local: nothing (recorded only)
# Every call is recorded; a test overrides an answer as with scripted_tool.sh (standin_answer.sh).
# shellcheck source=sim/standins/ha/standin_lib.sh
. /usr/lib/vexo-sim/standin_lib.sh
StandInAnswer "$@"

read -r me </proc/sys/kernel/hostname  # uname -n
other=0
[ "$me" = "$(PairConf host0)" ] && other=1
case "${1:-}" in
--status) echo healthy ;;
--remote-name) PairConf "host$other" ;;
--remote-drbdip) PairConf "drbd_ip$other" ;;
--local-name) echo "$me" ;;
--send-webapi-to-remote | --upg-start-passive | --unbind-local) ;;
*)
    echo "vexoha: unknown option ${1:-}" >&2
    exit 1
    ;;
esac
