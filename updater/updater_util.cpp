#include "updater/updater_util.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/error.h"
#include "core/proc.h"
#include "updater/updater_settings.h"

extern "C" {

int UPDTExecute(const char *command) {
    if (command == nullptr) {
        return -1;
    }
    int status = UPDTShellStatus(command);
    if (status == -1) {
        VXLIB_LOG("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, command,
                  -1);
        return -1;
    }
    if (status != 0) {
        VXLIB_LOG("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, command,
                  status);
        return -1;
    }
    return 0;
}

int UPDTShellQuote(const char *text, char *out, size_t size) {
    std::string q = "'";
    for (const char *p = text; p != nullptr && *p != '\0'; ++p) {
        if (*p == '\'') {
            // Single quotes allow no escapes inside, so the quote is closed, an escaped one added,
            // and a new one opened: a'b becomes 'a'\''b', 8 characters needing 9 bytes.
            q += "'\\''";
        } else {
            q += *p;
        }
    }
    q += '\'';
    // Checked before copying, so `out` stays untouched on failure.
    if (q.size() + 1 > size) {
        return -1;
    }
    q.copy(out, q.size());
    out[q.size()] = '\0';
    return static_cast<int>(q.size());
}

int UnmountDir(const char *path) {
    // The path goes through the shell quoted, so no name can add words or commands.
    char quoted[1024];
    if (path == nullptr || UPDTShellQuote(path, quoted, sizeof quoted) < 0) {
        return -1;
    }
    char command[1024];
    std::snprintf(command, sizeof command,
                  gUpdater.isNetworkInstall ? "/bin/umount -f %s" : "/bin/umount -R %s", quoted);
    return UPDTShellStatus(command);
}

int UPDTShellStatus(const char *command) {
    // The shell dies with the updater: a killed update leaves no command of its own running.
    int rc = VXLIBSystem(command);
    if (rc == -1) {
        return -1;
    }
    return VXLIBProcExitCode(rc, VXLIB_EXIT_AS_SHELL);
}

}  // extern "C"
