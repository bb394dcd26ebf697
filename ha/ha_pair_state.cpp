// The states of the pair's two nodes and of the pair, from the cluster's node status file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/file_tmp.h"
#include "ha/ha.h"
#include "ha/ha_internal.h"

namespace {

// Turns the cluster's status words into a state for each node, and those into a state for the
// pair. HANodeState checks that the pair and its stack run, then has ReadNodeFlags gather the
// words of the node's line into a bit set whose combination selects the state. HAPairState does
// this for both configured names, and HAHasPassiveServer reduces its answer to yes, no or unknown.
// Nothing is kept between calls, so the two node states come from separate reads of the status
// file.
struct StatusWord {
    std::string_view word;
    int flag;
};

constexpr StatusWord kStatusWords[] = {
    {"UNCLEAN", HA_NODE_FLAG_UNCLEAN}, {"ONLINE", HA_NODE_FLAG_ONLINE},
    {"OFFLINE", HA_NODE_FLAG_OFFLINE}, {"STANDBY", HA_NODE_FLAG_STANDBY},
    {"ONFAIL", HA_NODE_FLAG_ONFAIL},   {"PENDING", HA_NODE_FLAG_PENDING},
};

constexpr const char *kWordSeparators = " \t,\r\n";

// The flags of the status words of `name`'s line in the node status file; false when the file
// cannot be read (logged).
bool ReadNodeFlags(const char *name, int *flags) {
    *flags = 0;
    FILE *fp = nullptr;
    // Any result but 1 leaves fp null and joins the failure path of a failed open, with errno set
    // for the %m in the log.
    if (VXLIBTmpDirIsOwn(HA_TMP_DIR) == 1) {
        fp = std::fopen(HA_NODE_STATUS_FILE, "re");
    } else {
        errno = EACCES;  // anyone may have written it
    }
    if (fp == nullptr) {
        HA_LOG("Failed to open " HA_NODE_STATUS_FILE ": %m");
        return false;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, fp) != nullptr) {
        char *colon = std::strchr(line, ':');
        if (colon == nullptr) {
            continue;
        }
        *colon = '\0';
        if (std::strcmp(line, name) != 0) {
            continue;
        }
        char *save = nullptr;
        for (char *w = strtok_r(colon + 1, kWordSeparators, &save); w != nullptr;
             w = strtok_r(nullptr, kWordSeparators, &save)) {
            // Words match whole and in upper case, and unknown ones add nothing: "ONLINE, STANDBY"
            // gives 0x4 | 0x10 = 0x14.
            for (const auto &s : kStatusWords) {
                if (s.word == w) {
                    *flags |= s.flag;
                }
            }
        }
        // The first line with this name decides. Without one, the flags stay 0 and the read still
        // succeeds.
        break;
    }
    std::fclose(fp);
    return true;
}

}  // namespace

extern "C" {

int HANodeState(int node, const char *name) {
    if (name == nullptr || name[0] == '\0') {
        return HA_NODE_ABSENT;
    }
    if (HAIsRunning() == 0 || !HAStackRunning()) {
        return node == 0 ? HA_NODE_NO_CLUSTER : HA_NODE_ABSENT;
    }
    int flags = 0;
    // A failed read leaves the flags at 0, which ends in HA_NODE_UNKNOWN below.
    ReadNodeFlags(name, &flags);
    HA_LOG_INFO("node:%d. crmst:0x%x", node, flags);
    // The tests run by precedence: ONFAIL beats everything, then OFFLINE beats ONLINE. Thus 0x24
    // is failed, 0xA is offline and 0x18 is offline with flags.
    if ((flags & HA_NODE_FLAG_ONFAIL) != 0) {
        return HA_NODE_FAILED;
    }
    if (flags == HA_NODE_FLAG_OFFLINE || flags == (HA_NODE_FLAG_OFFLINE | HA_NODE_FLAG_UNCLEAN)) {
        return HA_NODE_OFFLINE;
    }
    if ((flags & HA_NODE_FLAG_OFFLINE) != 0) {
        return HA_NODE_OFFLINE_FLAGGED;
    }
    if (flags == HA_NODE_FLAG_ONLINE) {
        return HA_NODE_ONLINE;
    }
    if ((flags & HA_NODE_FLAG_ONLINE) != 0) {
        return HA_NODE_ONLINE_FLAGGED;
    }
    return HA_NODE_UNKNOWN;
}

int HAPairState(void) {
    if (HAIsRunning() == 0 || !HAStackRunning()) {
        return HA_PAIR_NOT_RUNNING;
    }
    char host0[HA_HOSTNAME_SIZE] = "";
    char host1[HA_HOSTNAME_SIZE] = "";
    // a name that cannot be read counts as empty
    if (HAConfGet(HA_CONF_HOST0, 0, host0, sizeof host0) != 0) {
        host0[0] = '\0';
    }
    if (HAConfGet(HA_CONF_HOST1, 0, host1, sizeof host1) != 0) {
        host1[0] = '\0';
    }
    int s0 = HANodeState(0, host0);
    int s1 = HANodeState(1, host1);
    auto either = [&](int s) { return s0 == s || s1 == s; };
    // The stack may stop after the check at the top; host0's state then reveals it.
    if (either(HA_NODE_NO_CLUSTER)) {
        return HA_PAIR_NOT_RUNNING;
    }
    if (s0 == HA_NODE_ONLINE && s1 == HA_NODE_ONLINE) {
        return HA_PAIR_BOTH_ONLINE;
    }
    if (either(HA_NODE_FAILED)) {
        return HA_PAIR_NODE_FAILED;
    }
    // Past the running checks, an absent node is normally one without a configured name. ONLINE
    // beside OFFLINE does not match here and becomes HA_PAIR_OTHER.
    if ((s0 == HA_NODE_ABSENT && s1 == HA_NODE_ONLINE) ||
        (s0 == HA_NODE_ONLINE && s1 == HA_NODE_ABSENT)) {
        return HA_PAIR_ONE_NODE;
    }
    return HA_PAIR_OTHER;
}

int HAHasPassiveServer(void) {
    switch (HAPairState()) {
        case HA_PAIR_BOTH_ONLINE:
        case HA_PAIR_OTHER:
            return 1;
        case HA_PAIR_ONE_NODE:
            return 0;
        default:
            return -1;
    }
}

}  // extern "C"
