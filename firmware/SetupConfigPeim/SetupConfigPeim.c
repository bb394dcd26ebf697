/*
 * Reads the firmware's "Setup" variable and the controller hub's identity and publishes the
 * controller-hub configuration record for the later phases: as a PPI and as a copy in a GUID HOB.
 */
#include "SetupConfigPeim.h"

#include "Guid/ConfigRecord.h"
#include "HwAccess.h"
#include "InitTables.h"
#include "Ppi/ReadOnlyVariable2.h"

/* Turns settings and hardware identity into one packed byte record. The entry point reads the
   variable into a zeroed buffer, FillRecord combines its bytes with fixed values and an
   initialization table chosen by the hub's device and revision IDs, and PublishRecordHob copies
   the result into a HOB. The record itself stays in pool memory and is installed as a PPI last,
   once it is complete. FillRecord writes only part of the record and relies on its caller to have
   cleared it. */
#define LPC_DEVICE_ID PCI_CFG_ADDRESS(0, 31, 0, 0x02)
#define LPC_REVISION_ID PCI_CFG_ADDRESS(0, 31, 0, 0x08)

/* "Setup" bytes read by this module. */
#define SETUP_MASK_ENABLE 3792
/* The 24 bytes between the previous offset and this one are the single switches that mMaskBits
   maps to bits. */
#define SETUP_NIBBLE_ENABLE 3817
#define SETUP_NIBBLES 3818
#define SETUP_3830 3830

#define CONFIG_RECORD_HOB_SIZE (sizeof(EFI_HOB_GUID_TYPE) + CONFIG_RECORD_SIZE)

static const EFI_GUID mReadOnlyVariable2PpiGuid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
static const EFI_GUID mSetupVariableGuid = SETUP_VARIABLE_GUID;
static const EFI_GUID mConfigRecordPpiGuid = CONFIG_RECORD_PPI_GUID;
static const EFI_GUID mConfigRecordHobGuid = CONFIG_RECORD_HOB_GUID;
static const CHAR16 mSetupName[] = {'S', 'e', 't', 'u', 'p', 0};

/* Bit of the mask at offset 17 set by each of the "Setup" bytes 3793 to 3816, in order. */
static const UINT8 mMaskBits[] = {0,  1,  2,  3,  7,  8,  9,  10, 11, 16, 17, 18,
                                  19, 20, 21, 22, 23, 24, 26, 27, 28, 29, 30, 31};

/* First-generation controller hubs (classes 0 to 3 by stepping). */
static const UINT16 mFirstGenerationIds[] = {0x8C41, 0x8C42, 0x8C44, 0x8C46, 0x8C49, 0x8C4A,
                                             0x8C4B, 0x8C4C, 0x8C4E, 0x8C4F, 0x8C50, 0x8C52,
                                             0x8C54, 0x8C56, 0x8C58, 0x8C5C};

/* Fits none of the class ranges that FillRecord tests, so such a hub gets a record without a
   table. */
#define HUB_CLASS_UNKNOWN 7

static VOID ZeroBytes(UINT8 *Buffer, UINTN Size) {
    for (UINTN Index = 0; Index < Size; Index++) {
        Buffer[Index] = 0;
    }
}

static VOID CopyBytes(UINT8 *Destination, const UINT8 *Source, UINTN Size) {
    for (UINTN Index = 0; Index < Size; Index++) {
        Destination[Index] = Source[Index];
    }
}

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

/* Assembles the value from single bytes, so the source may lie at an odd address. */
static UINT16 GetU16(const UINT8 *Bytes) {
    return (UINT16)(Bytes[0] | (Bytes[1] << 8));
}

/* Many record fields start at odd offsets, such as 13 and 31. Storing byte by byte, low byte
   first, needs no alignment. */
static VOID PutU16(UINT8 *Record, UINTN Offset, UINT16 Value) {
    Record[Offset] = (UINT8)Value;
    Record[Offset + 1] = (UINT8)(Value >> 8);
}

