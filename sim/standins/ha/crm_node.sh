#!/bin/sh
# Stand-in for Pacemaker's crm_node in a simulated pair: "--node NAME --mesg TEXT" (or
# "--node=NAME --mesg=TEXT") delivers TEXT as a cluster message to the server NAME of the pair's
# configuration, over its replication address; "-fIlE-:PATH" sends the file PATH to the same
# path there and delivers it as the message (see deliver.sh). Exits when the message is handed
# over, not when it has been handled.
#
# Every call is recorded; with a test's answer for it (/tmp/standin/crm_node.out or .status,
# standin_lib.sh) it delivers nothing and answers that instead.
# shellcheck source=sim/standins/ha/standin_lib.sh
. /usr/lib/vexo-sim/standin_lib.sh
StandInAnswer "$@"

node=
mesg=
while [ $# -gt 0 ]; do
    case "$1" in
    --node=*) node=${1#--node=} ;;
    --mesg=*) mesg=${1#--mesg=} ;;
    --node) node=$2; shift ;;
    --mesg) mesg=$2; shift ;;
    *) echo "crm_node: unknown argument $1" >&2; exit 1 ;;
    esac
    shift
done

if [ -n "$node" ] && [ "$node" = "$(PairConf host0)" ]; then
    address=$(PairConf drbd_ip0)
elif [ -n "$node" ] && [ "$node" = "$(PairConf host1)" ]; then
    address=$(PairConf drbd_ip1)
else
    echo "crm_node: no node '$node'" >&2
    exit 1
fi
password=/usr/vexo/vexoha/etc/confsync/rsync.pw
[ -e /var/packages/HighAvailability/INFO ] && password=/var/packages/HighAvailability/etc/confsync/rsync.pw

id=$(date +%s%N).$$
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
case "$mesg" in
-fIlE-:/*)
    path=${mesg#-fIlE-:}
    rsync --port=874 -ltsRcp --password-file="$password" "$path" "root@$address::vexoha_root" ||
        exit 1
    printf '%s' "$path" >"$tmp"
    id=$id.file
    ;;
*)
    printf '%s' "$mesg" >"$tmp"
    id=$id.msg
    ;;
esac
rsync --port=874 --password-file="$password" "$tmp" "root@$address::vexoha_msg/$id"
