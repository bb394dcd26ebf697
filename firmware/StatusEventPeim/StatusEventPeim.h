/*
 * StatusEventPeim: listens to the firmware's status codes and turns selected ones into platform
 * events and status-event HOBs.
 */
#ifndef FIRMWARE_STATUS_EVENT_PEIM_STATUS_EVENT_PEIM_H_
#define FIRMWARE_STATUS_EVENT_PEIM_STATUS_EVENT_PEIM_H_

#include "PiPei.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Dynamic PCD tokens that gate the handler. */
#define STATUS_EVENT_PCD_ENABLE 18
#define STATUS_EVENT_PCD_PROGRESS 19
#define STATUS_EVENT_PCD_ERROR 20
#define STATUS_EVENT_PCD_DEBUG 21
#define STATUS_EVENT_PCD_PLATFORM_EVENT 22
#define STATUS_EVENT_PCD_HOB 23

EFI_STATUS EFIAPI StatusEventPeimEntry(IN EFI_PEI_FILE_HANDLE FileHandle,
                                       IN CONST EFI_PEI_SERVICES **PeiServices);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_STATUS_EVENT_PEIM_STATUS_EVENT_PEIM_H_ */
