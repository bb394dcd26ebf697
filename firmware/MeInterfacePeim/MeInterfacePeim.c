/*
 * The management-engine message interface (HECI) for the early phase: a PPI whose services talk
 * to the engine through two circular buffers of 32-bit slots behind memory-mapped registers.
 *
 * The module runs in place from flash, so it keeps no state in writable globals: every service
 * reads the register base and sets up its timers again.
 */
#include "MeInterfacePeim.h"

#include "HwAccess.h"
#include "Ppi/Heci.h"

/* Moves messages between the host and the management engine by polling, and offers the services
   for it as one PPI. A send or read checks the engine's operating mode, finds the register base,
   starts the timers and waits for the engine to be ready. Fragments, each a header word followed
   by data words, then pass through a window register while the control/status registers show how
   full the buffers are. The fragment waits report a side that dropped out as EFI_NOT_READY, and
   the services answer that with an interface reset. Sends and reads rely on memory decode being on
   already; HeciInitialize turns it on. */
#define LPC_ACPI_BASE PCI_CFG_ADDRESS(0, 31, 0, 0x40)
#define LPC_RCBA PCI_CFG_ADDRESS(0, 31, 0, 0xF0)
#define HECI_DEVICE_ID PCI_CFG_ADDRESS(0, 22, 0, 0x02)
#define HECI_COMMAND PCI_CFG_ADDRESS(0, 22, 0, 0x04)
#define HECI_BAR0 PCI_CFG_ADDRESS(0, 22, 0, 0x10)
#define HECI_FW_STATUS PCI_CFG_ADDRESS(0, 22, 0, 0x40)
#define HECI_MISC_CONFIG PCI_CFG_ADDRESS(0, 22, 0, 0xA0)

#define PCI_COMMAND_MEMORY_SPACE 0x02
#define PCI_COMMAND_BUS_MASTER 0x04

#define ACPI_PM1_STATUS 0x0
#define ACPI_PM1_CONTROL 0x4
#define ACPI_PM_TIMER 0x8
#define PM1_STATUS_WAKE 0x8000
#define PM1_CONTROL_SLEEP_TYPE (7u << 10)
#define PM_TIMER_MASK 0x00FFFFFFu
/* The timer runs at about 3.58 MHz. Counting per 100 microseconds keeps the fraction without
   floating point. */
#define PM_TIMER_COUNTS_PER_100_US 358u

#define RCBA_HPET_CONFIG 0x3404
#define HPET_CONFIG_SELECT 0x3u
#define HPET_CONFIG_ENABLE 0x80u
#define HPET_BASE 0xFED00000u
#define HPET_GENERAL_CONFIG 0x10
#define HPET_MAIN_COUNTER 0xF0
/* The event timer's 14.318 MHz rounded down, so a timeout ends about 2 percent before its nominal
   length. */
#define HPET_COUNTS_PER_US 14u

#define POLL_INTERVAL_US 1000u
#define RESET_TIMEOUT_US 25000000u
#define READY_TIMEOUT_US 2000000u
#define FRAGMENT_TIMEOUT_US 500000u
/* Counts the resets between attempts, so a message is tried at most five times. */
#define SEND_RETRIES 4

/* The header's 9-bit length field limits a fragment, whatever the buffer depth. */
#define MAX_FRAGMENT_BYTES 508u

#define FW_STATUS_CURRENT_STATE(Status) ((Status)&0xFu)
#define FW_STATUS_FPT_BAD 0x00000020u
#define FW_STATUS_INIT_COMPLETE 0x00000200u
#define FW_STATUS_ERROR_CODE(Status) (((Status) >> 12) & 0xFu)
#define FW_STATUS_OPERATION_MODE(Status) (((Status) >> 16) & 0xFu)

#define ME_STATE_RECOVERY 2u
#define ME_STATE_NORMAL 5u

typedef struct {
    UINTN Hpet;
    /* Holds the ACPI I/O base, not the timer's own port; Stall adds the register offset. 0 means
       there is no base, and Stall then falls back to Hpet. */
    UINT16 PmTimer;
} HECI_TIMERS;

static const EFI_GUID mHeciPpiGuid = HECI_PPI_GUID;

/* Maps bits 16 to 19 of the firmware status to a HECI_ME_MODE value. A status of 0x00040000 gives
   mode 4 and so security override; modes without a case, such as 1 or 6, count as failed. */
