// Internals shared by the enclosure-services operations.
#pragma once

#include <scsi/sg_cmds_basic.h>

namespace vexoses {

// A SCSI generic device opened through sg3_utils, closed on every path.
class SgDevice {
  public:
    // Opens `path` non-blocking, read-only or read-write; fd() < 0 on failure.
    SgDevice(const char *path, bool readOnly)
        : fd_(sg_cmds_open_device(path, readOnly, /*verbose=*/0)) {}
    ~SgDevice() {
        if (fd_ >= 0) {
            sg_cmds_close_device(fd_);
        }
    }
    SgDevice(const SgDevice &) = delete;
    SgDevice &operator=(const SgDevice &) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

}  // namespace vexoses
