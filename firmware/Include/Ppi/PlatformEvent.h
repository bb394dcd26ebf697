/*
 * The platform event PPI, provided by another firmware module. Only its first service is used: it
 * logs a system event from a 3-byte header (sensor type, sensor number, event type) passed by
 * value and the event data bytes.
 */
#ifndef FIRMWARE_INCLUDE_PPI_PLATFORM_EVENT_H_
#define FIRMWARE_INCLUDE_PPI_PLATFORM_EVENT_H_

#include "PiPei.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PLATFORM_EVENT_PPI_GUID                            \
    {                                                      \
        0x30EA2672, 0x8BF9, 0x489B, {                      \
            0x9E, 0xA8, 0x90, 0xB2, 0x04, 0xC4, 0x7B, 0xAF \
        }                                                  \
    }

typedef struct {
    UINT8 SensorType;
    UINT8 SensorNumber;
    UINT8 EventType;
} PLATFORM_EVENT_HEADER;

typedef EFI_STATUS(EFIAPI *PLATFORM_EVENT_SEND)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                                IN PLATFORM_EVENT_HEADER Header,
                                                IN UINTN DataLength, IN UINT8 *Data);

typedef struct {
    PLATFORM_EVENT_SEND SendEvent;
} PLATFORM_EVENT_PPI;

PI_STATIC_ASSERT(sizeof(PLATFORM_EVENT_HEADER) == 3, "event header is 3 bytes");

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_INCLUDE_PPI_PLATFORM_EVENT_H_ */
