// Preparing the passive server of a high-availability pair: older message handlers lack the
// cases that the update of the pair needs, so a copy of the handler gets them and goes to the
// passive server; and the peer's disk information is kept.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/proc.h"
#include "ha/ha.h"
#include "updater/hook/peer_exec.h"
#include "updater/hook/pre_lib_ha.h"

namespace {

// Where the high-availability software keeps its files, per installation layout.
struct HaLayout {
    const char *tool;
    const char *handler;
    const char *passwordOption;  // the rsync password file, passed by path, never read here
};

constexpr HaLayout kPackageLayout = {
    "/var/packages/HighAvailability/target/sbin/vexoha",
    "/var/packages/HighAvailability/target/sbin/handle_ais.sh",
    "--password-file=/var/packages/HighAvailability/etc/confsync/rsync.pw",
};
constexpr HaLayout kSystemLayout = {
    "/usr/vexo/vexoha/sbin/vexoha",
    "/usr/vexo/vexoha/sbin/handle_ais.sh",
    "--password-file=/usr/vexo/vexoha/etc/confsync/rsync.pw",
};

constexpr const char *kRsync = "/usr/bin/rsync";
constexpr const char *kRsyncPort = "--port=874";
constexpr const char *kRsyncOptions = "-ltsRcp";
constexpr const char *kRsyncDestination = "root@%s::vexoha_root";
constexpr const char *kCrmNode = "/bin/crm_node";
constexpr const char *kHealthy = "healthy";

constexpr size_t kStatusWordMax = 63;
constexpr size_t kPeerTextMax = 1023;

// The cases added to the handler. Each runs in the handler's shell with the received message
// file as "$1" and the handler's HA_BIN, HA_PREFIX and REMOTE_HOST and its ha_log function; its
// body runs in the background so that the handler returns at once.

// The package paths a check request of the active server may name: where the pair puts the
// package for the passive server's own update (a hybrid pair uses the second). The check moves
// a failing package below /run and deletes it when it still fails, so it takes only a regular
// file at one of these paths; any other path is answered as a failed check and left alone.
constexpr std::array<std::string_view, 2> kPairPackagePaths = {"/upd@te.pat", "/upd@te_passv.pat"};

// Where the check request case takes the patterns of kPairPackagePaths.
constexpr std::string_view kPackagePathsPlaceholder = "@PACKAGE_PATHS@";

// A request of the peer to check an update package: the requester's process id in bytes 9 to
// 16 of the message, the package path in bytes 17 to 512. The answer goes back as a message
// file: "P_CHKRES", the requester's id, the result (0, or 1 to 3 for what failed).
constexpr std::string_view kCheckRequestCase = R"sh("P_CHKREQ")
    ha_log "[check patch_new]"
    (
        webapi=/usr/vexo/bin/vexowebapi
        upgrade=/usr/vexo/sbin/vexoupgrade
        req_pid=$(head -c 16 "$1" | tail -c +9 | tr -d ' ')
        pat=$(head -c 512 "$1" | tail -c +17 | tr -d '\000\n')
        reply="/tmp/ha/.ha.patch.check.$$"
        check_pat() {
            status=$("$webapi" --exec api=VEXO.Core.Upgrade method=status version=1 2>&1)
            if ! printf '%s' "$status" | grep -q '"allow_upgrade"[[:space:]]*:[[:space:]]*true'; then
                ha_log "upgrade is not allowed: $status"
                if printf '%s' "$status" | grep -q 'no enough volume space'; then
                    ha_log "$(df -h 2>&1)"
                    return 2
                fi
                return 1
            fi
            if ! out=$("$upgrade" --check-pat "$1" 2>&1); then
                ha_log "check of $1 failed: $out"
                return 3
            fi
            return 0
        }
        rm -f "$reply"
        (set -C; printf 'P_CHKRES\n%s\n' "$req_pid" >"$reply") || exit 1
        is_package=0
        case "$pat" in
        @PACKAGE_PATHS@)
            if [ -f "$pat" ] && [ ! -L "$pat" ]; then
                is_package=1
            fi
            ;;
        esac
        if [ "$is_package" -ne 1 ]; then
            ha_log "not a patch file: $pat"
            rc=1
        else
            version=$(sed -n 's/^productversion="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc.defaults/VERSION)
            size=$(stat -c %s -- "$pat" 2>/dev/null || echo 0)
            [ "$version" = "6.2.2" ] || size=$((size / 2))
            rm -f /tmp/server.pat.size
            (set -C; printf '%s\n' "$size" >/tmp/server.pat.size) 2>/dev/null
            check_pat "$pat"
            rc=$?
            if [ "$rc" -ne 0 ]; then
                ha_log "move patch and try again"
                mkdir -p "/run${pat%/*}" && mv -fT -- "$pat" "/run$pat" && pat="/run$pat"
                check_pat "$pat"
                rc=$?
            fi
            rm -f /tmp/server.pat.size
            if [ "$rc" -ne 0 ]; then
                ha_log "check of patch $pat failed ($rc)"
                ha_log "$(df -h 2>&1)"
                rm -f -- "$pat"
            fi
        fi
        printf '%s' "$rc" >>"$reply"
        crm_node --node="$REMOTE_HOST" --mesg="-fIlE-:$reply"
        rm -f -- "$reply" "$1"
    ) </dev/null >/dev/null 2>&1 &
    ;;)sh";

