/* Commands to the expanders of the expansion units.
 *
 * SCSI enclosure services (SES-2, SPC-4) go through the expander's enclosure-services device,
 * the SCSI generic node "/dev/sgN", and are built and sent by the sg3_utils library: WRITE
 * BUFFER downloads firmware and configuration images, RECEIVE DIAGNOSTIC RESULTS reads the
 * configuration and enclosure status pages, SEND DIAGNOSTIC writes the enclosure control page.
 * The SAS management protocol (SAS-2) goes through the expander's bsg node: DISCOVER LIST tells
 * what is attached to every expander phy.
 *
 * Every operation opens its own descriptor and closes it before it returns. Failures are logged
 * with LOG_ERR and recorded in the error record (core/error.h), except the SMP answer checks,
 * which write to standard error only. */
#ifndef VEXO_ENCLOSURE_SES_H
#define VEXO_ENCLOSURE_SES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Image types of VEXOSESFirmwareUpdate; each is also the WRITE BUFFER buffer ID. */
enum {
    SES_IMAGE_FIRMWARE = 0,
    SES_IMAGE_CONFIG = 1,
};

/* WRITE BUFFER mode 0x0E: download microcode with offsets, save, and defer activation (the
 * expander runs the new image after its next reset). */
#define SES_WRITE_BUFFER_MODE 0x0E
/* An image must be smaller than this (8 MiB); it goes out in one transfer. */
#define SES_IMAGE_SIZE_MAX 0x800000

/* SES diagnostic page codes. */
#define SES_PAGE_CONFIG 0x01
#define SES_PAGE_ENC_STATUS 0x02 /* read as enclosure status, written as enclosure control */
#define SES_PAGE_SHORT_STATUS 0x08
#define SES_PAGE_BUSY 0x09

/* SES element type codes that the control operations address. */
#define SES_ELEMENT_COOLING 0x03
#define SES_ELEMENT_AUDIBLE_ALARM 0x06
#define SES_ELEMENT_DISPLAY 0x0C
#define SES_ELEMENT_ENCLOSURE 0x0E
#define SES_ELEMENT_ARRAY_DEVICE_SLOT 0x17
#define SES_ELEMENT_VENDOR 0x80

/* RECEIVE DIAGNOSTIC RESULTS is tried this many times before it counts as failed. */
#define SES_RECEIVE_DIAG_ATTEMPTS 21
/* A failed SEND DIAGNOSTIC is repeated this many times. */
#define SES_SEND_DIAG_REPEATS 20
/* The join reads the configuration page into a buffer of this size. */
#define SES_CONFIG_PAGE_SIZE 4096
/* At most this many type descriptor headers in a configuration page. */
#define SES_TYPE_HEADERS_MAX 1024
/* VEXOSESSendEncCtl joins the pages into this many slots and a status buffer of this size. */
#define SES_CTL_SLOTS 260
#define SES_CTL_STATUS_SIZE 4096

/* One element of the joined configuration and status pages (16 bytes). For every type
 * descriptor header of the configuration page the slot array holds one slot for the type's
 * overall element, then one slot per individual element of that type, in page order. */
typedef struct SES_ELEMENT_SLOT {
    int16_t index;       /* running number of the individual element across all types, from
                            0; 0 for an overall element */
    uint8_t elementType; /* SES element type code; 0 for an overall element */
    uint8_t *element;    /* the element's 4 bytes inside the status page buffer */
} SES_ELEMENT_SLOT;

/* One type descriptor header of the configuration page. */
typedef struct SES_TYPE_INFO {
    uint8_t elementType;
    uint8_t possibleElements;
} SES_TYPE_INFO;

/* Operations of VEXOSESSendEncCtl (the element type each one addresses in brackets). */
enum {
    SES_OP_COOLING_SPEED = 1,    /* (cooling) request on at speed code `value` */
    SES_OP_DISK_LED = 2,         /* (array device slot) LED state `value`, SES_LED_* */
    SES_OP_DISK_POWER = 3,       /* (array device slot) 0 device off, 1 device on */
    SES_OP_ENC_FAILURE = 4,      /* (enclosure) 0 clear, other set the failure request */
    SES_OP_ALARM = 5,            /* (audible alarm) 0 mute, other sound */
    SES_OP_DISPLAY_NUMBER = 6,   /* (display) show `value` 0..99 as two characters */
    SES_OP_COOLING_CLEAR = 7,    /* (cooling) clear the control byte */
    SES_OP_DISPLAY_DEFAULT = 8,  /* (display) display mode 1 */
    SES_OP_VENDOR_CLEAR = 9,     /* (vendor specific) clear bytes 2 and 3 */
    SES_OP_ENC_POWER_CYCLE = 10, /* (enclosure) request a power cycle */
    SES_OP_VENDOR_SET = 11,      /* (vendor specific) byte 3 = 2 * value + 1 */
};

/* Disk LED states of VEXOSESDiskLedSet. */
enum {
    SES_LED_OFF = 0,
    SES_LED_IDENTIFY = 1,
    SES_LED_FAULT = 2,
    SES_LED_DO_NOT_REMOVE = 3,
};

