/*
 * Minimal definitions of the UEFI Platform Initialization PEI environment: base types, status
 * codes, GUIDs, the PEI services table, PPI and notification descriptors, hand-off blocks and
 * status-code types. Only what the platform modules use is declared; layouts follow IA-32, the
 * only target the modules ship for. The same header compiles for the host (x86-64) test build,
 * where EFIAPI is the native convention and pointers are 8 bytes wide.
 */
#ifndef FIRMWARE_INCLUDE_PI_PEI_H_
#define FIRMWARE_INCLUDE_PI_PEI_H_

#ifdef __cplusplus
extern "C" {
#endif

/* cdecl on IA-32; on the host build the native convention is used. */
#if defined(__i386__)
#define EFIAPI __attribute__((cdecl))
#else
#define EFIAPI
#endif

#define IN
#define OUT
#define OPTIONAL
#define CONST const
#define STATIC static
#define VOID void

/* The compiler's predefined types give exact widths without any standard header, which a
   freestanding firmware build may lack. */
typedef __UINT8_TYPE__ UINT8;
typedef __UINT16_TYPE__ UINT16;
typedef __UINT32_TYPE__ UINT32;
typedef __UINT64_TYPE__ UINT64;
typedef __INT8_TYPE__ INT8;
typedef __INT16_TYPE__ INT16;
typedef __INT32_TYPE__ INT32;
typedef __INT64_TYPE__ INT64;
/* UINTN follows the pointer width, 4 bytes on IA-32 and 8 on the host, so a structure holding one
   changes size between the builds. */
typedef __UINTPTR_TYPE__ UINTN;
typedef __INTPTR_TYPE__ INTN;
/* A plain byte, not a C bool: assigning 0x100 stores 0, so a flag test on a wider value needs an
   explicit comparison first. */
typedef UINT8 BOOLEAN;
typedef char CHAR8;
typedef UINT16 CHAR16;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)
#ifndef NULL
#ifdef __cplusplus
/* C++ does not convert a VOID pointer to other pointer types implicitly, so the C form would not
   compile there. */
#define NULL nullptr
#else
#define NULL ((VOID *)0)
#endif
#endif

#define OFFSET_OF(Type, Field) __builtin_offsetof(Type, Field)

#ifdef __cplusplus
#define PI_STATIC_ASSERT(Expr, Message) static_assert(Expr, Message)
#else
#define PI_STATIC_ASSERT(Expr, Message) _Static_assert(Expr, Message)
#endif

/* Status codes: the high bit of UINTN marks an error. */
typedef UINTN EFI_STATUS;
/* The shift count comes from the width of UINTN: bit 31 on IA-32, bit 63 on the host. */
#define PI_MAX_BIT ((UINTN)1 << (sizeof(UINTN) * 8 - 1))
/* Code 7 becomes 0x80000007 on IA-32 but 0x8000000000000007 on the host, so code shared by both
   has to compare with the names, not with literals. */
#define PI_ENCODE_ERROR(Code) ((EFI_STATUS)(PI_MAX_BIT | (Code)))
/* Read as signed, a value with its top bit set is negative. Zero and positive warning codes
   therefore do not count as errors. */
#define EFI_ERROR(Status) (((INTN)(EFI_STATUS)(Status)) < 0)

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_INVALID_PARAMETER PI_ENCODE_ERROR(2)
#define EFI_UNSUPPORTED PI_ENCODE_ERROR(3)
#define EFI_BUFFER_TOO_SMALL PI_ENCODE_ERROR(5)
#define EFI_NOT_READY PI_ENCODE_ERROR(6)
#define EFI_DEVICE_ERROR PI_ENCODE_ERROR(7)
#define EFI_OUT_OF_RESOURCES PI_ENCODE_ERROR(9)
#define EFI_NOT_FOUND PI_ENCODE_ERROR(14)
#define EFI_TIMEOUT PI_ENCODE_ERROR(18)

/* Stays 64 bits wide on IA-32 too, so turning it into a pointer there takes a cast through UINTN
   that drops the upper half. */
typedef UINT64 EFI_PHYSICAL_ADDRESS;

typedef struct {
    UINT32 Data1;
    UINT16 Data2;
    UINT16 Data3;
    UINT8 Data4[8];
} EFI_GUID;

typedef struct {
    UINT64 Signature;
    UINT32 Revision;
    UINT32 HeaderSize;
    UINT32 CRC32;
    UINT32 Reserved;
} EFI_TABLE_HEADER;

