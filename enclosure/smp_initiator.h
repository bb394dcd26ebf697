/* A small SAS management protocol initiator over the kernel's bsg interface (linux/bsg.h):
 * an SMP request frame goes out and its response frame comes back in one SG_IO of a
 * struct sg_io_v4 on the expander's bsg node. Frames are laid out as SAS-2 defines them, the
 * 4-byte CRC at their end included (the host adapter fills it in). */
#ifndef VEXO_ENCLOSURE_SMP_INITIATOR_H
#define VEXO_ENCLOSURE_SMP_INITIATOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* SMP frame types and the function this code uses (SAS-2). */
#define SMP_FRAME_REQUEST 0x40
#define SMP_FRAME_RESPONSE 0x41
#define SMP_FN_DISCOVER_LIST 0x20

/* SMP function results (SAS-2). */
#define SMP_FRES_ACCEPTED 0x00
#define SMP_FRES_PHY_DOES_NOT_EXIST 0x10
#define SMP_FRES_PHY_VACANT 0x16

/* An opened SMP target. */
struct smp_target_obj {
    char device_name[256]; /* as given to smp_initiator_open */
    int subvalue;
    uint64_t sas_addr;
    int opened; /* 1 while fd is open */
    int fd;
};

/* One exchange: the request frame to send, room for the response. */
struct smp_req_resp {
    int request_len; /* bytes of the request frame, CRC included */
    uint8_t *request;
    int max_response_len;
    uint8_t *response;
    int act_response_len; /* out: bytes of the response received */
    int transport_err;    /* out: nonzero when the adapter or the link failed the exchange */
};

/* Opens the SMP target `device_name`: a bsg device node, or the target's folder under
 * "/sys/class/bsg/" (its node is then the one in "/dev/bsg/" with the folder's device
 * number). `subvalue`, `i_params` and `sa` are accepted for the interface's shape; this
 * initiator only knows bsg and ignores them. 0 with `tobj` filled, or -1 (message to standard
 * error when `verbose`). */
int smp_initiator_open(const char *device_name, int subvalue, const char *i_params, uint64_t sa,
                       struct smp_target_obj *tobj, int verbose);

/* Sends the request of `rresp` and waits for its response. 0 when the exchange took place
 * (rresp->transport_err tells whether the adapter or link failed it, act_response_len the
 * response bytes), or -1 when the request could not be sent at all (errno set). */
int smp_send_req(const struct smp_target_obj *tobj, struct smp_req_resp *rresp, int verbose);

/* Closes the target. 0 or -1. */
int smp_initiator_close(struct smp_target_obj *tobj);

#ifdef __cplusplus
}
#endif

#endif