static UINT32 MeModeFromStatus(UINT32 FirmwareStatus) {
    switch (FW_STATUS_OPERATION_MODE(FirmwareStatus)) {
        case 0:
        case 15:
            return HECI_ME_MODE_NORMAL;
        case 2:
            return HECI_ME_MODE_DEBUG;
        case 3:
            return HECI_ME_MODE_TEMP_DISABLED;
        case 4:
        case 5:
            return HECI_ME_MODE_SECURITY_OVERRIDE;
        default:
            return HECI_ME_MODE_FAILED;
    }
}

static BOOLEAN InSecurityOverride(VOID) {
    return MeModeFromStatus(MmioRead32(HECI_FW_STATUS)) == HECI_ME_MODE_SECURITY_OVERRIDE;
}

/* The register base from BAR 0; 0 when the BAR was never programmed or the device is gone. */
static UINTN HeciBase(VOID) {
    /* The low four bits of a memory BAR are flags. Masking them turns the all-ones read of an
       absent device into 0xFFFFFFF0, hence that value in the test below. */
    UINT32 Bar = MmioRead32(HECI_BAR0) & ~0xFu;
    return (Bar == 0 || Bar == 0xFFFFFFF0u) ? 0 : (UINTN)Bar;
}

/* Host control/status write that leaves a pending interrupt status alone (it is write-1-to-clear).
 */
static VOID UpdateHostCsr(UINTN Base, UINT32 Set, UINT32 Clear) {
    /* Other bits are written back as read. Clear is applied after Set, so a bit named in both ends
       up 0. */
    UINT32 Csr = MmioRead32(Base + HECI_HOST_CSR) & ~HECI_CSR_INTERRUPT_STATUS;
    MmioWrite32(Base + HECI_HOST_CSR, (Csr | Set) & ~Clear);
}

/* Bits 16 to 23 hold the write pointer and bits 8 to 15 the read pointer. Both run freely through
   256 values, so the difference is cut to a byte: write 0x02 and read 0xFE give 4 filled slots. */
static UINT32 FilledSlots(UINT32 Csr) {
    return (UINT8)((Csr >> 16) - (Csr >> 8));
}

static UINT32 BufferDepth(UINT32 Csr) {
    return Csr >> 24;
}

/* Has to run before any other timer helper, because they take the base addresses from the
   structure it fills. */
static VOID StartTimers(HECI_TIMERS *Timers) {
    UINTN Rcba = MmioRead32(LPC_RCBA) & ~1u;
    UINT32 HpetConfig = MmioRead32(Rcba + RCBA_HPET_CONFIG);

    MmioWrite32(Rcba + RCBA_HPET_CONFIG, HpetConfig | HPET_CONFIG_ENABLE);
    /* Read back so the decode is enabled before the timer is touched. */
    (VOID) MmioRead32(Rcba + RCBA_HPET_CONFIG);
    /* The two select bits choose one of four addresses 4 KiB apart: 0 gives 0xFED00000 and 3 gives
       0xFED03000. */
    Timers->Hpet = HPET_BASE + (UINTN)(HpetConfig & HPET_CONFIG_SELECT) * 0x1000u;
    /* Bit 0 lets the main counter run. With a stopped counter no timeout would ever expire. */
    MmioWrite32(Timers->Hpet + HPET_GENERAL_CONFIG, 1);
    Timers->PmTimer = (UINT16)(MmioRead16(LPC_ACPI_BASE) & ~3u);
}

static UINT32 HpetNow(const HECI_TIMERS *Timers) {
    return MmioRead32(Timers->Hpet + HPET_MAIN_COUNTER);
}

/* The unsigned difference stays right when the 32-bit counter wraps between Start and now. The
   product must fit in 32 bits as well, which limits TimeoutUs to about 306 seconds; the longest
   one used here, 25 seconds, is 350,000,000 counts. */
static BOOLEAN Expired(const HECI_TIMERS *Timers, UINT32 Start, UINT32 TimeoutUs) {
    return (UINT32)(HpetNow(Timers) - Start) >= TimeoutUs * HPET_COUNTS_PER_US;
}