typedef VOID *EFI_PEI_FILE_HANDLE;

/* PPI descriptor flags. */
#define EFI_PEI_PPI_DESCRIPTOR_PIC 0x00000001u
#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010u
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK 0x00000020u
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH 0x00000040u
/* Descriptor lists carry no count. The last entry has to set this flag, or the walk runs on into
   whatever memory follows. */
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000u

/* The PEI core keeps pointers to installed descriptors, so a descriptor and its GUID and interface
   must outlive the installing call; a stack variable will not do. */
typedef struct {
    UINTN Flags;
    EFI_GUID *Guid;
    VOID *Ppi;
} EFI_PEI_PPI_DESCRIPTOR;

/* Declared ahead of their bodies because the function types below take pointers to both
   structures, which in turn hold those function types. */
typedef struct _EFI_PEI_SERVICES EFI_PEI_SERVICES;
typedef struct _EFI_PEI_NOTIFY_DESCRIPTOR EFI_PEI_NOTIFY_DESCRIPTOR;

typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(IN EFI_PEI_FILE_HANDLE FileHandle,
                                                  IN CONST EFI_PEI_SERVICES **PeiServices);

/* PeiServices has no CONST here, while the services expect it with CONST, so a callback needs a
   cast to pass it on. */
typedef EFI_STATUS(EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT)(
    IN EFI_PEI_SERVICES **PeiServices, IN EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
    IN VOID *Ppi);

struct _EFI_PEI_NOTIFY_DESCRIPTOR {
    UINTN Flags;
    EFI_GUID *Guid;
    EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                                IN CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                               IN CONST EFI_GUID *Guid, IN UINTN Instance,
                                               OUT EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor OPTIONAL,
                                               OUT VOID **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_NOTIFY_PPI)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                               IN CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                                 OUT VOID **HobList);
/* Length counts the whole block including its header, and being 16 bits wide it limits one block
   to less than 64 KiB. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                               IN UINT16 Type, IN UINT16 Length, OUT VOID **Hob);
/* The table offers no service to free pool memory, so repeated allocations add up during PEI. */
typedef EFI_STATUS(EFIAPI *EFI_PEI_ALLOCATE_POOL)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                                  IN UINTN Size, OUT VOID **Buffer);

/*
 * The PEI services table. Services the modules never call are kept as untyped slots so that the
 * ones they do call sit at their architectural positions.
 */
struct _EFI_PEI_SERVICES {
    /* With this 24-byte header and 4-byte IA-32 slots, a service sits at 24 + 4 * index:
       AllocatePool has index 13 and so offset 76. Removing or reordering a slot would make later
       calls jump through the wrong pointer. */
    EFI_TABLE_HEADER Hdr;
    EFI_PEI_INSTALL_PPI InstallPpi;
    VOID *ReInstallPpi;
    EFI_PEI_LOCATE_PPI LocatePpi;
    EFI_PEI_NOTIFY_PPI NotifyPpi;
    VOID *GetBootMode;
    VOID *SetBootMode;
    EFI_PEI_GET_HOB_LIST GetHobList;
    EFI_PEI_CREATE_HOB CreateHob;
    VOID *FfsFindNextVolume;
    VOID *FfsFindNextFile;
    VOID *FfsFindSectionData;
    VOID *InstallPeiMemory;
    VOID *AllocatePages;
    EFI_PEI_ALLOCATE_POOL AllocatePool;
    VOID *CopyMem;
    VOID *SetMem;
    VOID *ReportStatusCode;
    VOID *ResetSystem;
    VOID *CpuIo;
    VOID *PciCfg;
    VOID *FfsFindFileByName;
    VOID *FfsGetFileInfo;
    VOID *FfsGetVolumeInfo;
    VOID *RegisterForShadow;
    VOID *FindSectionData3;
    VOID *FfsGetFileInfo2;
    VOID *ResetSystem2;
    VOID *FreePages;
};

/* Hand-off blocks. */
#define EFI_HOB_TYPE_HANDOFF 0x0001
#define EFI_HOB_TYPE_MEMORY_ALLOCATION 0x0002
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003
/* The type shared by all GUID-named blocks, so a search has to compare the GUID as well. */
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004
#define EFI_HOB_TYPE_FV 0x0005
#define EFI_HOB_TYPE_CPU 0x0006
#define EFI_HOB_TYPE_MEMORY_POOL 0x0007
#define EFI_HOB_TYPE_UNUSED 0xFFFE
/* Ends the list; a walk has to test for it before stepping on. */
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFF

