/* Hardware access for the IA-32 firmware build: the processor's own instructions. */
#include "HwAccess.h"

/* Gives each port, memory-mapped and time-stamp access as a single volatile operation, which the
   compiler may neither drop nor merge with another. No state is kept and no port or address is
   checked, so the caller picks the width and a matching register address. */
UINT8 IoRead8(UINT16 Port) {
    UINT8 Value;
    /* "Nd" lets a constant port up to 255 become an immediate; other ports go through DX. */
    __asm__ __volatile__("inb %w1, %b0" : "=a"(Value) : "Nd"(Port));
    return Value;
}

UINT16 IoRead16(UINT16 Port) {
    UINT16 Value;
    __asm__ __volatile__("inw %w1, %w0" : "=a"(Value) : "Nd"(Port));
    return Value;
}

UINT32 IoRead32(UINT16 Port) {
    UINT32 Value;
    __asm__ __volatile__("inl %w1, %0" : "=a"(Value) : "Nd"(Port));
    return Value;
}

VOID IoWrite8(UINT16 Port, UINT8 Value) {
    __asm__ __volatile__("outb %b0, %w1" : : "a"(Value), "Nd"(Port));
}

VOID IoWrite16(UINT16 Port, UINT16 Value) {
    __asm__ __volatile__("outw %w0, %w1" : : "a"(Value), "Nd"(Port));
}

VOID IoWrite32(UINT16 Port, UINT32 Value) {
    __asm__ __volatile__("outl %0, %w1" : : "a"(Value), "Nd"(Port));
}

UINT8 MmioRead8(UINTN Address) {
    return *(volatile UINT8 *)Address;
}

UINT16 MmioRead16(UINTN Address) {
    return *(volatile UINT16 *)Address;
}

UINT32 MmioRead32(UINTN Address) {
    return *(volatile UINT32 *)Address;
}

VOID MmioWrite8(UINTN Address, UINT8 Value) {
    *(volatile UINT8 *)Address = Value;
}

VOID MmioWrite16(UINTN Address, UINT16 Value) {
    *(volatile UINT16 *)Address = Value;
}

VOID MmioWrite32(UINTN Address, UINT32 Value) {
    *(volatile UINT32 *)Address = Value;
}

UINT64 ReadTsc(VOID) {
    UINT32 Low;
    UINT32 High;
    __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
    /* RDTSC splits the count over EDX:EAX. Widening before the shift keeps the upper half: High 1
       and Low 5 give 0x100000005. */
    return ((UINT64)High << 32) | Low;
}

VOID CpuPause(VOID) {
    /* The clobber makes the compiler reload memory after the pause. */
    __asm__ __volatile__("pause" ::: "memory");
}