/* Short wait on the power-management timer; without an ACPI base the event timer serves. */
static VOID Stall(const HECI_TIMERS *Timers, UINT32 Microseconds) {
    if (Timers->PmTimer != 0) {
        UINT16 Port = (UINT16)(Timers->PmTimer + ACPI_PM_TIMER);
        /* For the 1000 microseconds of a poll interval this is 3580 counts. The count has to stay
           below the timer's 24-bit range, or the loop would never end. */
        UINT32 Counts = Microseconds * PM_TIMER_COUNTS_PER_100_US / 100u;
        UINT32 Start = IoRead32(Port) & PM_TIMER_MASK;
        /* Masking the difference to 24 bits handles a wrap of the timer: from 0xFFFFF0 to 0x000010
           is 0x20 counts. */
        while (((IoRead32(Port) - Start) & PM_TIMER_MASK) < Counts) {
            CpuPause();
        }
    } else {
        UINT32 Start = HpetNow(Timers);
        while (!Expired(Timers, Start, Microseconds)) {
            CpuPause();
        }
    }
}

/* Polls until (register & Mask) == Value, counting the timeout from Start. */
static EFI_STATUS WaitForBits(const HECI_TIMERS *Timers, UINTN Register, UINT32 Mask, UINT32 Value,
                              UINT32 Start, UINT32 TimeoutUs) {
    for (;;) {
        /* The register is tested before the clock, so a condition that came true during the last
           stall still counts as success. */
        if ((MmioRead32(Register) & Mask) == Value) {
            return EFI_SUCCESS;
        }
        if (Expired(Timers, Start, TimeoutUs)) {
            return EFI_TIMEOUT;
        }
        Stall(Timers, POLL_INTERVAL_US);
    }
}

/* Resets both sides of the interface; the engine empties both buffers. */
static EFI_STATUS ResetInterface(const HECI_TIMERS *Timers, UINTN Base) {
    UINT32 Start;
    EFI_STATUS Status;

    UpdateHostCsr(Base, HECI_CSR_RESET | HECI_CSR_INTERRUPT_GENERATE, 0);
    /* One start time serves all three waits, so together they share the 25 seconds instead of
       getting 25 seconds each. */
    Start = HpetNow(Timers);
    /* The engine's ready bit must be seen to drop before it is awaited again; otherwise the ready
       state from before the reset would pass for its completion. */
    Status = WaitForBits(Timers, Base + HECI_ME_CSR, HECI_CSR_READY, 0, Start, RESET_TIMEOUT_US);
    if (!EFI_ERROR(Status)) {
        Status = WaitForBits(Timers, Base + HECI_ME_CSR, HECI_CSR_READY, HECI_CSR_READY, Start,
                             RESET_TIMEOUT_US);
    }
    if (!EFI_ERROR(Status)) {
        Status = WaitForBits(Timers, Base + HECI_HOST_CSR, HECI_CSR_READY, HECI_CSR_READY, Start,
                             RESET_TIMEOUT_US);
    }
    if (EFI_ERROR(Status)) {
        return Status;
    }
    /* Leaving reset and declaring the host ready happen in a single write, which also raises an
       interrupt to tell the engine. */
    UpdateHostCsr(Base, HECI_CSR_READY | HECI_CSR_INTERRUPT_GENERATE, HECI_CSR_RESET);
    return EFI_SUCCESS;
}

/* Waits until the engine is ready, resetting the interface whenever the engine asks for it. */
static EFI_STATUS WaitForEngineReady(const HECI_TIMERS *Timers, UINTN Base) {
    /* The two seconds limit the polling, not a reset, which has its own longer limit. After a
       reset the loop reads the register again, and a ready engine is accepted even if the two
       seconds have passed. */
    UINT32 Start = HpetNow(Timers);
    for (;;) {
        UINT32 Me = MmioRead32(Base + HECI_ME_CSR);
        if ((Me & (HECI_CSR_READY | HECI_CSR_RESET)) == HECI_CSR_READY) {
            return EFI_SUCCESS;
        }
        if (Expired(Timers, Start, READY_TIMEOUT_US)) {
            return EFI_TIMEOUT;
        }
        if ((Me & HECI_CSR_RESET) != 0) {
            EFI_STATUS Status = ResetInterface(Timers, Base);
            if (EFI_ERROR(Status)) {
                return Status;
            }
        } else {
            Stall(Timers, POLL_INTERVAL_US);
        }
    }
}

