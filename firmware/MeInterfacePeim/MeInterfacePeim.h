/* MeInterfacePeim: installs the HECI PPI, the message interface to the management engine. */
#ifndef FIRMWARE_ME_INTERFACE_PEIM_ME_INTERFACE_PEIM_H_
#define FIRMWARE_ME_INTERFACE_PEIM_ME_INTERFACE_PEIM_H_

#include "PiPei.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Host control/status and engine control/status bits. */
#define HECI_CSR_INTERRUPT_ENABLE 0x00000001u
#define HECI_CSR_INTERRUPT_STATUS 0x00000002u
#define HECI_CSR_INTERRUPT_GENERATE 0x00000004u
#define HECI_CSR_READY 0x00000008u
#define HECI_CSR_RESET 0x00000010u

/* Register offsets from the HECI base address. */
#define HECI_HOST_WINDOW 0x0
#define HECI_HOST_CSR 0x4
#define HECI_ME_WINDOW 0x8
#define HECI_ME_CSR 0xC

/* Message header: bit 31 marks the last fragment of a message. */
#define HECI_HEADER_COMPLETE 0x80000000u
#define HECI_HEADER_LENGTH(Header) (((Header) >> 16) & 0x1FFu)

EFI_STATUS EFIAPI MeInterfacePeimEntry(IN EFI_PEI_FILE_HANDLE FileHandle,
                                       IN CONST EFI_PEI_SERVICES **PeiServices);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_ME_INTERFACE_PEIM_ME_INTERFACE_PEIM_H_ */
