/* The time-stamp-counter frequency HOB: the counter's rate in ticks per second. */
#ifndef FIRMWARE_INCLUDE_GUID_TSC_FREQUENCY_HOB_H_
#define FIRMWARE_INCLUDE_GUID_TSC_FREQUENCY_HOB_H_

#include "PiPei.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lays out a GUID-extension hand-off block that passes the counter rate to later code, which finds
   it by this GUID in Header.Name. */
#define TSC_FREQUENCY_HOB_GUID                             \
    {                                                      \
        0xDBA6A7E3, 0xBB57, 0x4BE7, {                      \
            0x8A, 0xF8, 0xD5, 0x78, 0xDB, 0x7E, 0x56, 0x87 \
        }                                                  \
    }

typedef struct {
    EFI_HOB_GUID_TYPE Header;
    /* Follows the 8-byte HOB header and 16-byte GUID directly, so UINT64 needs no padding at
       either 4-byte or 8-byte alignment. */
    UINT64 Frequency;
} TSC_FREQUENCY_HOB;

PI_STATIC_ASSERT(sizeof(TSC_FREQUENCY_HOB) == 32, "TSC frequency HOB is 32 bytes");
PI_STATIC_ASSERT(OFFSET_OF(TSC_FREQUENCY_HOB, Frequency) == 24, "TSC frequency HOB layout");

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_INCLUDE_GUID_TSC_FREQUENCY_HOB_H_ */
