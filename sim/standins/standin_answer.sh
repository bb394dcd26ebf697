# Sourced by every stand-in tool of a run, which finds it at /usr/lib/vexo-sim/standin_answer.sh.
#
# StandInAnswer records the call ("<path> <arguments>") in /tmp/standin/calls and looks up the
# answer a test left for it in /tmp/standin, in files named after the tool's file name and its
# arguments joined with "_" (for "vexoccctool --cluster-size": "vexoccctool_--cluster-size"):
#   <key>.out     printed on standard output
#   <key>.status  the exit status (default 0), or "kill" to die from SIGKILL
# When no file exists for the whole command line, those of the bare tool name apply. With an
# answer it prints it and exits with its status; without one it returns, and the tool goes on.
standin_dir=/tmp/standin
standin_nl='
'

# standin_word: the argument with each "/" as "%", without the line ends it ends with (as
# "$(printf '%s' ARG | tr / %)" has it)
StandInKeyWord() {
    standin_rest=$1
    standin_word=
    while :; do
        case $standin_rest in
        */*)
            standin_word=$standin_word${standin_rest%%/*}%
            standin_rest=${standin_rest#*/}
            ;;
        *)
            standin_word=$standin_word$standin_rest
            break
            ;;
        esac
    done
    while [ "${standin_word%"$standin_nl"}" != "$standin_word" ]; do
        standin_word=${standin_word%"$standin_nl"}
    done
}

# Stand-ins are called often and each call is a program of the run: what they do is done by the
# shell itself, without programs of its own.
StandInAnswer() {
    [ -d "$standin_dir" ] || mkdir -p "$standin_dir"
    echo "$0 $*" >>"$standin_dir/calls"
    key=${0##*/}
    for arg in "$@"; do
        StandInKeyWord "$arg"
        key="${key}_$standin_word"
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
    if [ "$status" = kill ]; then
        kill -KILL $$
    fi
    exit "$status"
}
