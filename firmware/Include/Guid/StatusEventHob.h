/* The status-event HOB: one status code that passed the filters of the status-event handler. */
#ifndef FIRMWARE_INCLUDE_GUID_STATUS_EVENT_HOB_H_
#define FIRMWARE_INCLUDE_GUID_STATUS_EVENT_HOB_H_

#include "PiPei.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lays out a GUID-extension hand-off block carrying the type and value of one status code. The
   GUID belongs in Header.Name, by which a reader of the HOB list recognises the record. */
#define STATUS_EVENT_HOB_GUID                              \
    {                                                      \
        0x097FBD39, 0x8DD5, 0xB543, {                      \
            0xAB, 0xC3, 0x12, 0x09, 0x4E, 0x6E, 0x34, 0x7A \
        }                                                  \
    }

typedef struct {
    EFI_HOB_GUID_TYPE Header;
    UINT32 Type;
    UINT32 Value;
    /* Extends the record from 32 to 40 bytes; both keep the 8-byte granularity of HOB lengths. */
    UINT8 Reserved[8];
} STATUS_EVENT_HOB;

PI_STATIC_ASSERT(sizeof(STATUS_EVENT_HOB) == 40, "status-event HOB is 40 bytes");
PI_STATIC_ASSERT(OFFSET_OF(STATUS_EVENT_HOB, Type) == 24, "status-event HOB layout");
PI_STATIC_ASSERT(OFFSET_OF(STATUS_EVENT_HOB, Value) == 28, "status-event HOB layout");

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_INCLUDE_GUID_STATUS_EVENT_HOB_H_ */
