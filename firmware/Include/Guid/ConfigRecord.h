/*
 * The controller-hub configuration record: published as a PPI (the PPI pointer is the record) and
 * as a GUID HOB holding a copy. A packed byte layout; multi-byte fields are little-endian and
 * unaligned, so the record is handled as bytes.
 */
#ifndef FIRMWARE_INCLUDE_GUID_CONFIG_RECORD_H_
#define FIRMWARE_INCLUDE_GUID_CONFIG_RECORD_H_

#include "PiPei.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CONFIG_RECORD_PPI_GUID                             \
    {                                                      \
        0xC5AF3434, 0x9906, 0x4B81, {                      \
            0xBD, 0xAE, 0x9D, 0xA1, 0x53, 0xD0, 0x14, 0xED \
        }                                                  \
    }
#define CONFIG_RECORD_HOB_GUID                             \
    {                                                      \
        0xD84ADC93, 0x1EC5, 0x4821, {                      \
            0x96, 0x26, 0x0E, 0xF4, 0x0C, 0x90, 0x6C, 0x21 \
        }                                                  \
    }

#define CONFIG_RECORD_SIZE 615

/* Offsets of the fields filled from the hardware and the "Setup" variable. */
#define CONFIG_RECORD_MASK_ENABLE 9
#define CONFIG_RECORD_NIBBLE_ENABLE 10
#define CONFIG_RECORD_SETUP_3830 16
#define CONFIG_RECORD_MASK 17
#define CONFIG_RECORD_MASK_CONSTANT 21
#define CONFIG_RECORD_NIBBLES 26
#define CONFIG_RECORD_TABLE_VERSION 99
#define CONFIG_RECORD_TABLE_LENGTH 101
#define CONFIG_RECORD_TABLE 103

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_INCLUDE_GUID_CONFIG_RECORD_H_ */
