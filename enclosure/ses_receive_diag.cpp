/*
 * Fetches one diagnostic page from an enclosure through the sg3_utils library and works out how
 * many bytes of it the buffer holds.
 */
#include <cstring>

#include <scsi/sg_cmds_extra.h>

#include "core/error.h"
#include "enclosure/ses.h"

extern "C" int VEXOSESReceiveDiag(int fd, int page, uint8_t *buf, int size, int *rspLen) {
    // The page length field (bytes 2 and 3) must fit; the allocation length has 16 bits.
    if (fd < 0 || buf == nullptr || size < 4 || rspLen == nullptr || page < 0 || page > 0xFF) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    const int alloc = size > 0xFFFF ? 0xFFFF : size;
    int res = 0;
    // Enclosure processors answer busy now and then: ask again at once, up to 21 times.
    for (int attempt = 0; attempt < SES_RECEIVE_DIAG_ATTEMPTS; ++attempt) {
        if (attempt > 0) {
            VXLIB_LOG("Retry sg_ll_receive_diag()." VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        }
        // The whole buffer is wiped for each attempt, so after a short transfer the untouched
        // bytes read as zero and not as leftovers of the attempt before.
        std::memset(buf, 0, static_cast<size_t>(size));
        *rspLen = 0;
        res = sg_ll_receive_diag(fd, /*pcv=*/true, page, buf, alloc, /*noisy=*/true,
                                 /*verbose=*/0);
        if (res == 0) {
            break;
        }
        VXLIB_ERR_SET(ERR_SYSTEM_CALL);
    }
    if (res != 0) {
        VXLIB_LOG("Failed to receive diagnosis");
        return res;
    }
    // Bytes 2 and 3 count what follows the 4-byte header: 0x01 0x20 gives 288 + 4 = 292. With a
    // 256-byte buffer the length is cut to 256 and the call still returns 0.
    int len = (buf[2] << 8 | buf[3]) + 4;
    if (len > size) {
        VXLIB_ERR_SET(ERR_BUFFER_TOO_SMALL);
        VXLIB_LOG("rsp_len > rsp_buff_size. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        len = size;
    }
    *rspLen = len;
    // A page other than the one asked for also ends in 0, so a caller has to look at buf[0]
    // itself.
    if (buf[0] != page) {
        if (buf[0] == SES_PAGE_BUSY && (buf[1] & 0x01) != 0) {
            VXLIB_ERR_SET(ERR_BUFFER_TOO_SMALL);
            VXLIB_LOG("Response buffer too small. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        } else if (buf[0] == SES_PAGE_SHORT_STATUS) {
            VXLIB_ERR_SET(ERR_BAD_FORMAT);
            VXLIB_LOG("Enclosure only supports Short Enclosure. but got 0x%x" VXLIB_ERR_FMT, buf[0],
                      VXLIB_ERR_ARGS);
        }
    }
    return 0;
}
