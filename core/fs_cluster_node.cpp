/*
 * Reads a small marker file and turns its text into 1, 0 or -1. A file that does not exist counts
 * as "no", while any other open or read failure, or any other text, is an error.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error.h"
#include "core/file_io.h"
#include "core/fs.h"
#include "core/str.h"

extern "C" int VEXOFSClusterNodeCheck(void) {
    vxlib::Fd fd(open(VEXO_FS_CLUSTER_NODE_FILE, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            return 0;  // no cluster file-system service on this unit
        }
        VXLIB_LOG("Failed to open %s, errno=%m", VEXO_FS_CLUSTER_NODE_FILE);
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return -1;
    }
    char buf[16];
    ssize_t n = vxlib::ReadFull(fd.Get(), buf, sizeof buf);
    if (n < 0) {
        VXLIB_LOG("Failed to read %s, errno=%m", VEXO_FS_CLUSTER_NODE_FILE);
        VXLIB_ERR_SET(ERR_READ_FAILED);
        return -1;
    }
    const size_t used = static_cast<size_t>(n);
    // A full buffer has no room for the NUL stored below, so content of 16 bytes or more is
    // refused. An embedded NUL would let strcmp accept "yes" and ignore the bytes after it.
    if (used == sizeof buf || std::memchr(buf, '\0', used) != nullptr) {
        VXLIB_LOG("Unexpected content in %s", VEXO_FS_CLUSTER_NODE_FILE);
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return -1;
    }
    buf[used] = '\0';
    VXLIBStrTrim(buf, nullptr, " \t\r\n");
    if (std::strcmp(buf, "yes") == 0) {
        return 1;
    }
    if (std::strcmp(buf, "no") == 0) {
        return 0;
    }
    VXLIB_LOG("Unexpected content in %s [%s]", VEXO_FS_CLUSTER_NODE_FILE, buf);
    VXLIB_ERR_SET(ERR_BAD_FORMAT);
    return -1;
}
