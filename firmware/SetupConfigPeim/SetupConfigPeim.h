/* SetupConfigPeim: publishes the controller-hub configuration record (PPI and GUID HOB). */
#ifndef FIRMWARE_SETUP_CONFIG_PEIM_SETUP_CONFIG_PEIM_H_
#define FIRMWARE_SETUP_CONFIG_PEIM_SETUP_CONFIG_PEIM_H_

#include "PiPei.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Vendor GUID of the firmware's "Setup" variable. */
#define SETUP_VARIABLE_GUID                                \
    {                                                      \
        0xA04A27F4, 0xDF00, 0x4D42, {                      \
            0xB5, 0x52, 0x39, 0x51, 0x13, 0x02, 0x11, 0x3D \
        }                                                  \
    }

/* Size of the buffer the "Setup" variable is read into. */
#define SETUP_VARIABLE_BUFFER_SIZE 4249

EFI_STATUS EFIAPI SetupConfigPeimEntry(IN EFI_PEI_FILE_HANDLE FileHandle,
                                       IN CONST EFI_PEI_SERVICES **PeiServices);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_SETUP_CONFIG_PEIM_SETUP_CONFIG_PEIM_H_ */