// The active server asks the passive one to start its own update.
constexpr std::string_view kStartCase = R"sh("START   ")
    ha_log "[upg start for passive_qor]"
    (
        upgrade=/usr/vexo/sbin/vexoupgrade
        initctl stop pkg-vexoha-upgrade-passive-prestart >/dev/null 2>&1
        ha_version=$(sed -n 's/^version="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /var/packages/HighAvailability/INFO)
        ha_build=$(printf '%s' "${ha_version#*-}" | sed 's/^0*//; s/[^0-9].*$//')
        if [ "${ha_build:-0}" -gt 556 ]; then
            "$HA_BIN" --upg-start-passive
        else
            ha_log "upgrade passive by modified ais"
            mkdir -p /var/lib/ha
            rm -f /var/lib/ha/ha.upg
            printf 'role="passive"\n' >/var/lib/ha/ha.upg
            pat=/upd@te.pat
            if [ -f /tmp/.ha.conf ] && [ ! -L /tmp/.ha.conf ] && [ -O /tmp/.ha.conf ] &&
                grep -q '^is_hybrid="\{0,1\}true"\{0,1\}$' /tmp/.ha.conf; then
                pat=/upd@te_passv.pat
            fi
            version=$(sed -n 's/^productversion="\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' /etc.defaults/VERSION)
            if [ "$version" = "6.2" ]; then
                rm -f /var/lib/ha/upg.passive.constraint
            fi
            if [ -f "$pat" ]; then
                "$HA_BIN" --upg-start-passive
            elif ! "$upgrade" --patch "/run$pat"; then
                ha_log "failed to install /run$pat"
                "$HA_BIN" --unbind-local
            fi
        fi
    ) </dev/null >/dev/null 2>&1 &
    ;;)sh";

// The passive server waits until it is in standby with an update package, then keeps the busy
// marker away until it is back online.
constexpr std::string_view kUpdatePrepareCase = R"sh("UPDT_PRE")
    ha_log "[UPDT_PRE]"
    (
        name=$("$HA_BIN" --local-name)
        if [ -z "$name" ]; then
            ha_log "[UPDT_PRE] no local name"
            exit 1
        fi
        # a line of the cluster status that names this server (the whole name, as one of the
        # line's words; "[", "]" and ":" part words too) and says $1
        node_says() {
            crm_mon -1 2>/dev/null | awk -v name="$name" -v says="$1" '
                {
                    line = $0
                    gsub(/\[|\]|:/, " ", line)
                    n = split(line, word, " ")
                    for (i = 1; i <= n; i++) {
                        if (word[i] == name && index($0, says) > 0) {
                            found = 1
                        }
                    }
                }
                END { exit found ? 0 : 1 }'
        }
        until { [ -f /upd@te.pat ] || [ -f /upd@te_passv.pat ]; } && node_says standby; do
            sleep 1
        done
        pass=0
        while :; do
            rm -f /tmp/ha/ha_remote_busy
            pass=$((pass + 1))
            if [ $((pass % 10)) -eq 0 ] && node_says Online; then
                break
            fi
            sleep 1
        done
        ha_log "[UPDT_PRE] online again"
    ) </dev/null >/dev/null 2>&1 &
    ;;)sh";