/* EFI_NOT_READY when either side dropped out (the caller resets), EFI_TIMEOUT when it stays full.
 */
static EFI_STATUS WaitForHostRoom(const HECI_TIMERS *Timers, UINTN Base, UINT32 Slots) {
    UINT32 Start = HpetNow(Timers);
    for (;;) {
        UINT32 Host = MmioRead32(Base + HECI_HOST_CSR);
        UINT32 Me = MmioRead32(Base + HECI_ME_CSR);
        if ((Host & HECI_CSR_READY) == 0 || (Me & HECI_CSR_READY) == 0 ||
            (Me & HECI_CSR_RESET) != 0) {
            return EFI_NOT_READY;
        }
        UINT32 Depth = BufferDepth(Host);
        UINT32 Filled = FilledSlots(Host);
        /* A fill count above the depth cannot be a valid state. Testing it first also keeps the
           subtraction from wrapping to a huge amount of free room. */
        if (Filled <= Depth && Depth - Filled >= Slots) {
            return EFI_SUCCESS;
        }
        if (Expired(Timers, Start, FRAGMENT_TIMEOUT_US)) {
            return EFI_TIMEOUT;
        }
        Stall(Timers, POLL_INTERVAL_US);
    }
}

/* Waits until the engine's buffer holds at least Slots words. Like WaitForHostRoom it returns
   EFI_NOT_READY for a dropped side and EFI_TIMEOUT after half a second. Slots of 0 succeeds at
   once if the engine is ready. */
static EFI_STATUS WaitForEngineData(const HECI_TIMERS *Timers, UINTN Base, UINT32 Slots) {
    UINT32 Start = HpetNow(Timers);
    for (;;) {
        UINT32 Me = MmioRead32(Base + HECI_ME_CSR);
        if ((Me & HECI_CSR_READY) == 0 || (Me & HECI_CSR_RESET) != 0) {
            return EFI_NOT_READY;
        }
        if (FilledSlots(Me) >= Slots) {
            return EFI_SUCCESS;
        }
        if (Expired(Timers, Start, FRAGMENT_TIMEOUT_US)) {
            return EFI_TIMEOUT;
        }
        Stall(Timers, POLL_INTERVAL_US);
    }
}

/* Little-endian word from up to four message bytes; the rest of the last word is 0. */
static UINT32 LoadWord(const UINT8 *Bytes, UINT32 Count) {
    UINT32 Word = 0;
    for (UINT32 Index = 0; Index < Count && Index < 4; Index++) {
        Word |= (UINT32)Bytes[Index] << (8 * Index);
    }
    return Word;
}

/* Counterpart of LoadWord. Count may exceed 4 and is then capped; a smaller Count leaves the bytes
   behind the end of the message untouched. */
static VOID StoreWord(UINT8 *Bytes, UINT32 Word, UINT32 Count) {
    for (UINT32 Index = 0; Index < Count && Index < 4; Index++) {
        Bytes[Index] = (UINT8)(Word >> (8 * Index));
    }
}

/* One attempt at the whole message, fragment by fragment. */
static EFI_STATUS SendFragments(const HECI_TIMERS *Timers, UINTN Base, const UINT8 *Message,
                                UINT32 Length, UINT32 Addresses) {
    UINT32 Depth = BufferDepth(MmioRead32(Base + HECI_HOST_CSR));
    /* A fragment needs one slot for its header and at least one for data. */
    if (Depth < 2) {
        return EFI_DEVICE_ERROR;
    }
    /* One slot is kept for the header. A depth of 32 gives 124 bytes, so a 300-byte message goes
       out as 124, 124 and 52; a depth of 128 gives exactly the 508-byte limit. */
    UINT32 MaxFragment = (Depth - 1) * 4;
    if (MaxFragment > MAX_FRAGMENT_BYTES) {
        MaxFragment = MAX_FRAGMENT_BYTES;
    }

    UINT32 Offset = 0;
    /* The body runs once even for a Length of 0, which sends a lone header marked complete and
       never reads Message. */
    do {
        UINT32 Size = Length - Offset;
        if (Size > MaxFragment) {
            Size = MaxFragment;
        }
        UINT32 Header = Addresses | (Size << 16);
        if (Offset + Size == Length) {
            Header |= HECI_HEADER_COMPLETE;
        }
        UINT32 Words = (Size + 3) / 4;
        /* Room for the header and all data words is secured before the first write, so the
           fragment can be written without checking again. */
        EFI_STATUS Status = WaitForHostRoom(Timers, Base, Words + 1);
        if (EFI_ERROR(Status)) {
            return Status;
        }
        MmioWrite32(Base + HECI_HOST_WINDOW, Header);
        for (UINT32 Word = 0; Word < Words; Word++) {
            MmioWrite32(Base + HECI_HOST_WINDOW,
                        LoadWord(Message + Offset + 4 * Word, Size - 4 * Word));
        }
        /* The interrupt is raised only after the whole fragment is in the buffer, telling the
           engine that there is something to fetch. */
        UpdateHostCsr(Base, HECI_CSR_INTERRUPT_GENERATE, 0);
        Offset += Size;
    } while (Offset < Length);
    return EFI_SUCCESS;
}

