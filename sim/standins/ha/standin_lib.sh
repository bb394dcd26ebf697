# Sourced by the stand-in tools of a simulated pair, which find it at
# /usr/lib/vexo-sim/standin_lib.sh. StandInAnswer (standin_answer.sh) records each call and
# answers it when the test left an answer for it; otherwise the tool does its own work.
PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# shellcheck source=sim/standins/standin_answer.sh
. /usr/lib/vexo-sim/standin_answer.sh

# The value of `key` in the pair's configuration (its first line KEY=VALUE or KEY="VALUE").
PairConf() {
    while IFS= read -r standin_line || [ -n "$standin_line" ]; do
        case $standin_line in
        "$1="*) standin_line=${standin_line#"$1="} ;;
        *) continue ;;
        esac
        standin_line=${standin_line#\"}
        standin_line=${standin_line%\"}
        case $standin_line in
        *\"*) continue ;;
        esac
        printf '%s\n' "$standin_line"
        break
    done </usr/vexo/etc/packages/HighAvailability/ha.conf
}
