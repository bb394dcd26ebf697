/*
 * The status-event PPI: the address of the status-code handler followed by its two tables. Row i
 * of both tables describes the same status code.
 */
#ifndef FIRMWARE_INCLUDE_PPI_STATUS_EVENT_H_
#define FIRMWARE_INCLUDE_PPI_STATUS_EVENT_H_

#include "PiPei.h"
#include "Ppi/RscHandler.h"

#ifdef __cplusplus
extern "C" {
#endif

#define STATUS_EVENT_PPI_GUID                              \
    {                                                      \
        0x56BF50C2, 0xD734, 0x42D3, {                      \
            0xDE, 0x24, 0xEA, 0xC9, 0xDE, 0x5F, 0xBC, 0x9A \
        }                                                  \
    }

#define STATUS_EVENT_ROWS 4

/* Channel flags of a row. */
#define STATUS_EVENT_CHANNEL_PLATFORM_EVENT 0x01u
#define STATUS_EVENT_CHANNEL_HOB 0x08u

typedef struct {
    EFI_PEI_RSC_HANDLER_CALLBACK Handler;
    /* status-code type, status-code value, channel flags */
    UINT32 Codes[STATUS_EVENT_ROWS][3];
    /* status-code value, event offset, event data */
    UINT32 Events[STATUS_EVENT_ROWS][3];
} STATUS_EVENT_PPI;

#if defined(__i386__)
PI_STATIC_ASSERT(OFFSET_OF(STATUS_EVENT_PPI, Codes) == 4, "status-event PPI layout");
PI_STATIC_ASSERT(OFFSET_OF(STATUS_EVENT_PPI, Events) == 52, "status-event PPI layout");
PI_STATIC_ASSERT(sizeof(STATUS_EVENT_PPI) == 100, "status-event PPI layout");
#endif

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_INCLUDE_PPI_STATUS_EVENT_H_ */