/* Reads fragments up to the one marked complete. *Started tells whether anything was consumed. */
static EFI_STATUS ReadFragments(const HECI_TIMERS *Timers, UINTN Base, UINT8 *Buffer,
                                UINT32 Capacity, UINT32 *Total, BOOLEAN *Started) {
    *Total = 0;
    for (;;) {
        EFI_STATUS Status = WaitForEngineData(Timers, Base, 1);
        if (EFI_ERROR(Status)) {
            return Status;
        }
        UINT32 Header = MmioRead32(Base + HECI_ME_WINDOW);
        *Started = TRUE;
        UINT32 Size = HECI_HEADER_LENGTH(Header);
        /* Header and data together must fit in the engine's buffer. A larger length could never be
           queued completely, so it is rejected at once instead of running into the timeout below. */
        if (Size + 4 > BufferDepth(MmioRead32(Base + HECI_ME_CSR)) * 4) {
            return EFI_DEVICE_ERROR;
        }
        /* *Total never exceeds Capacity because of this very test, so the subtraction cannot wrap. */
        if (Size > Capacity - *Total) {
            return EFI_BUFFER_TOO_SMALL;
        }
        UINT32 Words = (Size + 3) / 4;
        Status = WaitForEngineData(Timers, Base, Words);
        if (EFI_ERROR(Status)) {
            return Status;
        }
        /* Whole words are taken from the window but only Size bytes are stored: with a Size of 6
           the second word contributes two bytes. Buffer can therefore be filled to its last byte. */
        for (UINT32 Word = 0; Word < Words; Word++) {
            StoreWord(Buffer + *Total + 4 * Word, MmioRead32(Base + HECI_ME_WINDOW),
                      Size - 4 * Word);
        }
        *Total += Size;
        UpdateHostCsr(Base, HECI_CSR_INTERRUPT_GENERATE, 0);
        /* An empty fragment ends the message even without the complete bit. */
        if ((Header & HECI_HEADER_COMPLETE) != 0 || Size == 0) {
            return EFI_SUCCESS;
        }
    }
}

/* Sends one message and returns once its last fragment is in the host buffer, without waiting for
   an answer. NULL is accepted as Message only with a Length of 0. Only EFI_NOT_READY leads to a
   reset and another attempt; a timeout goes straight back to the caller. */
static EFI_STATUS EFIAPI HeciSendMsg(IN CONST UINT32 *Message, IN UINT32 Length,
                                     IN UINT8 HostAddress, IN UINT8 MeAddress) {
    HECI_TIMERS Timers;
    EFI_STATUS Status;

    if (Message == NULL && Length != 0) {
        return EFI_INVALID_PARAMETER;
    }
    if (InSecurityOverride()) {
        return EFI_UNSUPPORTED;
    }
    UINTN Base = HeciBase();
    if (Base == 0) {
        return EFI_DEVICE_ERROR;
    }
    StartTimers(&Timers);
    Status = WaitForEngineReady(&Timers, Base);
    if (EFI_ERROR(Status)) {
        return Status;
    }
    /*
     * A reset empties the engine's buffer and drops the fragments it already took, so after one
     * the message is sent again from its first fragment.
     */
    UINT32 Addresses = (UINT32)MeAddress | ((UINT32)HostAddress << 8);
    for (UINT32 Retry = 0;; Retry++) {
        Status = SendFragments(&Timers, Base, (const UINT8 *)Message, Length, Addresses);
        if (Status != EFI_NOT_READY) {
            return Status;
        }
        if (Retry == SEND_RETRIES) {
            return EFI_DEVICE_ERROR;
        }
        Status = ResetInterface(&Timers, Base);
        if (EFI_ERROR(Status)) {
            return Status;
        }
    }
}