/* Downloads the image file `image` (null: a zero-length transfer) to the enclosure-services
 * device `device` in one WRITE BUFFER, mode 0x0E, buffer offset 0, buffer ID `type`
 * (SES_IMAGE_FIRMWARE or SES_IMAGE_CONFIG). Images of 8 MiB or more are refused. 0 when the
 * expander accepted the command, -1 otherwise. */
int VEXOSESFirmwareUpdate(const char *device, const char *image, int type);

/* Reads diagnostic page `page` from the open device `fd` into `buf` (`size` bytes), trying up
 * to 21 times. 0 with the response length (page length + 4, at most `size`) in *rspLen, or the
 * sg3_utils result category of the last attempt. An answer with another page (short
 * enclosure status, busy) is logged and returned as it came, with result 0. */
int VEXOSESReceiveDiag(int fd, int page, uint8_t *buf, int size, int *rspLen);

/* Joins the configuration page and the enclosure status page of the open device `fd`: reads
 * the configuration page, then the status page into `status` (`statusSize` bytes), and fills
 * the slots from `slots` up to (not including) `end` (zero-filled by the caller). 0, -1, or
 * the failed status read's result. */
int VEXOSESProcessJoin(int fd, SES_ELEMENT_SLOT *slots, SES_ELEMENT_SLOT *end, uint8_t *status,
                       int statusSize);

/* The parsing halves of the join, over bytes already read.
 *
 * VEXOSESConfigTypesParse walks the configuration page `page` (`length` bytes as the device
 * answered them): the enclosure descriptors, then the type descriptor headers, whose type and
 * number of possible elements go into `types` (room for `maxTypes`, at most 1024 are
 * accepted); their number goes into *count. 0, or -1 when the page runs past `length` or holds
 * more headers than fit.
 *
 * VEXOSESSlotsFill lays the elements of those types over the status page `status` (its
 * response length `statusLength`, elements from byte 8, 4 bytes each) and fills the slots up to
 * `end`. 0, or -1 when an element that a slot would point at lies beyond `statusLength`. */
int VEXOSESConfigTypesParse(const uint8_t *page, int length, SES_TYPE_INFO *types, int maxTypes,
                            int *count);
int VEXOSESSlotsFill(const SES_TYPE_INFO *types, int count, SES_ELEMENT_SLOT *slots,
                     SES_ELEMENT_SLOT *end, uint8_t *status, int statusLength);

/* The unit serial number (VPD page 0x80, the page the module serial tool reads) of the
 * enclosure-services device `device`: its first word, at most `size` - 1 characters. 0, or -1
 * when the device cannot be opened, does not answer the page or reports no serial. */
int VEXOSESUnitSerialGet(const char *device, char *out, int size);

/* Changes one element of the enclosure behind `device` and sends the control page back:
 * `operation` (SES_OP_*) picks the element type, `ordinal` (from 1) the individual element of
 * that type, `value` the change. 0 when sent, 1 when the element already was in the requested
 * state (nothing sent; device power only), -1 on failure. */
int VEXOSESSendEncCtl(const char *device, int operation, int ordinal, int value);

/* Sets the LED of disk slot `slot` (from 1) of the enclosure behind `device` to `state`
 * (SES_LED_*). 0 or -1. */
int VEXOSESDiskLedSet(const char *device, int slot, int state);

/* One expander phy as DISCOVER LIST reports it; a list in phy order. */
typedef struct SMP_PHY_INFO {
    int phy;                     /* the phy number (the descriptor's position) */
    uint64_t attachedSASAddress; /* 0 when nothing is attached */
    int attachedPhy;             /* the attached device's phy identifier */
    int attachedDeviceType;      /* 0 none, 1 end device, 2 or 3 expander */
    struct SMP_PHY_INFO *next;
} SMP_PHY_INFO;

/* Attached device types of SMP_PHY_INFO. */
enum {
    SMP_DEVICE_NONE = 0,
    SMP_DEVICE_END = 1,
    SMP_DEVICE_EXPANDER = 2,
    SMP_DEVICE_FANOUT_EXPANDER = 3,
};

/* Asks the expander with SAS address `sasAddress` (found under "/sys/class/sas_device/") for
 * its phys with one DISCOVER LIST. 0 with the list of its phys in *out (vacant, absent and
 * virtual phys left out; the caller frees it with VEXOSMPPhyListFree), or -1 with *out empty. */
int VEXOSMPExpanderPhyEnum(uint64_t sasAddress, SMP_PHY_INFO **out);

/* Checks a DISCOVER LIST response of `length` bytes (frame type, function, result, the
 * descriptors within `length`) and builds its phy list. Problems go to standard error. 0 with
 * the list in *out, or -1 with *out empty. */
int VEXOSMPDiscoverListParse(const uint8_t *response, int length, SMP_PHY_INFO **out);

/* Frees a phy list; null is accepted. */
void VEXOSMPPhyListFree(SMP_PHY_INFO *list);

#ifdef __cplusplus
}
#endif

#endif
