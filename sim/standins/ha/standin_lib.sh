# Sourced by the stand-in tools of a simulated pair, which find it at
# /usr/lib/vexo-sim/standin_lib.sh. StandInAnswer (standin_answer.sh) records each call and
# answers it when the test left an answer for it; otherwise the tool does its own work.
PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# shellcheck source=sim/standins/standin_answer.sh
. /usr/lib/vexo-sim/standin_answer.sh

# The value of `key` in the pair's configuration.
PairConf() {
    sed -n "s/^$1=\"\{0,1\}\([^\"]*\)\"\{0,1\}\$/\1/p" \
        /usr/vexo/etc/packages/HighAvailability/ha.conf | head -n 1
}
