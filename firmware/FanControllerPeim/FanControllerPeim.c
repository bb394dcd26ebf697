/*
 * Puts the hardware-monitor chip at SMBus address 0x2C into a fixed fan state. One setting needs
 * the chip to settle for two seconds; that wait counts time-stamp-counter ticks, calibrated
 * against the ACPI power-management timer unless an earlier module left the frequency in a HOB.
 */
#include "FanControllerPeim.h"

#include "Guid/TscFrequencyHob.h"
#include "HwAccess.h"
#include "Ppi/Smbus2.h"

#define LPC_ACPI_BASE PCI_CFG_ADDRESS(0, 31, 0, 0x40)
#define LPC_ACPI_CONTROL PCI_CFG_ADDRESS(0, 31, 0, 0x44)
#define ACPI_CONTROL_ENABLE 0x80
#define DEFAULT_ACPI_BASE 0x400
#define ACPI_BASE_MASK 0xFF80
#define ACPI_PM_TIMER 0x8
/* The timer may be only 24 bits wide, so the upper byte is dropped from each read and each
   difference. */
#define PM_TIMER_MASK 0x00FFFFFFu
/* The ACPI timer runs at 3.579545 MHz, which is about 3579 counts in a millisecond. */
#define PM_TIMER_COUNTS_PER_MS 3579u
/* A power-management timer that has not moved in this many reads is taken as absent. */
#define PM_TIMER_STUCK_READS 65536u

#define REG_VENDOR_ID 0x3E
#define REG_CHIP_ID 0x3F
#define REG_CONFIGURATION 0x40
#define REG_INTERRUPT_STATUS 0x43
#define REG_ZONE_CONFIG 0x5C
#define REG_FAN_CONFIG 0x5F
#define REG_FAN_MINIMUM 0x30
#define REG_TEST 0x88

#define VENDOR_ID 0x41
#define CHIP_ID 0x6C
/* Drops the two lowest bits, so chip ids 0x6C to 0x6F are all accepted. */
#define CHIP_ID_MASK 0xFC
#define CONFIG_START 0x01
#define CONFIG_READY 0x04
#define CONFIG_LOCK 0x10
#define ZONE_SETTLING_VALUE 0x62

static const EFI_GUID mSmbus2PpiGuid = EFI_PEI_SMBUS2_PPI_GUID;
static const EFI_GUID mTscFrequencyHobGuid = TSC_FREQUENCY_HOB_GUID;

/* Compares byte by byte, so neither GUID has to be aligned; the one in a HOB is just a position in
   raw bytes. */
static BOOLEAN SameGuid(const EFI_GUID *Left, const EFI_GUID *Right) {
    const UINT8 *A = (const UINT8 *)Left;
    const UINT8 *B = (const UINT8 *)Right;
    for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
        if (A[Index] != B[Index]) {
            return FALSE;
        }
    }
    return TRUE;
}

/* Low byte first: 0x34 0x12 gives 0x1234. */
static UINT16 GetU16(const UINT8 *Bytes) {
    return (UINT16)(Bytes[0] | (Bytes[1] << 8));
}

static UINT64 GetU64(const UINT8 *Bytes) {
    UINT64 Value = 0;
    for (UINTN Index = 0; Index < 8; Index++) {
        /* The cast has to come before the shift, as a 32-bit value cannot be shifted by up to 56
           bits. */
        Value |= (UINT64)Bytes[Index] << (8 * Index);
    }
    return Value;
}

/* The counterpart of GetU64: the frequency is stored in the byte order in which FrequencyFromHob
   reads it. */
static VOID PutU64(UINT8 *Bytes, UINT64 Value) {
    for (UINTN Index = 0; Index < 8; Index++) {
        Bytes[Index] = (UINT8)(Value >> (8 * Index));
    }
}

/*
 * The frequency from an earlier time-stamp-counter HOB, or 0. The list is walked defensively:
 * headers are read as bytes, a HOB shorter than a header ends the walk, and when the list starts
 * with the hand-off HOB the walk never passes the end it records.
 */