static VOID PutU32(UINT8 *Record, UINTN Offset, UINT32 Value) {
    for (UINTN Index = 0; Index < 4; Index++) {
        Record[Offset + Index] = (UINT8)(Value >> (8 * Index));
    }
}

/* Combines the device ID and stepping into a class. For the listed first-generation IDs revisions
   0 to 2 give class 0, and 3, 4 and 5 give 1, 2 and 3. For IDs 0x9C41 to 0x9C47 revisions 2, 3 and
   4 give 4, 5 and 6. Everything else is unknown. */
static UINTN ClassifyControllerHub(VOID) {
    UINT16 DeviceId = MmioRead16(LPC_DEVICE_ID);
    UINT8 Revision = MmioRead8(LPC_REVISION_ID);

    for (UINTN Index = 0; Index < sizeof(mFirstGenerationIds) / sizeof(mFirstGenerationIds[0]);
         Index++) {
        if (DeviceId == mFirstGenerationIds[Index]) {
            return Revision <= 2 ? 0 : Revision <= 5 ? (UINTN)(Revision - 2) : HUB_CLASS_UNKNOWN;
        }
    }
    if (DeviceId >= 0x9C41 && DeviceId <= 0x9C47 && Revision >= 2 && Revision <= 4) {
        return (UINTN)(Revision + 2);
    }
    return HUB_CLASS_UNKNOWN;
}

/* Record must be zeroed and CONFIG_RECORD_SIZE bytes long: fields that are skipped here keep their
   0. Setup must reach at least to offset 3830. */
static VOID FillRecord(UINT8 *Record, const UINT8 *Setup) {
    static const UINT32 Thresholds[4] = {0x1D1F2125, 0x16181A1C, 0x0F111314, 0x080A0C0D};

    /* Stored low byte first, so this puts 1, 1, 0, 1 into bytes 0 to 3. */
    PutU32(Record, 0, 0x01000101);
    PutU32(Record, 4, 0x01010101);
    Record[CONFIG_RECORD_MASK_ENABLE] = Setup[SETUP_MASK_ENABLE];
    Record[CONFIG_RECORD_NIBBLE_ENABLE] = Setup[SETUP_NIBBLE_ENABLE];
    Record[11] = 1;
    Record[12] = 1;
    PutU16(Record, 13, 0x0101);
    Record[15] = 1;
    Record[CONFIG_RECORD_SETUP_3830] = Setup[SETUP_3830];
    /* With the enable byte at 0 neither the mask nor its constant is written, whatever the single
       switches say. */
    if (Setup[SETUP_MASK_ENABLE] != 0) {
        UINT32 Mask = 0;
        for (UINTN Index = 0; Index < sizeof(mMaskBits); Index++) {
            if (Setup[SETUP_MASK_ENABLE + 1 + Index] != 0) {
                /* Any non-zero switch sets its bit. Byte 3797 is Index 4 and sets bit 7, adding
                   0x80. */
                Mask |= (UINT32)1 << mMaskBits[Index];
            }
        }
        PutU32(Record, CONFIG_RECORD_MASK, Mask);
        PutU32(Record, CONFIG_RECORD_MASK_CONSTANT, 0x6DFF0F8F);
    }
    if (Setup[SETUP_NIBBLE_ENABLE] != 0) {
        UINT32 Nibbles = 0;
        for (UINTN Index = 0; Index < 8; Index++) {
            /* The first byte lands in the lowest nibble. A 5 in byte 3819 adds 0x50, and a value
               above 15 loses its upper bits, so 0x1A counts as 0xA. */
            Nibbles |= (UINT32)(Setup[SETUP_NIBBLES + Index] & 0x0F) << (4 * Index);
        }
        PutU32(Record, CONFIG_RECORD_NIBBLES, Nibbles);
    }
    PutU16(Record, 31, 1);
    PutU32(Record, 33, 0x00001010);
    PutU32(Record, 37, 0x04010000);
    PutU16(Record, 41, 0x0804);
    PutU32(Record, 43, 0x23232425);
    PutU32(Record, 51, 0xFF012100);
    PutU32(Record, 55, 0x00080838);
    PutU32(Record, 59, 0x80000000);
    for (UINTN Index = 0; Index < 4; Index++) {
        PutU32(Record, 63 + 4 * Index, Thresholds[Index]);
    }
    PutU32(Record, 79, 0x01000101);
    PutU32(Record, 83, 0x72000101);
    PutU16(Record, 87, 0x2D73);
    PutU32(Record, 89, 0x00081000);
    PutU32(Record, 93, 0x00200000);
    PutU16(Record, 97, 0x0100);

    /* Class 0 takes one table and classes 1 to 3 the other. Classes 4 to 6 and unknown hubs leave
       the version, length and table fields at 0. */
    UINTN Class = ClassifyControllerHub();
    const UINT8 *Table = NULL;
    UINT16 Length = 0;
    if (Class == 0) {
        Table = mInitTable0223;
        Length = (UINT16)sizeof(mInitTable0223);
    } else if (Class <= 3) {
        Table = mInitTable0329;
        Length = (UINT16)sizeof(mInitTable0329);
    }
    if (Table != NULL) {
        /* The version is read from bytes 2 and 3 of the table itself. The table is copied in full,
           so it must fit between CONFIG_RECORD_TABLE and the end of the record. */
        PutU16(Record, CONFIG_RECORD_TABLE_VERSION, GetU16(Table + 2));
        PutU16(Record, CONFIG_RECORD_TABLE_LENGTH, Length);
        CopyBytes(Record + CONFIG_RECORD_TABLE, Table, Length);
    }
}

