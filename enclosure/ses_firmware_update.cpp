#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <scsi/sg_cmds_extra.h>
#include <scsi/sg_lib.h>

#include "core/error.h"
#include "enclosure/ses.h"
#include "enclosure/ses_internal.h"

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

// Reads the whole image into `buf` (`size` bytes), as many calls as the file system needs: a
// short read must never send a cut image. The byte count, or -1.
ssize_t ReadImage(int fd, uint8_t *buf, size_t size) {
    size_t total = 0;
    while (total < size) {
        ssize_t n = read(fd, buf + total, size - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(total);
}

}  // namespace

extern "C" int VEXOSESFirmwareUpdate(const char *device, const char *image, int type) {
    if (device == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // The image type is the WRITE BUFFER buffer ID.
    if (type != SES_IMAGE_FIRMWARE && type != SES_IMAGE_CONFIG) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("firmware type is not supported, device:%s" VXLIB_ERR_FMT, device,
                  VXLIB_ERR_ARGS);
        return -1;
    }
    std::unique_ptr<uint8_t, FreeDeleter> buffer(
        static_cast<uint8_t *>(std::calloc(1, SES_IMAGE_SIZE_MAX)));
    if (!buffer) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        VXLIB_LOG("failed to allocate memory for buffer" VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return -1;
    }
    ssize_t size = 0;
    if (image != nullptr) {
        int fd = open(image, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            VXLIB_ERR_SET(ERR_OPEN_FAILED);
            VXLIB_LOG("failed to open firmware file:%s" VXLIB_ERR_FMT, image, VXLIB_ERR_ARGS);
            return -1;
        }
        size = ReadImage(fd, buffer.get(), SES_IMAGE_SIZE_MAX);
        close(fd);
        if (size < 0) {
            VXLIB_ERR_SET(ERR_READ_FAILED);
            VXLIB_LOG("failed to read firmware file:%s" VXLIB_ERR_FMT, image, VXLIB_ERR_ARGS);
            return -1;
        }
        // A full buffer means the image has 8 MiB or more: it cannot go out in one transfer.
        if (size >= SES_IMAGE_SIZE_MAX) {
            VXLIB_ERR_SET(ERR_BAD_PARAMETER);
            VXLIB_LOG("firmware %s size should smaller than %d" VXLIB_ERR_FMT, image,
                      SES_IMAGE_SIZE_MAX, VXLIB_ERR_ARGS);
            return -1;
        }
    }
    vexoses::SgDevice dev(device, /*readOnly=*/false);
    if (dev.fd() < 0) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        VXLIB_LOG("failed to open device %s" VXLIB_ERR_FMT, device, VXLIB_ERR_ARGS);
        return -1;
    }
    // The whole image in one command: download with offsets, save, defer activation. No
    // retry: the expander either took the image or it did not.
    int res = sg_ll_write_buffer(dev.fd(), SES_WRITE_BUFFER_MODE, type, /*buffer_offset=*/0,
                                 buffer.get(), static_cast<int>(size), /*noisy=*/true,
                                 /*verbose=*/0);
    if (res == 0) {
        return 0;
    }
    VXLIB_ERR_SET(ERR_SYSTEM_CALL);
    switch (res) {
        case SG_LIB_CAT_NOT_READY:
            VXLIB_LOG("Write buffer failed, device not ready, device:%s" VXLIB_ERR_FMT, device,
                      VXLIB_ERR_ARGS);
            break;
        case SG_LIB_CAT_UNIT_ATTENTION:
            VXLIB_LOG("Write buffer not done, unit attention, device:%s" VXLIB_ERR_FMT, device,
                      VXLIB_ERR_ARGS);
            break;
        case SG_LIB_CAT_ABORTED_COMMAND:
            VXLIB_LOG("Write buffer, aborted command, device:%s" VXLIB_ERR_FMT, device,
                      VXLIB_ERR_ARGS);
            break;
        case SG_LIB_CAT_INVALID_OP:
            VXLIB_LOG("Write buffer command not supported, device:%s" VXLIB_ERR_FMT, device,
                      VXLIB_ERR_ARGS);
            break;
        case SG_LIB_CAT_ILLEGAL_REQ:
            VXLIB_LOG("bad field in Write buffer cdb, device:%s" VXLIB_ERR_FMT, device,
                      VXLIB_ERR_ARGS);
            break;
        default:
            VXLIB_LOG("Write buffer failed res=%d, device:%s" VXLIB_ERR_FMT, res, device,
                      VXLIB_ERR_ARGS);
            break;
    }
    return -1;
}
