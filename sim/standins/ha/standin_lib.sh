# Sourced by the stand-in tools of a simulated pair, which find it at
# /usr/lib/vexo-sim/standin_lib.sh. StandInAnswer records the call in /tmp/standin/calls and,
# when the test left an answer for it the way scripted_tool.sh reads them
# (/tmp/standin/<tool>_<arguments>.out and .status, else <tool>.out and .status), prints that
# answer and exits with its status; otherwise it returns and the tool does its own work.
PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
standin_dir=/tmp/standin

StandInAnswer() {
    mkdir -p "$standin_dir"
    echo "$0 $*" >>"$standin_dir/calls"
    key=${0##*/}
    for arg in "$@"; do
        key="${key}_$(printf '%s' "$arg" | tr '/' '%')"
    done
    if [ ! -e "$standin_dir/$key.out" ] && [ ! -e "$standin_dir/$key.status" ]; then
        key=${0##*/}
        if [ ! -e "$standin_dir/$key.out" ] && [ ! -e "$standin_dir/$key.status" ]; then
            return 0
        fi
    fi
    if [ -f "$standin_dir/$key.out" ]; then
        cat "$standin_dir/$key.out"
    fi
    status=0
    if [ -f "$standin_dir/$key.status" ]; then
        status=$(cat "$standin_dir/$key.status")
    fi
    exit "$status"
}

# The value of `key` in the pair's configuration.
PairConf() {
    sed -n "s/^$1=\"\{0,1\}\([^\"]*\)\"\{0,1\}\$/\1/p" \
        /usr/vexo/etc/packages/HighAvailability/ha.conf | head -n 1
}
