#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <scsi/sg_cmds_basic.h>
#include <scsi/sg_cmds_extra.h>
#include <scsi/sg_lib.h>

#include "core/error.h"
#include "core/file_io.h"
#include "enclosure/ses.h"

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
    vxlib::Heap<uint8_t> buffer(static_cast<uint8_t *>(std::calloc(1, SES_IMAGE_SIZE_MAX)));
    if (!buffer) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        VXLIB_LOG("failed to allocate memory for buffer" VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return -1;
    }
    ssize_t size = 0;
    if (image != nullptr) {
        vxlib::Fd fd(open(image, O_RDONLY | O_CLOEXEC));
        if (!fd) {
            VXLIB_ERR_SET(ERR_OPEN_FAILED);
            VXLIB_LOG("failed to open firmware file:%s" VXLIB_ERR_FMT, image, VXLIB_ERR_ARGS);
            return -1;
        }
        // the whole image: a short read must never send a cut image
        size = vxlib::ReadFull(fd.Get(), buffer.Get(), SES_IMAGE_SIZE_MAX);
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
    // sg3_utils closes such a descriptor with a plain close()
    vxlib::Fd dev(sg_cmds_open_device(device, /*read_only=*/false, /*verbose=*/0));
    if (!dev) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        VXLIB_LOG("failed to open device %s" VXLIB_ERR_FMT, device, VXLIB_ERR_ARGS);
        return -1;
    }
    // The whole image in one command: download with offsets, save, defer activation. No
    // retry: the expander either took the image or it did not.
    int res = sg_ll_write_buffer(dev.Get(), SES_WRITE_BUFFER_MODE, type, /*buffer_offset=*/0,
                                 buffer.Get(), static_cast<int>(size), /*noisy=*/true,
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