static UINT64 FrequencyFromHob(CONST EFI_PEI_SERVICES **PeiServices) {
    VOID *HobList = NULL;
    if (EFI_ERROR((*PeiServices)->GetHobList(PeiServices, &HobList)) || HobList == NULL) {
        return 0;
    }
    UINT8 *Hob = (UINT8 *)HobList;
    UINTN Limit = 0;
    if (GetU16(Hob) == EFI_HOB_TYPE_HANDOFF &&
        GetU16(Hob + 2) >= sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
        /* EfiEndOfHobList is the address of the end HOB itself, so the size of its header is added
           to let the walk read that last entry. Without a hand-off HOB, Limit stays 0 and the
           bounds checks are off. */
        Limit = (UINTN)GetU64(Hob + OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList)) +
                sizeof(EFI_HOB_GENERIC_HEADER);
    }
    for (;;) {
        if (Limit != 0 && (UINTN)Hob + sizeof(EFI_HOB_GENERIC_HEADER) > Limit) {
            return 0;
        }
        UINT16 Type = GetU16(Hob);
        UINT16 Length = GetU16(Hob + 2);
        /* The length test also keeps the walk moving: a length of 0 would leave Hob on the same
           entry for ever. */
        if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < sizeof(EFI_HOB_GENERIC_HEADER) ||
            (Limit != 0 && (UINTN)Hob + Length > Limit)) {
            return 0;
        }
        /* The length is tested first, so a shorter GUID HOB of another kind is not read past its
           end. A stored frequency of 0 looks to the caller like no HOB at all. */
        if (Type == EFI_HOB_TYPE_GUID_EXTENSION && Length >= sizeof(TSC_FREQUENCY_HOB) &&
            SameGuid((const EFI_GUID *)(Hob + sizeof(EFI_HOB_GENERIC_HEADER)),
                     &mTscFrequencyHobGuid)) {
            return GetU64(Hob + OFFSET_OF(TSC_FREQUENCY_HOB, Frequency));
        }
        Hob += Length;
    }
}

/* Ticks of the time-stamp counter per second, measured over one millisecond; 0 on failure. */
static UINT64 MeasureFrequency(VOID) {
    UINT8 Control = MmioRead8(LPC_ACPI_CONTROL);
    if ((Control & ACPI_CONTROL_ENABLE) == 0) {
        /* The base is written before decoding is switched on, so the registers do not appear at
           whatever address was there. A block already enabled keeps its base. */
        MmioWrite32(LPC_ACPI_BASE, DEFAULT_ACPI_BASE);
        MmioWrite8(LPC_ACPI_CONTROL, (UINT8)(Control | ACPI_CONTROL_ENABLE));
    }
    /* The mask strips the low bits of the base register: 0x0401 gives 0x0400, which puts the timer
       at port 0x0408. */
    UINT16 Port = (UINT16)((MmioRead16(LPC_ACPI_BASE) & ACPI_BASE_MASK) + ACPI_PM_TIMER);

    UINT32 Start = IoRead32(Port) & PM_TIMER_MASK;
    UINT32 Last = Start;
    UINT32 Unchanged = 0;
    UINT64 TscStart = ReadTsc();
    for (;;) {
        UINT32 Now = IoRead32(Port) & PM_TIMER_MASK;
        /* Masking the difference makes a wrap harmless: from 0xFFFFF0 to 0x000DFB is 0xE0B, or
           3595 counts, and the millisecond is over. */
        if (((Now - Start) & PM_TIMER_MASK) >= PM_TIMER_COUNTS_PER_MS) {
            break;
        }
        /* Equal reads in a row are normal on a fast processor, so only a long unbroken run counts.
           Without this limit a missing timer would keep the loop running for ever. */
        if (Now == Last) {
            if (++Unchanged == PM_TIMER_STUCK_READS) {
                return 0;
            }
        } else {
            Unchanged = 0;
            Last = Now;
        }
    }
    /* 2,400,000 ticks in the millisecond give 2,400,000,000 per second. */
    return (ReadTsc() - TscStart) * 1000u;
}

/* Takes the frequency from the HOB if there is one, else measures it and publishes it for later
   users. When neither works it returns at once, without any wait. */
static VOID WaitTwoSeconds(CONST EFI_PEI_SERVICES **PeiServices) {
    UINT64 Frequency = FrequencyFromHob(PeiServices);
    if (Frequency == 0) {
        Frequency = MeasureFrequency();
        if (Frequency == 0) {
            return;
        }
        VOID *Hob = NULL;
        /* CreateHob fills in the generic header; the GUID and the frequency are written here. If
           it fails, only the sharing is lost and the wait goes on with the measured value. */
        if (!EFI_ERROR((*PeiServices)
                           ->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                       (UINT16)sizeof(TSC_FREQUENCY_HOB), &Hob)) &&
            Hob != NULL) {
            UINT8 *Bytes = (UINT8 *)Hob;
            const UINT8 *Guid = (const UINT8 *)&mTscFrequencyHobGuid;
            for (UINTN Index = 0; Index < sizeof(EFI_GUID); Index++) {
                Bytes[sizeof(EFI_HOB_GENERIC_HEADER) + Index] = Guid[Index];
            }
            PutU64(Bytes + OFFSET_OF(TSC_FREQUENCY_HOB, Frequency), Frequency);
        }
    }
    UINT64 Ticks = 2 * Frequency;
    UINT64 Start = ReadTsc();
    /* The elapsed ticks are compared, not an end time, so the unsigned subtraction stays right if
       the counter wraps. */
    while (ReadTsc() - Start < Ticks) {
        CpuPause();
    }
}

