#include "core/error.h"

#include <unistd.h>

#include <cstdio>

namespace {

struct ErrorRecord {
    int code;
    const char *file;
    int line;
};

thread_local ErrorRecord tErr{0, nullptr, 0};

}  // namespace

extern "C" {

void VXLIBErrSet(int code, const char *file, int line) {
    tErr = {code, file, line};
}

int VXLIBErrGet(void) {
    return tErr.code;
}

const char *VXLIBErrFileGet(void) {
    return tErr.file;
}

int VXLIBErrLineGet(void) {
    return tErr.line;
}

int VXLIBErrorLogSet(const char *path, const char *text) {
    if (path == nullptr || text == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    FILE *fp = std::fopen(path, "a+");
    if (fp == nullptr) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    // Unbuffered, so that a full disk shows up as a failed write rather than a lost line.
    std::setvbuf(fp, nullptr, _IONBF, 0);
    if (std::fputs(text, fp) < 0 || std::fputc('\n', fp) == EOF) {
        VXLIB_ERR_SET(ERR_WRITE_FAILED);
        std::fclose(fp);
        return -1;
    }
    // The history must survive a power cut right after the update.
    std::fflush(fp);
    fsync(fileno(fp));
    std::fclose(fp);
    return 0;
}

}  // extern "C"