typedef struct {
    UINT16 HobType;
    /* Size of header and payload together. Adding it to the block's address gives the next block,
       so a zero here would keep a walk on the same spot forever. */
    UINT16 HobLength;
    UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

typedef struct {
    EFI_HOB_GENERIC_HEADER Header;
    UINT32 Version;
    UINT32 BootMode;
    EFI_PHYSICAL_ADDRESS EfiMemoryTop;
    EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
    EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
    EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
    /* Offset 48 comes from 8 header bytes, two 4-byte fields and four 8-byte addresses before it. */
    EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;

/* The payload starts 24 bytes in. Name is valid only when HobType is EFI_HOB_TYPE_GUID_EXTENSION,
   so the type has to be checked first. */
typedef struct {
    EFI_HOB_GENERIC_HEADER Header;
    EFI_GUID Name;
} EFI_HOB_GUID_TYPE;

/* Status codes reported through the status-code router. */
typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

/* The upper bits of a type carry severity, so mask before comparing: 0x80000002 & 0xFF gives 2,
   EFI_ERROR_CODE. */
#define EFI_STATUS_CODE_TYPE_MASK 0x000000FFu
#define EFI_PROGRESS_CODE 0x00000001u
#define EFI_ERROR_CODE 0x00000002u
#define EFI_DEBUG_CODE 0x00000003u

typedef struct {
    /* Distance from the start of this structure to the data that follows it; Size counts that data
       without the header. */
    UINT16 HeaderSize;
    UINT16 Size;
    EFI_GUID Type;
} EFI_STATUS_CODE_DATA;

/* Layouts that do not depend on the pointer width. */
PI_STATIC_ASSERT(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
PI_STATIC_ASSERT(sizeof(EFI_TABLE_HEADER) == 24, "table header is 24 bytes");
PI_STATIC_ASSERT(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "HOB header is 8 bytes");
PI_STATIC_ASSERT(sizeof(EFI_HOB_GUID_TYPE) == 24, "GUID HOB header is 24 bytes");
PI_STATIC_ASSERT(OFFSET_OF(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48,
                 "handoff HOB layout");
PI_STATIC_ASSERT(sizeof(EFI_STATUS_CODE_DATA) == 20, "status-code data header");

/* IA-32 layouts, checked by the firmware build. */
#if defined(__i386__)
PI_STATIC_ASSERT(sizeof(UINTN) == 4, "IA-32 UINTN");
PI_STATIC_ASSERT(EFI_DEVICE_ERROR == 0x80000007u, "IA-32 status encoding");
/* Code 18 is 0x12 in hexadecimal, hence the low byte here. */
PI_STATIC_ASSERT(EFI_TIMEOUT == 0x80000012u, "IA-32 status encoding");
PI_STATIC_ASSERT(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12, "PPI descriptor is 12 bytes");
PI_STATIC_ASSERT(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12, "notify descriptor is 12 bytes");
PI_STATIC_ASSERT(OFFSET_OF(EFI_PEI_SERVICES, InstallPpi) == 24, "PEI services layout");
PI_STATIC_ASSERT(OFFSET_OF(EFI_PEI_SERVICES, LocatePpi) == 32, "PEI services layout");
PI_STATIC_ASSERT(OFFSET_OF(EFI_PEI_SERVICES, NotifyPpi) == 36, "PEI services layout");
PI_STATIC_ASSERT(OFFSET_OF(EFI_PEI_SERVICES, GetHobList) == 48, "PEI services layout");
PI_STATIC_ASSERT(OFFSET_OF(EFI_PEI_SERVICES, CreateHob) == 52, "PEI services layout");
PI_STATIC_ASSERT(OFFSET_OF(EFI_PEI_SERVICES, AllocatePool) == 76, "PEI services layout");
PI_STATIC_ASSERT(OFFSET_OF(EFI_PEI_SERVICES, PciCfg) == 100, "PEI services layout");
/* 24 header bytes plus 28 slots of 4 bytes give 136, which catches a slot added or lost after
   PciCfg too. */
PI_STATIC_ASSERT(sizeof(EFI_PEI_SERVICES) == 136, "PEI services layout");
#endif

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_INCLUDE_PI_PEI_H_ */
