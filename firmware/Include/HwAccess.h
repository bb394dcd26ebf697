/*
 * Hardware access of the platform modules: I/O ports, memory-mapped registers (including PCI
 * configuration space through the memory-mapped window), the time-stamp counter and the spin-loop
 * hint. The firmware build implements these with the processor's instructions; the host test
 * build links a simulated machine instead, so the modules' code is the same in both.
 */
#ifndef FIRMWARE_INCLUDE_HW_ACCESS_H_
#define FIRMWARE_INCLUDE_HW_ACCESS_H_

#include "PiPei.h"

#ifdef __cplusplus
extern "C" {
#endif

UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
VOID IoWrite16(UINT16 Port, UINT16 Value);
VOID IoWrite32(UINT16 Port, UINT32 Value);

UINT8 MmioRead8(UINTN Address);
UINT16 MmioRead16(UINTN Address);
UINT32 MmioRead32(UINTN Address);
VOID MmioWrite8(UINTN Address, UINT8 Value);
VOID MmioWrite16(UINTN Address, UINT16 Value);
VOID MmioWrite32(UINTN Address, UINT32 Value);

UINT64 ReadTsc(VOID);
VOID CpuPause(VOID);

/* PCI configuration space through the memory-mapped window at 0x80000000. */
#define PCI_EXPRESS_BASE 0x80000000u
#define PCI_CFG_ADDRESS(Bus, Device, Function, Register)                           \
    ((UINTN)(PCI_EXPRESS_BASE + ((UINT32)(Bus) << 20) + ((UINT32)(Device) << 15) + \
             ((UINT32)(Function) << 12) + (UINT32)(Register)))

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_INCLUDE_HW_ACCESS_H_ */
