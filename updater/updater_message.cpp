// The message file through which the installer shows the user why an update stopped.
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_key_value.h"
#include "core/file_tmp.h"
#include "updater/updater_settings.h"
#include "updater/updater_util.h"

extern "C" int UPDTStoreMessage(const char *text) {
    // The file lives in the shared /tmp: it must be ours before its keys are rewritten, or the
    // rewrite would keep another user's file (its other keys and its owner, who could then
    // change what the user reads). Whatever else is there is left to the rewrite to refuse.
    struct stat st;
    if (lstat(UPDT_MESSAGE_FILE, &st) != 0 || !S_ISDIR(st.st_mode)) {
        int fd = VXLIBTmpFileOpen(UPDT_MESSAGE_FILE, VXLIB_TMP_REUSE_OWN, 0644);
        if (fd >= 0) {
            close(fd);
        }
    }
    return VXLIBFileSetKeyValue(UPDT_MESSAGE_FILE, UPDT_MESSAGE_KEY, text, UPDT_MESSAGE_FORMAT) < 0
               ? -1
               : 0;
}
