#!/bin/sh
# Stand-in for a tool of another component, installed by a test at that tool's path.
#
# Every call appends its command line ("<path> <arguments>") to /tmp/standin/calls. What it
# answers is set by the test in /tmp/standin, in files named after the tool's file name and
# its arguments joined with "_" (for "vexoccctool --cluster-size": "vexoccctool_--cluster-size"):
#   <key>.out     printed on standard output
#   <key>.status  the exit status (default 0), or "kill" to die from SIGKILL
# When no file exists for the whole command line, those of the bare tool name apply.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
dir=/tmp/standin
mkdir -p "$dir"
echo "$0 $*" >>"$dir/calls"

key=${0##*/}
for arg in "$@"; do
    key="${key}_$(printf '%s' "$arg" | tr '/' '%')"
done
if [ ! -e "$dir/$key.out" ] && [ ! -e "$dir/$key.status" ]; then
    key=${0##*/}
fi

if [ -f "$dir/$key.out" ]; then
    cat "$dir/$key.out"
fi
status=0
if [ -f "$dir/$key.status" ]; then
    status=$(cat "$dir/$key.status")
fi
if [ "$status" = kill ]; then
    kill -KILL $$
fi
exit "$status"
