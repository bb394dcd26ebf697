/*
 * PCD_PPI: the platform configuration database by dynamic token number. Only the leading getters
 * are typed; the remaining services are untyped slots.
 */
#ifndef FIRMWARE_INCLUDE_PPI_PCD_H_
#define FIRMWARE_INCLUDE_PPI_PCD_H_

#include "PiPei.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Describes the interface through which a module reads platform settings by number. A caller
   locates the PPI by this GUID and calls GetBool through the table with a token number. The other
   slots only hold their places, so calling one first requires giving it a function type. */
#define PCD_PPI_GUID                                       \
    {                                                      \
        0x06E81C58, 0x4AD7, 0x44BC, {                      \
            0x83, 0x90, 0xF1, 0x02, 0x65, 0xF7, 0x24, 0x80 \
        }                                                  \
    }

typedef BOOLEAN(EFIAPI *PCD_PPI_GET_BOOLEAN)(IN UINTN TokenNumber);

typedef struct {
    VOID *SetSku;
    VOID *Get8;
    VOID *Get16;
    VOID *Get32;
    VOID *Get64;
    VOID *GetPtr;
    /* Six pointers come before it, which puts it at 6 * 4 = 24 on IA-32; the assertion below fails
       if that count changes. */
    PCD_PPI_GET_BOOLEAN GetBool;
    VOID *GetSize;
    VOID *Get8Ex;
    VOID *Get16Ex;
    VOID *Get32Ex;
    VOID *Get64Ex;
    VOID *GetPtrEx;
    VOID *GetBoolEx;
    VOID *GetSizeEx;
    VOID *Set8;
    VOID *Set16;
    VOID *Set32;
    VOID *Set64;
    VOID *SetPtr;
    VOID *SetBool;
    VOID *Set8Ex;
    VOID *Set16Ex;
    VOID *Set32Ex;
    VOID *Set64Ex;
    VOID *SetPtrEx;
    VOID *SetBoolEx;
    VOID *CallbackOnSet;
    VOID *CancelCallback;
    VOID *GetNextToken;
    VOID *GetNextTokenSpace;
} PCD_PPI;

#if defined(__i386__)
PI_STATIC_ASSERT(OFFSET_OF(PCD_PPI, GetBool) == 24, "PCD PPI layout");
#endif

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_INCLUDE_PPI_PCD_H_ */