/*
 * Finds the GUID HOB that already holds a copy of the record. The list comes from the PEI
 * foundation and other modules, so it is walked defensively: headers are read as bytes, a HOB
 * shorter than a header ends the walk (it could never advance), and when the list starts with the
 * hand-off HOB the walk never passes the end it records. A HOB of the right GUID too short to
 * hold the record is not used.
 */
static UINT8 *FindRecordHob(UINT8 *HobList) {
    UINT8 *Hob = HobList;
    /* 0 stands for no known end; the walk then relies on the end marker and the length checks
       alone. */
    UINTN Limit = 0;

    if (GetU16(Hob) == EFI_HOB_TYPE_HANDOFF &&
        GetU16(Hob + 2) >= sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) {
        EFI_PHYSICAL_ADDRESS End = 0;
        CopyBytes((UINT8 *)&End, Hob + OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList),
                  sizeof(End));
        /* The end marker's own header starts at End, so the limit lies one header beyond it and
           the marker can still be read. */
        Limit = (UINTN)End + sizeof(EFI_HOB_GENERIC_HEADER);
    }
    for (;;) {
        if (Limit != 0 && (UINTN)Hob + sizeof(EFI_HOB_GENERIC_HEADER) > Limit) {
            return NULL;
        }
        UINT16 Type = GetU16(Hob);
        UINT16 Length = GetU16(Hob + 2);
        if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < sizeof(EFI_HOB_GENERIC_HEADER)) {
            return NULL;
        }
        /* The whole HOB must lie within the limit before its GUID is compared or its length is
           used to step on. */
        if (Limit != 0 && (UINTN)Hob + Length > Limit) {
            return NULL;
        }
        if (Type == EFI_HOB_TYPE_GUID_EXTENSION && Length >= CONFIG_RECORD_HOB_SIZE &&
            SameGuid((const EFI_GUID *)(Hob + sizeof(EFI_HOB_GENERIC_HEADER)),
                     &mConfigRecordHobGuid)) {
            return Hob;
        }
        Hob += Length;
    }
}

/* Reuses a matching HOB by overwriting its record, which avoids adding a second one. If a new HOB
   is needed and cannot be created, it returns silently and the record is still published as a PPI. */
