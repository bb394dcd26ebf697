// Carrying the kernel's speculative-execution mitigation setting (KPTI) over to the passive
// server: the request travels as a cluster message that the passive server's message handler
// runs through its web API, and the answer comes back as a file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json-c/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/conf.h"
#include "core/error.h"
#include "core/file_key_value.h"
#include "core/owner.h"
#include "core/proc.h"
#include "ha/ha.h"
#include "updater/hook/peer_exec.h"
#include "updater/hook/pre_lib_ha.h"

namespace {

constexpr const char *kMitigationApi = "api=VEXO.Core.Hardware.SpectreMeltdown";
constexpr const char *kMitigationKey = "enable_spectre_meltdown_mitigation";
constexpr const char *kRequestFormat =
    "API_REQ %8d--exec api=VEXO.Core.Hardware.SpectreMeltdown method=set version=1 "
    "enable_spectre_meltdown_mitigation=%s";

// The programs of each installation layout of the high-availability software.
struct KptiLayout {
    const char *tool;
    const char *crmNode;
};
constexpr KptiLayout kPackageLayout = {"/usr/local/bin/vexoha", "/usr/local/bin/crm_node"};
constexpr KptiLayout kSystemLayout = {"/usr/vexo/vexoha/sbin/vexoha", "/usr/bin/crm_node"};

// The answer is looked for 42 times, 250 ms apart: about ten seconds.
constexpr int kAnswerChecks = 42;
constexpr useconds_t kAnswerInterval = 250 * 1000;

constexpr size_t kBlock = 1024;
// The web API's answer is a small JSON document: more than this is not one.
constexpr size_t kAnswerMax = 1 << 20;

using Json = vxlib::Owned<json_object, json_object_put>;

// Member `name` of `obj` when it has the JSON type `type`, else null.
json_object *Member(json_object *obj, const char *name, json_type type) {
    json_object *m = nullptr;
    if (obj == nullptr || !json_object_is_type(obj, json_type_object) ||
        !json_object_object_get_ex(obj, name, &m) || !json_object_is_type(m, type)) {
        return nullptr;
    }
    return m;
}

// This unit's setting through the local web API: 1 enabled, 0 disabled, -1 unknown (logged).
int LocalMitigationSetting() {
    VXLIB_LOG("Retrieving KPTI setting");
    std::string text;
    int rc =
        vexoha::RunBounded(HA_WEBAPI_TOOL, {"--exec", kMitigationApi, "method=get", "version=1"},
                           vexoha::kWebApiTimeoutMs, &text, kAnswerMax);
    if (rc == -1 || rc == vexoha::kTimedOut) {
        VXLIB_LOG("Failed to get KPTI setting");
        return -1;
    }
    text.resize(std::strlen(text.c_str()));
    if (text.empty()) {
        VXLIB_LOG("Failed to read process output");
        return -1;
    }
    Json answer(json_tokener_parse(text.c_str()));
    json_object *enabled =
        Member(Member(answer.Get(), "data", json_type_object), kMitigationKey, json_type_boolean);
    if (enabled == nullptr) {
        VXLIB_LOG("Failed to check KPTI resposne");
        return -1;
    }
    return json_object_get_boolean(enabled) ? 1 : 0;
}

// The passive server's name from the cluster tool, without its line end; empty when it gave
// none.
void RemoteHostName(const KptiLayout &layout, char (&name)[1024]) {
    name[0] = '\0';
    std::string out;
    if (vexoha::RunBounded(layout.tool, {"--remote-name"}, vexoha::kClusterToolTimeoutMs, &out) <
        0) {
        return;
    }
    // the first line, as much of it as the name holds
    size_t end = out.find('\n');
    std::string line =
        out.substr(0, std::min(end == std::string::npos ? out.size() : end + 1, sizeof name - 1));
    std::memcpy(name, line.c_str(), line.size() + 1);
    size_t len = std::strlen(name);
    // the line end goes; a name printed without one keeps its last character
    if (len > 0 && name[len - 1] == '\n') {
        name[len - 1] = '\0';
    }
}

bool IsRegularFile(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Waits for the answer file `path`: true once it is there.
bool WaitForAnswer(const char *path) {
    for (int check = 1;; ++check) {
        if (IsRegularFile(path)) {
            return true;
        }
        if (check == kAnswerChecks) {
            return false;
        }
        usleep(kAnswerInterval);
    }
}

}  // namespace

extern "C" {

size_t ReadStreamAll(FILE *stream, char **text) {
    if (stream == nullptr || text == nullptr || *text != nullptr) {
        VXLIB_LOG("Bad parameters");
        return 0;
    }
    std::string all;
    char block[kBlock];
    for (size_t n; (n = std::fread(block, 1, sizeof block, stream)) > 0;) {
        all.append(block, n);
    }
    if (std::ferror(stream)) {
        VXLIB_LOG("Can't read from pipe: %m");
        return 0;
    }
    auto *copy = static_cast<char *>(std::malloc(all.size() + 1));
    if (copy == nullptr) {
        VXLIB_LOG("Can't calloc: %m");
        return 0;
    }
    std::memcpy(copy, all.c_str(), all.size() + 1);
    *text = copy;
    return all.size() + 1;
}

int FormatBounded(char *buf, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, HA_MESSAGE_SIZE, format, ap);
    va_end(ap);
    return n < 0 || n >= HA_MESSAGE_SIZE ? -1 : n;
}

int SetRemoteKPTI(int enable) {
    const KptiLayout &layout = access(HA_PACKAGE_INFO, F_OK) == 0 ? kPackageLayout : kSystemLayout;
    char name[1024];
    RemoteHostName(layout, name);
    if (name[0] == '\0') {
        VXLIB_LOG("Failed to get remote host name");
        VXLIB_LOG("Failed to get remote hostname");
        return 0;
    }
    int pid = static_cast<int>(getpid());
    char message[HA_MESSAGE_SIZE];
    char answer[HA_MESSAGE_SIZE];
    if (FormatBounded(message, kRequestFormat, pid, enable ? "true" : "false") < 0 ||
        FormatBounded(answer, HA_WEBAPI_RETURN_FORMAT, pid) < 0) {
        VXLIB_LOG("Buffer too small");
        return 0;
    }
    // The answer is only believed from root's own folder; an answer to an earlier process of
    // the same id must not pass for this one's.
    if (HATmpDirReady() != 1) {
        return 0;
    }
    if (unlink(answer) != 0 && errno != ENOENT) {
        VXLIB_LOG("Can't remove the earlier response file %s: %m", answer);
        return 0;
    }
    if (vexoha::RunBounded(layout.crmNode, {"--node", name, "--mesg", message},
                           vexoha::kClusterToolTimeoutMs) < 0) {
        VXLIB_LOG("Command failure");
        return 0;
    }
    if (!WaitForAnswer(answer)) {
        VXLIB_LOG("No response: %s", answer);
        return 0;
    }
    int fd = open(answer, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE *fp = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (fp == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        VXLIB_LOG("Can't open remote response file: %s", answer);
        return 0;
    }
    vxlib::Heap<char> text;
    size_t read = ReadStreamAll(fp, text.Out());
    std::fclose(fp);
    if (read <= 1) {
        VXLIB_LOG("Can't read remote response: %s", answer);
        return 0;
    }
    Json reply(json_tokener_parse(text.Get()));
    json_object *success = Member(reply.Get(), "success", json_type_boolean);
    if (success == nullptr || !json_object_get_boolean(success)) {
        VXLIB_LOG("WebAPI failure: %s", answer);
        return 0;
    }
    return 1;
}

int SyncKPTISetting(void) {
    if (HAIsRunning() != 1 || HAIsActiveNode() != 1) {
        return 0;
    }
    VXLIB_LOG("Start synchronizing KPTI setting");
    if (HAHasPassiveServer() == 0) {
        VXLIB_LOG("Cluster without passive server, skip synchronizing KPTI setting");
        return 0;
    }
    if (VXLIBFileCheckKeyValue(VXLIB_CAPABILITY_FILE, "support_spectre_meltdown_mitigation", "yes",
                               0) != 1) {
        VXLIB_LOG("Do not support KPTI");
        return 0;
    }
    int setting = LocalMitigationSetting();
    if (setting < 0) {
        VXLIB_LOG("Failed to get local KPTI setting");
        return -1;
    }
    VXLIB_LOG("KPTI setting: %s", setting == 1 ? "enabled" : "disabled");
    VXLIB_LOG("Setting remote KPTI");
    if (SetRemoteKPTI(setting) == 0) {
        VXLIB_LOG("Failed to set remote KPTI");
        return -1;
    }
    VXLIB_LOG("Succeeded in synchronizing KPTI setting");
    return 0;
}

}  // extern "C"
