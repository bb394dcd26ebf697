#!/bin/sh
# Start of a member of a simulated high-availability pair (see sim/profiles/ha_pair):
#   pair_member.sh PEER_ADDRESS [COMMAND [ARG]...]
# Starts the member's rsync daemon on the replication link (port 874) with the module
# "vexoha_root" (the whole file system, as the high-availability software shares it) and the
# simulation's message modules, waits until the peer's daemon answers too, then runs COMMAND, or
# stays up until the run ends when there is none. The peer's address is kept in /sandbox/peer.
set -u
PATH=/usr/sbin:/usr/bin:/sbin:/bin
peer=$1
shift
here=${0%/*}
[ "$here" = "$0" ] && here=.
here=$(cd "$here" && pwd)
state=/run/vexoha-sim
mkdir -p "$state/inbox" "$state/control" /var/lib/ha
printf '%s\n' "$peer" >/sandbox/peer

# Git keeps no file modes beyond the executable bit; rsync wants its secrets private.
chmod 600 /etc/vexoha-sim/rsyncd.secrets /usr/vexo/vexoha/etc/confsync/rsync.pw \
    /var/packages/HighAvailability/etc/confsync/rsync.pw

cat >"$state/rsyncd.conf" <<CONF
port = 874
pid file = $state/rsyncd.pid
log file = $state/rsyncd.log
use chroot = no
reverse lookup = no
uid = root
gid = root
read only = no
auth users = root
secrets file = /etc/vexoha-sim/rsyncd.secrets

[vexoha_root]
    path = /

# cluster messages for this server's handler (crm_node of the peer)
[vexoha_msg]
    path = $state/inbox
    post-xfer exec = /bin/sh $here/deliver.sh

# the tests' commands, run on this server when their result is fetched
[vexoha_control]
    path = $state/control
    pre-xfer exec = /bin/sh $here/deliver.sh
CONF
rsync --daemon --config="$state/rsyncd.conf" || exit 125

# The two members start together and their daemons come up within moments of each other: look
# again soon (for at least 20 s in all).
tries=0
until rsync --port=874 "rsync://$peer/" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -ge 10000 ]; then
        echo "pair_member: the peer $peer does not answer" >&2
        exit 125
    fi
    sleep 0.002
done

if [ $# -eq 0 ]; then
    exec sleep infinity
fi
exec "$@"
