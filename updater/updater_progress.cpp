#include "updater/updater_progress.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "core/error.h"
#include "core/file_tmp.h"
#include "core/owner.h"
#include "updater/updater_settings.h"

extern "C" {

int WriteLockedText(const char *path, const char *text) {
    // The record lives in the shared /tmp: the file is ours, never one reached through a link
    // (every record would overwrite the start of the file it points at) or left by another user.
    vxlib::Fd fd(VXLIBTmpFileOpen(path, VXLIB_TMP_REUSE_OWN, 0644));
    if (!fd) {
        return -1;
    }
    // A reader holding the lock is done within microseconds; never wait longer than ~7 ms.
    vxlib::HeldLock lock;
    if (!lock.TryFor(fd.Get(), LOCK_EX, 20, 337)) {
        return -2;
    }
    const size_t len = std::char_traits<char>::length(text);
    return pwrite(fd.Get(), text, len, 0) == static_cast<ssize_t>(len) ? 0 : -3;
}

int UpdateProgress(char stage, int value) {
    char record[32];  // 13 bytes at most for the stage values and statuses in use
    std::snprintf(record, sizeof record, "%c:%d:      ", stage, value > 100 ? 100 : value);
    return WriteLockedText(UPDT_PROGRESS_FILE, record);
}

int AppendUpdateLog(const char *text) {
    char stamp[32] = "";
    time_t now = time(nullptr);
    struct tm local;
    if (now != static_cast<time_t>(-1) && localtime_r(&now, &local) != nullptr) {
        strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    }
    std::string line = std::string(stamp) + "\t" + (text != nullptr ? text : "");
    return VXLIBErrorLogSet(UPDT_UPDATE_LOG, line.c_str());
}

}  // extern "C"