// The sed address of a line of the existing handler that holds the case label `tag` (quoted
// with " or ' or not at all, alone or as one of a list of patterns, after an optional "("):
// the new case goes in front of it, so that it matches first.
std::string LabelAddress(std::string_view tag) {
    std::string address =
        R"(^[[:space:]]*(\{0,1\}[[:space:]]*\([^)]*|[[:space:]]*\)\{0,1\}["']\{0,1\})";
    address.append(tag);
    address.append(R"(["']\{0,1\}[[:space:]]*[|)])");
    return address;
}

// The tags of the existing cases before which the new ones go, and a line of each new case
// that tells whether the copy holds it.
constexpr std::string_view kCheckRequestTag = "P_CHKREQ";
constexpr std::string_view kCheckRequestMark = R"(ha_log "[check patch_new]")";
constexpr std::string_view kStartTag = "START   ";
constexpr std::string_view kStartMark = R"(ha_log "[upg start for passive_qor]")";
constexpr std::string_view kStructTag = "STRUCT  ";
constexpr std::string_view kUpdatePrepareMark = R"(ha_log "[UPDT_PRE]")";

// The check request case with its package path patterns filled in: each path single-quoted,
// so that it matches only itself.
std::string CheckRequestCase() {
    std::string patterns;
    for (std::string_view path : kPairPackagePaths) {
        if (!patterns.empty()) {
            patterns.append(" | ");
        }
        patterns.append("'").append(path).append("'");
    }
    std::string text(kCheckRequestCase);
    text.replace(text.find(kPackagePathsPlaceholder), kPackagePathsPlaceholder.size(), patterns);
    return text;
}

// The sed command that inserts `text` in front of every line matching `address`: the text of an
// "i\" command has each line but the last ended by a backslash and its own backslashes doubled.
std::string SedInsertBefore(std::string_view address, std::string_view text) {
    std::string script;
    script.reserve(address.size() + text.size() * 2 + 8);
    script.append("/").append(address).append("/i\\\n");
    for (char c : text) {
        if (c == '\\') {
            script.append("\\\\");
        } else if (c == '\n') {
            script.append("\\\n");
        } else {
            script.push_back(c);
        }
    }
    return script;
}

// The first word of what `tool` prints for `option`, at most `max` characters; empty when it
// printed no word, could not be run or did not end within its bound.
std::string ToolWord(const char *tool, const char *option, size_t max) {
    std::string out;
    if (vexoha::RunBounded(tool, {option}, vexoha::kClusterToolTimeoutMs, &out) < 0) {
        return {};
    }
    size_t begin = out.find_first_not_of(" \t\n\v\f\r");
    if (begin == std::string::npos) {
        return {};
    }
    size_t end = out.find_first_of(" \t\n\v\f\r", begin);
    std::string word = out.substr(begin, end == std::string::npos ? end : end - begin);
    word.resize(std::min(word.size(), max));
    word.resize(std::strlen(word.c_str()));
    return word;
}

// The first line of what `tool` prints for `option`, at most 1023 characters, without its line
// end; empty when there was none.
std::string ToolLine(const char *tool, const char *option) {
    std::string out;
    if (vexoha::RunBounded(tool, {option}, vexoha::kClusterToolTimeoutMs, &out) < 0) {
        return {};
    }
    std::string line = out.substr(0, std::min(out.find('\n'), kPeerTextMax));
    line.resize(std::strlen(line.c_str()));
    line.resize(std::min(line.find('\r'), line.size()));
    return line;
}

// The passive server as the cluster tool names it.
struct Peer {
    std::string name;
    std::string address;  // on the replication link
};

// What both handler hooks do first. True when the hook goes on with `*peer` filled in; else
// the hook ends with `*result`.
bool PrepareHandlerCopy(const HaLayout &layout, bool packageLayout, Peer *peer, int *result) {
    *result = 0;
    if (HAIsRunning() != 1 || HAIsActiveNode() != 1 ||
        (access(HA_PACKAGE_INFO, F_OK) == 0) != packageLayout) {
        return false;
    }
    *result = -1;
    std::string status = ToolWord(layout.tool, "--status", kStatusWordMax);
    if (status.empty()) {
        VXLIB_LOG("Failed to get HA status");
        return false;
    }
    if (status != kHealthy) {
        VXLIB_LOG("HA is not healthy(%s), skip run pre hook", status.c_str());
        *result = 0;
        return false;
    }
    peer->name = ToolWord(layout.tool, "--remote-name", kPeerTextMax);
    if (peer->name.empty()) {
        VXLIB_LOG("Failed to get remote host name");
        return false;
    }
    // The tool ends the address with a line end, which has no place in rsync's destination.
    peer->address = ToolLine(layout.tool, "--remote-drbdip");
    if (peer->address.empty()) {
        VXLIB_LOG("Failed to get remote drbd ip");
        return false;
    }
    // /tmp/ha must be root's own: cp follows a link it finds at the copy's name.
    if (HATmpDirReady() != 1 ||
        vexoha::RunBounded("/bin/cp", {"-f", layout.handler, HA_HANDLER_COPY},
                           vexoha::kLocalToolTimeoutMs) < 0) {
        VXLIB_LOG("Failed to recover file: %s", HA_HANDLER_COPY);
        return false;
    }
    return true;
}

// Whether the handler copy holds the line `line`.
bool CopyHoldsLine(std::string_view line) {
    FILE *fp = std::fopen(HA_HANDLER_COPY, "re");
    if (fp == nullptr) {
        return false;
    }
    bool found = false;
    char buf[kPeerTextMax + 1];
    while (!found && std::fgets(buf, sizeof buf, fp) != nullptr) {
        std::string_view text(buf);
        size_t begin = text.find_first_not_of(" \t");
        size_t end = text.find_last_not_of(" \t\r\n");
        found = begin != std::string_view::npos && end != std::string_view::npos &&
                text.substr(begin, end + 1 - begin) == line;
    }
    std::fclose(fp);
    return found;
}

// Inserts `text` in front of the handler copy's lines holding the case label `tag`. A sed that
// cannot be run fails; so does a handler without that label, which would otherwise reach the
// passive server without the new case (`mark` is a line of `text` that shows it is there).
bool InsertCase(std::string_view tag, std::string_view text, std::string_view mark) {
    std::string script = SedInsertBefore(LabelAddress(tag), text);
    if (vexoha::RunBounded("/bin/sed", {"-i", script.c_str(), HA_HANDLER_COPY},
                           vexoha::kLocalToolTimeoutMs) < 0) {
        VXLIB_LOG("Failed to sed file: %s", HA_HANDLER_COPY);
        return false;
    }
    if (!CopyHoldsLine(mark)) {
        VXLIB_LOG("No \"%.*s\" case label in %s, the new case is not added",
                  static_cast<int>(tag.size()), tag.data(), HA_HANDLER_COPY);
        return false;
    }
    return true;
}

// The peer's address as rsync's destination takes it: an IPv6 address (it holds ":", which
// rsync would take for the end of the host) in brackets.
std::string RsyncHost(const std::string &address) {
    if (address.find(':') == std::string::npos || address.front() == '[') {
        return address;
    }
    return "[" + address + "]";
}

// Sends the handler copy to the same path on the passive server.
bool SendHandlerCopy(const HaLayout &layout, const Peer &peer) {
    char destination[kPeerTextMax + 32];
    std::snprintf(destination, sizeof destination, kRsyncDestination,
                  RsyncHost(peer.address).c_str());
    if (vexoha::RunBounded(
            kRsync,
            {kRsyncPort, kRsyncOptions, layout.passwordOption, HA_HANDLER_COPY, destination},
            vexoha::kRsyncTimeoutMs) != 0) {
        VXLIB_LOG("Failed to sync the updated handle ais file to remote");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int SyncHALegacyHandlers(void) {
    const HaLayout &layout = kPackageLayout;
    Peer peer;
    if (int result; !PrepareHandlerCopy(layout, true, &peer, &result)) {
        return result;
    }
    if (vexoha::RunBounded(layout.tool,
                           {"--send-webapi-to-remote", "VEXO.Core.Upgrade", "status", "1"},
                           vexoha::kClusterToolTimeoutMs) < 0) {
        VXLIB_LOG("Failed to send remote webapi, continue");
    }
    if (!InsertCase(kCheckRequestTag, CheckRequestCase(), kCheckRequestMark) ||
        !InsertCase(kStartTag, kStartCase, kStartMark) || !SendHandlerCopy(layout, peer)) {
        return -1;
    }
    return 0;
}

int SyncHAUpdtPreHandler(void) {
    const HaLayout &layout = kSystemLayout;
    Peer peer;
    if (int result; !PrepareHandlerCopy(layout, false, &peer, &result)) {
        return result;
    }
    if (!InsertCase(kStructTag, kUpdatePrepareCase, kUpdatePrepareMark) ||
        !SendHandlerCopy(layout, peer)) {
        return -1;
    }
    std::string node = "--node=" + peer.name;
    if (vexoha::RunBounded(kCrmNode, {node.c_str(), "--mesg=UPDT_PRE"},
                           vexoha::kClusterToolTimeoutMs) < 0) {
        VXLIB_LOG("Failed to send ais to remote");
        return -1;
    }
    return 0;
}

int CopyHARemoteDiskInfo(void) {
    if (HAIsRunning() != 1) {
        return 0;
    }
    // A file of /tmp/ha is taken only while that folder is root's own.
    if (HATmpDirReady() != 1 || VXLIBExec("/bin/cp", HA_REMOTE_DISK_INFO, HA_REMOTE_DISK_INFO_KEPT,
                                          nullptr, nullptr) != 0) {
        VXLIB_LOG("Failed to copy " HA_REMOTE_DISK_INFO);
    }
    return 0;
}

}  // extern "C"