static VOID PublishRecordHob(CONST EFI_PEI_SERVICES **PeiServices, const UINT8 *Record) {
    VOID *HobList = NULL;
    UINT8 *Hob = NULL;

    if (!EFI_ERROR((*PeiServices)->GetHobList(PeiServices, &HobList)) && HobList != NULL) {
        Hob = FindRecordHob((UINT8 *)HobList);
    }
    if (Hob == NULL) {
        VOID *NewHob = NULL;
        if (EFI_ERROR((*PeiServices)
                          ->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                      (UINT16)CONFIG_RECORD_HOB_SIZE, &NewHob)) ||
            NewHob == NULL) {
            return;
        }
        Hob = (UINT8 *)NewHob;
        /* CreateHob sets up the generic header with type and length; the GUID behind it is the
           caller's task. */
        CopyBytes(Hob + sizeof(EFI_HOB_GENERIC_HEADER), (const UINT8 *)&mConfigRecordHobGuid,
                  sizeof(EFI_GUID));
        ZeroBytes(Hob + sizeof(EFI_HOB_GUID_TYPE), CONFIG_RECORD_SIZE);
    }
    CopyBytes(Hob + sizeof(EFI_HOB_GUID_TYPE), Record, CONFIG_RECORD_SIZE);
}

EFI_STATUS EFIAPI SetupConfigPeimEntry(IN EFI_PEI_FILE_HANDLE FileHandle,
                                       IN CONST EFI_PEI_SERVICES **PeiServices) {
    EFI_PEI_READ_ONLY_VARIABLE2_PPI *Variables = NULL;
    UINT8 Setup[SETUP_VARIABLE_BUFFER_SIZE];
    UINTN SetupSize = sizeof(Setup);
    EFI_STATUS Status;

    (VOID) FileHandle;
    Status = (*PeiServices)
                 ->LocatePpi(PeiServices, &mReadOnlyVariable2PpiGuid, 0, NULL, (VOID **)&Variables);
    if (EFI_ERROR(Status)) {
        return Status;
    }
    /* A variable shorter than the buffer leaves the bytes it lacks at 0. */
    ZeroBytes(Setup, sizeof(Setup));
    Status =
        Variables->GetVariable(Variables, mSetupName, &mSetupVariableGuid, NULL, &SetupSize, Setup);
    /* Any failure to read the variable, including one larger than the buffer, ends the module
       before anything is published. */
    if (EFI_ERROR(Status)) {
        return Status;
    }

    VOID *Descriptor = NULL;
    VOID *Record = NULL;
    /* The descriptor and record outlive this function once installed, so they come from the pool
       and not from the stack. If either allocation fails, the module returns success with neither
       HOB nor PPI published. */
    if (EFI_ERROR((*PeiServices)
                      ->AllocatePool(PeiServices, sizeof(EFI_PEI_PPI_DESCRIPTOR), &Descriptor)) ||
        Descriptor == NULL ||
        EFI_ERROR((*PeiServices)->AllocatePool(PeiServices, CONFIG_RECORD_SIZE, &Record)) ||
        Record == NULL) {
        return EFI_SUCCESS;
    }
    ZeroBytes((UINT8 *)Descriptor, sizeof(EFI_PEI_PPI_DESCRIPTOR));
    ZeroBytes((UINT8 *)Record, CONFIG_RECORD_SIZE);

    FillRecord((UINT8 *)Record, Setup);
    PublishRecordHob(PeiServices, (const UINT8 *)Record);

    EFI_PEI_PPI_DESCRIPTOR *Ppi = (EFI_PEI_PPI_DESCRIPTOR *)Descriptor;
    Ppi->Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
    Ppi->Guid = (EFI_GUID *)&mConfigRecordPpiGuid;
    /* The PPI points at the pool record while the HOB has its own copy, so a later change through
       one does not show in the other. */
    Ppi->Ppi = Record;
    return (*PeiServices)->InstallPpi(PeiServices, Ppi);
}
