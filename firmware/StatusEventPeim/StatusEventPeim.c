/*
 * Registers a status-code handler with the status-code router. Codes listed in the handler's
 * tables become system-firmware-progress events of the platform event interface and status-event
 * HOBs, as the platform configuration database allows.
 */
#include "StatusEventPeim.h"

#include "Guid/StatusEventHob.h"
#include "Ppi/Pcd.h"
#include "Ppi/PlatformEvent.h"
#include "Ppi/RscHandler.h"
#include "Ppi/StatusEvent.h"

/* System firmware progress sensor, sensor-specific event type. */
#define EVENT_SENSOR_TYPE 0x0F
#define EVENT_SENSOR_NUMBER 0x00
#define EVENT_TYPE_SENSOR_SPECIFIC 0x6F
#define EVENT_DATA_UNSPECIFIED 0xFF

static const EFI_GUID mRscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;
static const EFI_GUID mPcdPpiGuid = PCD_PPI_GUID;
static const EFI_GUID mPlatformEventPpiGuid = PLATFORM_EVENT_PPI_GUID;
static const EFI_GUID mStatusEventPpiGuid = STATUS_EVENT_PPI_GUID;
static const EFI_GUID mStatusEventHobGuid = STATUS_EVENT_HOB_GUID;

/* Declared ahead because the table below holds its address while the handler in turn reads the
   table. */
static EFI_STATUS EFIAPI StatusCodeHandler(IN CONST EFI_PEI_SERVICES **PeiServices,
                                           IN EFI_STATUS_CODE_TYPE Type,
                                           IN EFI_STATUS_CODE_VALUE Value, IN UINT32 Instance,
                                           IN CONST EFI_GUID *CallerId,
                                           IN CONST EFI_STATUS_CODE_DATA *Data);

/* The handler finds a row through Codes and takes the event from the same index of Events without
   comparing the code there, so a row must be added or moved in both tables. The flags 0x19 include
   both the platform-event bit 0x01 and the HOB bit 0x08. */
static const STATUS_EVENT_PPI mStatusEventPpi = {
    StatusCodeHandler,
    {
        {EFI_PROGRESS_CODE, 0x00051005, 0x19},
        {EFI_ERROR_CODE, 0x00051009, 0x19},
        {EFI_ERROR_CODE, 0x0005100A, 0x19},
        {EFI_PROGRESS_CODE, 0x020B0000, 0x19},
    },
    {
        {0x00051005, 0x02, 0x01},
        {0x00051009, 0x00, 0x01},
        {0x0005100A, 0x00, 0x02},
        {0x020B0000, 0x02, 0x0B},
    },
};

static const EFI_PEI_PPI_DESCRIPTOR mStatusEventPpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&mStatusEventPpiGuid, (VOID *)&mStatusEventPpi};

static EFI_STATUS EFIAPI RscHandlerInstalled(IN EFI_PEI_SERVICES **PeiServices,
                                             IN EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                             IN VOID *Ppi);

/* A callback notification runs as soon as the router's PPI is installed, so registration is not
   put off to a later dispatch pass. */
static const EFI_PEI_NOTIFY_DESCRIPTOR mRscHandlerNotify = {
    EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    (EFI_GUID *)&mRscHandlerPpiGuid, RscHandlerInstalled};

/* The event interface is looked up at each call, so it may be installed after this module. While
   it is absent the event is dropped silently. */
static VOID SendPlatformEvent(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Offset, UINT32 Data) {
    PLATFORM_EVENT_PPI *Events = NULL;
    if (EFI_ERROR(
            (*PeiServices)
                ->LocatePpi(PeiServices, &mPlatformEventPpiGuid, 0, NULL, (VOID **)&Events)) ||
        Events == NULL) {
        return;
    }
    PLATFORM_EVENT_HEADER Header;
    Header.SensorType = EVENT_SENSOR_TYPE;
    Header.SensorNumber = EVENT_SENSOR_NUMBER;
    Header.EventType = EVENT_TYPE_SENSOR_SPECIFIC;
    /* Offset and data are cut to a byte each. The row for 0x020B0000 sends 0x02, 0x0B, 0xFF. */
    UINT8 EventData[3] = {(UINT8)Offset, (UINT8)Data, EVENT_DATA_UNSPECIFIED};
    (VOID) Events->SendEvent(PeiServices, Header, sizeof(EventData), EventData);
}

/* Adds a new HOB at each call, so a code reported twice leaves two records. If no HOB can be
   created the code goes unrecorded. */
static VOID RecordStatusCode(CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type,
                             EFI_STATUS_CODE_VALUE Value) {
    VOID *Hob = NULL;
    if (EFI_ERROR((*PeiServices)
                      ->CreateHob(PeiServices, EFI_HOB_TYPE_GUID_EXTENSION,
                                  (UINT16)sizeof(STATUS_EVENT_HOB), &Hob)) ||
        Hob == NULL) {
        return;
    }
    STATUS_EVENT_HOB *Record = (STATUS_EVENT_HOB *)Hob;
    /* CreateHob provides the generic header; the name and everything behind it are filled in here. */
    Record->Header.Name = mStatusEventHobGuid;
    /* The full type is kept, so a reader of the HOB still sees the severity that the table
       comparison ignores. */
    Record->Type = Type;
    Record->Value = Value;
    for (UINTN Index = 0; Index < sizeof(Record->Reserved); Index++) {
        Record->Reserved[Index] = 0;
    }
}

