// Helpers shared by the cluster checks and the preparation.
#ifndef VEXO_UPDATER_CCC_INTERNAL_H
#define VEXO_UPDATER_CCC_INTERNAL_H

#include <unistd.h>

#include "core/file_key_value.h"
#include "core/proc.h"
#include "updater/precheck/ccc.h"

// A tool of the cluster package counts as installed when its path is a regular file.
inline bool CCCToolPresent(const char *path) {
    return VXLIBFileExist(path) == 1;
}

// Runs a tool with at most one option and waits: its exit status, negative when it could not
// be started or ended abnormally.
inline int CCCRunTool(const char *path, const char *option) {
    return VXLIBExec(path, option, nullptr, nullptr, nullptr);
}

// The operator's marker that makes every update count as incompatible; any file type counts.
inline bool CCCForcedIncompatible() {
    return access(CCC_FORCE_INCOMPATIBLE_MARKER, F_OK) == 0;
}

// Statuses of the cluster tool's "--cluster-size" and "--is-all-vm-stop-in-cluster".
constexpr int kCCCSingleHost = 1;
constexpr int kCCCTooOld = 255;
constexpr int kCCCAllStopped = 0;
constexpr int kCCCNotHealthy = 1;
constexpr int kCCCGuestsRunning = 2;

#endif
