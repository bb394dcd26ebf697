#!/bin/sh
# Run by this server's rsync daemon after a transfer into one of the simulation's modules.
#
# vexoha_msg: a cluster message sent by the peer's crm_node. "<id>.msg" holds the message, which
# becomes the message file of this server's handler; "<id>.file" holds the path of a file the
# peer sent to the same path here, which is the message file itself. The handler is the working
# copy /tmp/ha/handle_ais.sh when there is one (the pair's update sends it), else the installed
# one of the layout. It runs detached, as the cluster runs it; every delivery is recorded in
# /tmp/standin/calls.
#
# vexoha_control (before a transfer, which waits for it): fetching "<id>.result" first runs
# "<id>.sh", a command the test sent there before; the result holds its exit status on the first
# line and its output (standard output and error) after it.
PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
state=/run/vexoha-sim

if [ "$RSYNC_MODULE_NAME" = vexoha_control ]; then
    case "$RSYNC_REQUEST" in
    vexoha_control/*.result)
        id=${RSYNC_REQUEST#vexoha_control/}
        id=${id%.result}
        case "$id" in
        *[!A-Za-z0-9_-]*) exit 1 ;;
        esac
        dir=$state/control
        /bin/sh "$dir/$id.sh" >"$dir/$id.out" 2>&1 </dev/null
        status=$?
        { echo "$status"; cat "$dir/$id.out"; } >"$dir/$id.result"
        rm -f "$dir/$id.sh" "$dir/$id.out"
        ;;
    esac
    exit 0
fi

mkdir -p /tmp/standin /tmp/ha
for f in "$state"/inbox/*; do
    [ -f "$f" ] || continue
    name=${f##*/}
    claimed=/tmp/ha/msg.$name
    mv -f "$f" "$claimed" 2>/dev/null || continue
    case "$name" in
    *.file)
        message=$(cat "$claimed")
        rm -f "$claimed"
        ;;
    *)
        message=$claimed
        ;;
    esac
    handler=/tmp/ha/handle_ais.sh
    if [ ! -f "$handler" ]; then
        if [ -e /var/packages/HighAvailability/INFO ]; then
            handler=/var/packages/HighAvailability/target/sbin/handle_ais.sh
        else
            handler=/usr/vexo/vexoha/sbin/handle_ais.sh
        fi
    fi
    echo "deliver $handler $(head -c 8 "$message")" >>/tmp/standin/calls
    setsid /bin/sh "$handler" "$message" </dev/null >/dev/null 2>&1 &
done
exit 0