static EFI_STATUS EFIAPI HeciReadMsg(IN UINT32 Blocking, OUT UINT32 *MessageBody,
                                     IN OUT UINT32 *Length) {
    HECI_TIMERS Timers;
    EFI_STATUS Status;

    if (Length == NULL) {
        return EFI_INVALID_PARAMETER;
    }
    /* *Length carries the capacity in bytes in and the message size out. It is cleared early so
       that each later failure reports 0, including a buffer that is too small; the size needed is
       not reported. */
    UINT32 Capacity = *Length;
    *Length = 0;
    if (MessageBody == NULL && Capacity != 0) {
        return EFI_INVALID_PARAMETER;
    }
    if (InSecurityOverride()) {
        return EFI_UNSUPPORTED;
    }
    UINTN Base = HeciBase();
    if (Base == 0) {
        return EFI_DEVICE_ERROR;
    }
    StartTimers(&Timers);
    Status = WaitForEngineReady(&Timers, Base);
    if (EFI_ERROR(Status)) {
        return Status;
    }
    /* Only a non-blocking read returns EFI_NOT_READY, meaning nothing is queued. A blocking read
       goes on and waits up to half a second for the first header. */
    if (!Blocking && FilledSlots(MmioRead32(Base + HECI_ME_CSR)) == 0) {
        return EFI_NOT_READY;
    }

    UINT32 Total = 0;
    BOOLEAN Started = FALSE;
    Status = ReadFragments(&Timers, Base, (UINT8 *)MessageBody, Capacity, &Total, &Started);
    if (EFI_ERROR(Status)) {
        /*
         * The rest of a message stays queued after a failed fragment and would be taken for the
         * next header; resetting drops it so the next read starts at a message boundary.
         */
        if (Started || Status == EFI_NOT_READY) {
            (VOID) ResetInterface(&Timers, Base);
        }
        /* A dropped interface is reported as a device error, which keeps it distinct from the
           empty queue of a non-blocking read. */
        return Status == EFI_NOT_READY ? EFI_DEVICE_ERROR : Status;
    }
    *Length = Total;
    return EFI_SUCCESS;
}

/* Message serves both directions: the reply overwrites the request. Length is the size of the
   request, while *ReplyLength gives the capacity for the reply and must not exceed the real
   buffer. It reads 0 after a failed send. */
static EFI_STATUS EFIAPI HeciSendWithAck(IN OUT UINT32 *Message, IN UINT32 Length,
                                         IN OUT UINT32 *ReplyLength, IN UINT8 HostAddress,
                                         IN UINT8 MeAddress) {
    if (ReplyLength == NULL) {
        return EFI_INVALID_PARAMETER;
    }
    UINT32 Capacity = *ReplyLength;
    *ReplyLength = 0;
    EFI_STATUS Status = HeciSendMsg(Message, Length, HostAddress, MeAddress);
    if (EFI_ERROR(Status)) {
        return Status;
    }
    *ReplyLength = Capacity;
    return HeciReadMsg(TRUE, Message, ReplyLength);
}

/* Checks presence, error code, mode and base before changing any register, so a refused call
   leaves the device as it was. */