/*
 * The code type is the low byte of Type; the bits above it carry the severity of error codes,
 * so the gates and the tables compare the low byte only.
 */
static EFI_STATUS EFIAPI StatusCodeHandler(IN CONST EFI_PEI_SERVICES **PeiServices,
                                           IN EFI_STATUS_CODE_TYPE Type,
                                           IN EFI_STATUS_CODE_VALUE Value, IN UINT32 Instance,
                                           IN CONST EFI_GUID *CallerId,
                                           IN CONST EFI_STATUS_CODE_DATA *Data) {
    PCD_PPI *Pcd = NULL;

    (VOID) Instance;
    (VOID) CallerId;
    (VOID) Data;
    /* The configuration database is located anew for each code, as no pointer is kept between
       calls. Until it is available, or while the main switch is off, codes are refused as
       unsupported. The order matters: Pcd is tested before it is used. */
    if (PeiServices == NULL ||
        EFI_ERROR((*PeiServices)->LocatePpi(PeiServices, &mPcdPpiGuid, 0, NULL, (VOID **)&Pcd)) ||
        Pcd == NULL || !Pcd->GetBool(STATUS_EVENT_PCD_ENABLE)) {
        return EFI_UNSUPPORTED;
    }
    /* An error code reported as 0x40000002 is compared as 2, so it matches its row at any
       severity. */
    UINT32 CodeType = Type & EFI_STATUS_CODE_TYPE_MASK;
    /* Each of the three types has its own switch. Any other type passes this gate but matches no
       row, so it ends in success without effect. */
    if ((CodeType == EFI_PROGRESS_CODE && !Pcd->GetBool(STATUS_EVENT_PCD_PROGRESS)) ||
        (CodeType == EFI_ERROR_CODE && !Pcd->GetBool(STATUS_EVENT_PCD_ERROR)) ||
        (CodeType == EFI_DEBUG_CODE && !Pcd->GetBool(STATUS_EVENT_PCD_DEBUG))) {
        return EFI_UNSUPPORTED;
    }

    /* The loop does not stop at a match, so a code listed in two rows would be handled once for
       each. A code without a row also returns success. */
    for (UINTN Row = 0; Row < STATUS_EVENT_ROWS; Row++) {
        const UINT32 *Code = mStatusEventPpi.Codes[Row];
        if (Code[0] != CodeType || Code[1] != Value) {
            continue;
        }
        BOOLEAN EventsOn = Pcd->GetBool(STATUS_EVENT_PCD_PLATFORM_EVENT);
        if ((Code[2] & STATUS_EVENT_CHANNEL_PLATFORM_EVENT) != 0 && EventsOn) {
            SendPlatformEvent(PeiServices, mStatusEventPpi.Events[Row][1],
                              mStatusEventPpi.Events[Row][2]);
        }
        /* The HOB channel is open when either setting is on. With platform events off and the HOB
           setting on only the HOB is written; with platform events on the HOB follows too, even if
           the event itself found no receiver. */
        if ((Code[2] & STATUS_EVENT_CHANNEL_HOB) != 0 &&
            (EventsOn || Pcd->GetBool(STATUS_EVENT_PCD_HOB))) {
            RecordStatusCode(PeiServices, Type, Value);
        }
    }
    return EFI_SUCCESS;
}

/* The status-code router, or NULL while it is not installed. */
static EFI_PEI_RSC_HANDLER_PPI *LocateRouter(CONST EFI_PEI_SERVICES **PeiServices) {
    EFI_PEI_RSC_HANDLER_PPI *Router = NULL;
    if (EFI_ERROR((*PeiServices)
                      ->LocatePpi(PeiServices, &mRscHandlerPpiGuid, 0, NULL, (VOID **)&Router))) {
        return NULL;
    }
    return Router;
}

/* Completes the registration that the entry point had to postpone. It locates the router itself
   instead of using the Ppi argument, and returns the router's own status. */
static EFI_STATUS EFIAPI RscHandlerInstalled(IN EFI_PEI_SERVICES **PeiServices,
                                             IN EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
                                             IN VOID *Ppi) {
    (VOID) NotifyDescriptor;
    (VOID) Ppi;
    EFI_PEI_RSC_HANDLER_PPI *Router = LocateRouter((CONST EFI_PEI_SERVICES **)PeiServices);
    if (Router == NULL) {
        return EFI_NOT_FOUND;
    }
    return Router->Register(StatusCodeHandler);
}

EFI_STATUS EFIAPI StatusEventPeimEntry(IN EFI_PEI_FILE_HANDLE FileHandle,
                                       IN CONST EFI_PEI_SERVICES **PeiServices) {
    (VOID) FileHandle;
    EFI_STATUS Status;
    EFI_PEI_RSC_HANDLER_PPI *Router = LocateRouter(PeiServices);
    /* Exactly one path is taken, so the handler is not registered twice: directly if the router
       exists, otherwise through the notification. */
    if (Router != NULL) {
        Status = Router->Register(StatusCodeHandler);
    } else {
        Status = (*PeiServices)->NotifyPpi(PeiServices, &mRscHandlerNotify);
    }
    if (EFI_ERROR(Status)) {
        return Status;
    }
    /* Reached only if registration or the notification request succeeded. In the second case the
       tables are published before the handler is registered. The handler reads them directly and
       does not depend on this PPI being installed. */
    return (*PeiServices)->InstallPpi(PeiServices, &mStatusEventPpiDescriptor);
}