static EFI_STATUS ReadRegister(const EFI_PEI_SMBUS2_PPI *Smbus, UINT8 Register, UINT8 *Value) {
    EFI_SMBUS_DEVICE_ADDRESS Address;
    UINTN Length = 1;
    Address.SmbusDeviceAddress = FAN_CONTROLLER_SMBUS_ADDRESS;
    return Smbus->Execute(Smbus, Address, Register, EfiSmbusReadByte, FALSE, &Length, Value);
}

static VOID WriteRegister(const EFI_PEI_SMBUS2_PPI *Smbus, UINT8 Register, UINT8 Value) {
    EFI_SMBUS_DEVICE_ADDRESS Address;
    UINTN Length = 1;
    Address.SmbusDeviceAddress = FAN_CONTROLLER_SMBUS_ADDRESS;
    (VOID) Smbus->Execute(Smbus, Address, Register, EfiSmbusWriteByte, FALSE, &Length, &Value);
}

/* Read-modify-write; a register that cannot be read is left alone. */
static VOID UpdateRegister(const EFI_PEI_SMBUS2_PPI *Smbus, UINT8 Register, UINT8 Set,
                           UINT8 Clear) {
    UINT8 Value = 0;
    if (!EFI_ERROR(ReadRegister(Smbus, Register, &Value))) {
        /* Clear is applied last and wins over Set. With Set 0xE0 and Clear 0x08, a register
           holding 0x0A becomes 0xE2. */
        WriteRegister(Smbus, Register, (UINT8)((Value | Set) & ~Clear));
    }
}

/* Locates the SMBus PPI, identifies the chip and then sets its registers in a fixed order. Only a
   missing PPI gives an error: after that, Status keeps the success of the lookup, whatever the
   register accesses return. */
EFI_STATUS EFIAPI FanControllerPeimEntry(IN EFI_PEI_FILE_HANDLE FileHandle,
                                         IN CONST EFI_PEI_SERVICES **PeiServices) {
    EFI_PEI_SMBUS2_PPI *Smbus = NULL;
    UINT8 Value = 0;
    UINT8 Chip = 0;

    (VOID) FileHandle;
    EFI_STATUS Status =
        (*PeiServices)->LocatePpi(PeiServices, &mSmbus2PpiGuid, 0, NULL, (VOID **)&Smbus);
    if (EFI_ERROR(Status)) {
        return Status;
    }
    /* The chain stops at the first failed read, so the ids are compared only when both were read.
       With any other chip nothing is written and the module still succeeds. */
    if (EFI_ERROR(ReadRegister(Smbus, REG_VENDOR_ID, &Value)) ||
        EFI_ERROR(ReadRegister(Smbus, REG_CHIP_ID, &Chip)) || Value != VENDOR_ID ||
        (Chip & CHIP_ID_MASK) != CHIP_ID) {
        return Status;
    }

    /* Written only when the chip is ready and not yet started: 0x04 becomes 0x15, with start and
       lock set in the same write. */
    if (!EFI_ERROR(ReadRegister(Smbus, REG_CONFIGURATION, &Value)) && (Value & CONFIG_START) == 0 &&
        (Value & CONFIG_READY) != 0) {
        WriteRegister(Smbus, REG_CONFIGURATION, (UINT8)(Value | CONFIG_START | CONFIG_LOCK));
    }
    (VOID) ReadRegister(Smbus, REG_TEST, &Value);
    WriteRegister(Smbus, REG_TEST, 0x00);

    (VOID) ReadRegister(Smbus, REG_INTERRUPT_STATUS, &Value);
    /* This test has to precede the zone loop below, which turns 0x62 into 0xE2 and so would hide
       the value that calls for the wait. */
    if (!EFI_ERROR(ReadRegister(Smbus, REG_ZONE_CONFIG + 1, &Value)) &&
        Value == ZONE_SETTLING_VALUE) {
        WaitTwoSeconds(PeiServices);
    }
    /* Sets bit 3 in registers 0x5F to 0x61 and keeps their other bits. */
    for (UINT8 Register = REG_FAN_CONFIG; Register < REG_FAN_CONFIG + 3; Register++) {
        UpdateRegister(Smbus, Register, 0x08, 0);
    }
    /* Sets the top three bits and clears bit 3 in registers 0x5C to 0x5E; bits 0 to 2 and 4 stay
       as the chip had them. */
    for (UINT8 Register = REG_ZONE_CONFIG; Register < REG_ZONE_CONFIG + 3; Register++) {
        UpdateRegister(Smbus, Register, 0xE0, 0x08);
    }
    /* Registers 0x30 to 0x32 are replaced outright, so no read comes first and a failed read
       cannot cause one to be skipped. */
    for (UINT8 Register = REG_FAN_MINIMUM; Register < REG_FAN_MINIMUM + 3; Register++) {
        WriteRegister(Smbus, Register, 0x32);
    }
    return Status;
}
