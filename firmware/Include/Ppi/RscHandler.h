/* EFI_PEI_RSC_HANDLER_PPI: registration of status-code listeners with the status-code router. */
#ifndef FIRMWARE_INCLUDE_PPI_RSC_HANDLER_H_
#define FIRMWARE_INCLUDE_PPI_RSC_HANDLER_H_

#include "PiPei.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Describes how a module listens to status codes. It locates the PPI by this GUID and hands
   Register a callback, which the router then calls with the codes being reported. Unregister takes
   the same function pointer, since no handle is given out. */
#define EFI_PEI_RSC_HANDLER_PPI_GUID                       \
    {                                                      \
        0x0065D394, 0x9951, 0x4144, {                      \
            0x82, 0xA3, 0x0A, 0xFC, 0x85, 0x79, 0xC2, 0x51 \
        }                                                  \
    }

/* No context argument is passed, so a listener has to reach its state another way, for instance
   through PeiServices. Data is null when a code comes without extended data, so check it before
   reading. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_CALLBACK)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                                         IN EFI_STATUS_CODE_TYPE Type,
                                                         IN EFI_STATUS_CODE_VALUE Value,
                                                         IN UINT32 Instance,
                                                         IN CONST EFI_GUID *CallerId,
                                                         IN CONST EFI_STATUS_CODE_DATA *Data);

typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_REGISTER)(IN EFI_PEI_RSC_HANDLER_CALLBACK Callback);
typedef EFI_STATUS(EFIAPI *EFI_PEI_RSC_HANDLER_UNREGISTER)(
    IN EFI_PEI_RSC_HANDLER_CALLBACK Callback);

typedef struct {
    EFI_PEI_RSC_HANDLER_REGISTER Register;
    EFI_PEI_RSC_HANDLER_UNREGISTER Unregister;
} EFI_PEI_RSC_HANDLER_PPI;

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_INCLUDE_PPI_RSC_HANDLER_H_ */
