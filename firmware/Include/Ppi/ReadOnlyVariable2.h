/* EFI_PEI_READ_ONLY_VARIABLE2_PPI: read access to firmware variables during PEI. */
#ifndef FIRMWARE_INCLUDE_PPI_READ_ONLY_VARIABLE2_H_
#define FIRMWARE_INCLUDE_PPI_READ_ONLY_VARIABLE2_H_

#include "PiPei.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID               \
    {                                                      \
        0x2AB86EF5, 0xECB5, 0x4134, {                      \
            0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4 \
        }                                                  \
    }

typedef struct _EFI_PEI_READ_ONLY_VARIABLE2_PPI EFI_PEI_READ_ONLY_VARIABLE2_PPI;

/*
 * Copies the variable into Data. *DataSize is the buffer size on entry and the variable size on
 * return; a buffer too small gives EFI_BUFFER_TOO_SMALL with the needed size.
 */
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_VARIABLE2)(IN CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                                                  IN CONST CHAR16 *VariableName,
                                                  IN CONST EFI_GUID *VariableGuid,
                                                  OUT UINT32 *Attributes OPTIONAL,
                                                  IN OUT UINTN *DataSize, OUT VOID *Data);

typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_NEXT_VARIABLE_NAME2)(
    IN CONST EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, IN OUT UINTN *VariableNameSize,
    IN OUT CHAR16 *VariableName, IN OUT EFI_GUID *VariableGuid);

struct _EFI_PEI_READ_ONLY_VARIABLE2_PPI {
    EFI_PEI_GET_VARIABLE2 GetVariable;
    EFI_PEI_GET_NEXT_VARIABLE_NAME2 NextVariableName;
};

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_INCLUDE_PPI_READ_ONLY_VARIABLE2_H_ */
