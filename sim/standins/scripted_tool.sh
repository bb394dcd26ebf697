#!/bin/sh
# Stand-in for a tool of another component, installed by a test at that tool's path. Every call
# is recorded and answered as the test set it (standin_answer.sh); a call with no answer set
# prints nothing and succeeds.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
# shellcheck source=sim/standins/standin_answer.sh
. /usr/lib/vexo-sim/standin_answer.sh
StandInAnswer "$@"
exit 0
