// The one-off database dump that releases up to build 5873 need before their database server
// is replaced: a small script written to /tmp and run once.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/error.h"
#include "core/file_tmp.h"
#include "core/file_key_value.h"
#include "core/proc.h"
#include "updater/updater_reset_reason.h"
#include "updater/updater_internal.h"
#include "updater/updater_settings.h"

namespace {

constexpr const char *kScript = "/tmp/.@DDPGDUMP.sh";
constexpr int kLastBuildNeedingDump = 5873;

// Follows the /var/services/pgsql link to the real data folder, prefers S20pgsql.sh over pgsql.sh,
// then starts the server, dumps its databases into that folder and stops it again. Messages of
// pg_dumpall go to pg_upgrade_dump.log beside the dump.
constexpr char kScriptText[] =
    "#!/bin/sh \n"
    "_PGDATA=/var/services/pgsql \n"
    "PGDATA=\"`/usr/bin/readlink ${_PGDATA}`\" \n"
    "if [ -f /usr/vexo/etc.defaults/rc.sysv/S20pgsql.sh ]; then \n"
    "\tPGSQL_SCRIPT=\"/usr/vexo/etc.defaults/rc.sysv/S20pgsql.sh\" \n"
    "else \n"
    "\tPGSQL_SCRIPT=\"/usr/vexo/etc.defaults/rc.sysv/pgsql.sh\" \n"
    "fi \n"
    "${PGSQL_SCRIPT} start \n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f ${PGDATA}/pgsql-32bit.sql > "
    "${PGDATA}/pg_upgrade_dump.log 2>&1 \n"
    "${PGSQL_SCRIPT} stop \n";
// The - 1 leaves out the terminating NUL, as the write below does; an edit to the script has to
// change this number too.
static_assert(sizeof kScriptText - 1 == 431, "the dump script is 431 bytes");

bool WriteScript() {
    // Root runs what is written here: never through a link, never into a file another user made
    // (and could change before it runs).
    FILE *fp = VXLIBTmpFileOpenStream(kScript, VXLIB_TMP_FRESH, 0600);
    if (fp == nullptr) {
        VXLIB_LOG("failed to create script for upgrading PostgreSQL [%m]");
        return false;
    }
    std::fwrite(kScriptText, 1, sizeof kScriptText - 1, fp);
    std::fclose(fp);
    return true;
}

}  // namespace

// Returns nothing, so a failed dump is only logged and the update goes on. Build 5873 still gets
// the dump; 5874 only has a leftover script removed. Text that does not start with a number
// converts to 0 and counts as an old build.
void RunPgDump() {
    char build[256];
    if (VXLIBFileGetKeyValue(UPDT_VERSION_FILE, "buildnumber", build, sizeof build, 0) <= 0) {
        VXLIB_LOG("Failed to get build number");
    } else if (std::strtol(build, nullptr, 10) > kLastBuildNeedingDump) {
        unlink(kScript);
        return;
    } else if (WriteScript()) {
        // Handing the script to /bin/sh as an argument lets it run with mode 0600, without an
        // execute bit.
        if (access(kScript, F_OK) == 0 &&
            VXLIBExecl("/bin/sh", PROC_FLAGS_DETACHED, kScript, nullptr) == 0) {
            unlink(kScript);
            return;
        }
        VXLIB_LOG("failed to dump database" VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
    }
    unlink(kScript);
    VXLIB_LOG("Failed to dump pgsql database.");
}

void ResetReasonAfterFailure() {
    char build[16];
    if (VXLIBFileGetKeyValue(UPDT_VERSION_FILE, "buildnumber", build, sizeof build, 0) <= 0) {
        VXLIB_LOG("Failed to get build number " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return;
    }
    // Compared as text, not as a number: only exactly "7135" goes on to the reset.
    if (std::string_view(build) != "7135") {
        VXLIB_LOG("No need to reset reason for v.%s ", build);
        return;
    }
    VXLIB_LOG("Start reset reason for v.%s ", build);
    UPDTResetPackageServiceReasons();
}
