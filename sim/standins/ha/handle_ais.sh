#!/bin/sh
# Stand-in for the message handler "handle_ais.sh" of the high-availability software, as older
# releases ship it, at its path in either installation layout: no "UPDT_PRE" case yet, and the
# "P_CHKREQ" and "START   " cases from before the update of a pair. The cluster runs it with the
# file of a received message; the message's first 8 bytes are its tag.
PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
if [ -e /var/packages/HighAvailability/INFO ]; then
    HA_PREFIX=/var/packages/HighAvailability/target
else
    HA_PREFIX=/usr/vexo/vexoha
fi
HA_BIN=$HA_PREFIX/sbin/vexoha
REMOTE_HOST=$("$HA_BIN" --remote-name)

ha_log() {
    logger -t handle_ais -- "$*"
}

[ -f "$1" ] || exit 1
tag=$(head -c 8 "$1")
case "$tag" in
"P_CHKREQ")
    ha_log "[check patch]"
    rm -f "$1"
    ;;
"START   ")
    ha_log "[upg start]"
    rm -f "$1"
    ;;
"STRUCT  ")
    ha_log "[STRUCT]"
    rm -f "$1"
    ;;
"API_REQ ")
    # "API_REQ ", the requester's process id in 8 columns, the web-API arguments; the answer
    # goes back to the requester as /tmp/ha/ha.webapi.return.<id>
    ha_log "[API_REQ]"
    (
        set -f
        pid=$(head -c 16 "$1" | tail -c +9 | tr -d ' ')
        case "$pid" in
        '' | *[!0-9]*) exit 1 ;;
        esac
        ret=/tmp/ha/ha.webapi.return.$pid
        # shellcheck disable=SC2046  # the request's words are the tool's arguments
        /usr/vexo/bin/vexowebapi $(tail -c +17 "$1") >"$ret" 2>/dev/null
        crm_node --node="$REMOTE_HOST" --mesg="-fIlE-:$ret"
        rm -f "$1"
    ) </dev/null >/dev/null 2>&1 &
    ;;
"P_CHKRES")
    ha_log "[check patch result] $(tr '\n' ' ' <"$1")"
    ;;
*)
    ha_log "[unhandled] $tag"
    ;;
esac
exit 0
