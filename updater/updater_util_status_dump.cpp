// The system status dump taken around long flushes, for the diagnosis of hung devices.
#include "core/error.h"
#include "core/proc.h"
#include "updater/updater_util.h"

namespace {

constexpr const char *kDumpTool = "/usr/vexo/sbin/vexo_system_dump";

}  // namespace

extern "C" int VEXOSysStatusDump(void) {
    // The dump is only a diagnostic aid: whatever the tool reports, the caller goes on; only a
    // tool that could not be run at all (or was killed) is a failure.
    int r = VXLIBExecl(kDumpTool, PROC_FLAGS_DETACHED, "DState", nullptr);
    if (r < 0) {
        VXLIB_LOG("VXLIBExecl(%s) failed", kDumpTool);
        return r;
    }
    return 0;
}
