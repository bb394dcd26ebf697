/* EFI_PEI_SMBUS2_PPI: SMBus host controller access during PEI. */
#ifndef FIRMWARE_INCLUDE_PPI_SMBUS2_H_
#define FIRMWARE_INCLUDE_PPI_SMBUS2_H_

#include "PiPei.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Describes the interface for running SMBus transactions. A caller locates the PPI by this GUID
   and passes it back as This to Execute, with the slave address, command and operation code. */
#define EFI_PEI_SMBUS2_PPI_GUID                            \
    {                                                      \
        0x9CA93627, 0xB65B, 0x4324, {                      \
            0xA2, 0x02, 0xC0, 0xB4, 0x61, 0x76, 0x45, 0x43 \
        }                                                  \
    }

/* The 7-bit slave address in the low bits of a UINTN, passed by value. */
typedef struct {
    /* Takes the address without the read/write bit. An 8-bit form does not fit: 0xA0 is cut to
       0x20, where 0x50 was meant. */
    UINTN SmbusDeviceAddress : 7;
} EFI_SMBUS_DEVICE_ADDRESS;

typedef UINTN EFI_SMBUS_DEVICE_COMMAND;

/* The values are implied by position, so inserting an entry would renumber the later ones. */
typedef enum {
    EfiSmbusQuickRead,
    EfiSmbusQuickWrite,
    EfiSmbusReceiveByte,
    EfiSmbusSendByte,
    EfiSmbusReadByte,
    EfiSmbusWriteByte,
    EfiSmbusReadWord,
    EfiSmbusWriteWord,
    EfiSmbusReadBlock,
    EfiSmbusWriteBlock,
    EfiSmbusProcessCall,
    EfiSmbusBWBRProcessCall
} EFI_SMBUS_OPERATION;

typedef struct _EFI_PEI_SMBUS2_PPI EFI_PEI_SMBUS2_PPI;

/* Length is a pointer because it passes the buffer size in and can return a size. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_SMBUS2_PPI_EXECUTE_OPERATION)(
    IN CONST EFI_PEI_SMBUS2_PPI *This, IN EFI_SMBUS_DEVICE_ADDRESS SlaveAddress,
    IN EFI_SMBUS_DEVICE_COMMAND Command, IN EFI_SMBUS_OPERATION Operation, IN BOOLEAN PecCheck,
    IN OUT UINTN *Length, IN OUT VOID *Buffer);

struct _EFI_PEI_SMBUS2_PPI {
    EFI_PEI_SMBUS2_PPI_EXECUTE_OPERATION Execute;
    VOID *ArpDevice;
    VOID *GetArpMap;
    VOID *Notify;
    /* Tells several SMBus controllers apart when more than one instance is installed. */
    EFI_GUID Identifier;
};

PI_STATIC_ASSERT(EfiSmbusReadByte == 4 && EfiSmbusWriteByte == 5, "SMBus operation codes");
#if defined(__i386__)
PI_STATIC_ASSERT(sizeof(EFI_SMBUS_DEVICE_ADDRESS) == 4, "SMBus address is one UINTN");
PI_STATIC_ASSERT(OFFSET_OF(EFI_PEI_SMBUS2_PPI, Identifier) == 16, "SMBus2 PPI layout");
#endif

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_INCLUDE_PPI_SMBUS2_H_ */