static EFI_STATUS EFIAPI HeciInitialize(OUT UINT32 *RegisterBase) {
    if (RegisterBase == NULL) {
        return EFI_INVALID_PARAMETER;
    }
    if (MmioRead16(HECI_DEVICE_ID) == 0xFFFF) {
        return EFI_DEVICE_ERROR;
    }
    UINT32 FirmwareStatus = MmioRead32(HECI_FW_STATUS);
    if (FW_STATUS_ERROR_CODE(FirmwareStatus) != 0) {
        return EFI_DEVICE_ERROR;
    }
    if (MeModeFromStatus(FirmwareStatus) == HECI_ME_MODE_SECURITY_OVERRIDE) {
        return EFI_UNSUPPORTED;
    }
    UINTN Base = HeciBase();
    if (Base == 0) {
        return EFI_DEVICE_ERROR;
    }
    *RegisterBase = (UINT32)Base;
    /* Memory decode has to be enabled before the first access through Base further down. Bus
       mastering is switched on in the same write. */
    MmioWrite8(HECI_COMMAND, (UINT8)(MmioRead8(HECI_COMMAND) | PCI_COMMAND_MEMORY_SPACE |
                                     PCI_COMMAND_BUS_MASTER));
    MmioWrite8(HECI_MISC_CONFIG, (UINT8)(MmioRead8(HECI_MISC_CONFIG) & ~0x03u));
    /* A host side that is already ready is left alone, so a repeated call does not disturb a
       working interface. */
    if ((MmioRead32(Base + HECI_HOST_CSR) & HECI_CSR_READY) == 0) {
        UpdateHostCsr(Base, HECI_CSR_READY | HECI_CSR_INTERRUPT_GENERATE, HECI_CSR_RESET);
    }
    return EFI_SUCCESS;
}

/* Reports a state plus a separate flag for finished initialization. A firmware status of
   0x00000205 has state 5, no error and bit 9 set, giving ready with the flag; with a non-zero
   error code state 5 counts as not ready. */
static EFI_STATUS EFIAPI HeciGetMeStatus(OUT UINT32 *MeStatus) {
    if (MeStatus == NULL) {
        return EFI_INVALID_PARAMETER;
    }
    UINT32 FirmwareStatus = MmioRead32(HECI_FW_STATUS);
    UINT32 State = FW_STATUS_CURRENT_STATE(FirmwareStatus);
    if (State == ME_STATE_NORMAL && FW_STATUS_ERROR_CODE(FirmwareStatus) == 0) {
        *MeStatus = HECI_ME_STATUS_READY;
    } else if (State == ME_STATE_RECOVERY) {
        *MeStatus = HECI_ME_STATUS_IN_RECOVERY;
    } else {
        *MeStatus = HECI_ME_STATUS_NOT_READY;
    }
    if ((FirmwareStatus & FW_STATUS_INIT_COMPLETE) != 0) {
        *MeStatus |= HECI_ME_STATUS_INIT_COMPLETE;
    }
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI HeciGetMeMode(OUT UINT32 *MeMode) {
    if (MeMode == NULL) {
        return EFI_INVALID_PARAMETER;
    }
    *MeMode = MeModeFromStatus(MmioRead32(HECI_FW_STATUS));
    return EFI_SUCCESS;
}

/* The initializer is positional, so the functions must stand in the order of the members of
   HECI_PPI. */
static const HECI_PPI mHeciPpi = {HeciSendWithAck, HeciReadMsg,     HeciSendMsg,
                                  HeciInitialize,  HeciGetMeStatus, HeciGetMeMode};

/* The PEI foundation keeps a pointer to an installed descriptor, so the descriptor and all it
   refers to need static storage. */
static const EFI_PEI_PPI_DESCRIPTOR mHeciPpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, (EFI_GUID *)&mHeciPpiGuid,
    (VOID *)&mHeciPpi};

EFI_STATUS EFIAPI MeInterfacePeimEntry(IN EFI_PEI_FILE_HANDLE FileHandle,
                                       IN CONST EFI_PEI_SERVICES **PeiServices) {
    (VOID) FileHandle;
    /* Outside a resume from sleep, record the soft-off sleep type for the later phases. */
    UINT16 AcpiBase = (UINT16)(MmioRead16(LPC_ACPI_BASE) & ~3u);
    if (AcpiBase != 0 && (IoRead16((UINT16)(AcpiBase + ACPI_PM1_STATUS)) & PM1_STATUS_WAKE) == 0) {
        UINT16 Control = (UINT16)(AcpiBase + ACPI_PM1_CONTROL);
        /* This sets the sleep-type field, bits 10 to 12, and not the sleep-enable bit 13, so the
           machine does not change state here. */
        IoWrite32(Control, IoRead32(Control) | PM1_CONTROL_SLEEP_TYPE);
    }
    /* With this bit set no PPI is installed, though the sleep type above has been written by then. */
    if ((MmioRead32(HECI_FW_STATUS) & FW_STATUS_FPT_BAD) != 0) {
        return EFI_DEVICE_ERROR;
    }
    return (*PeiServices)->InstallPpi(PeiServices, &mHeciPpiDescriptor);
}
