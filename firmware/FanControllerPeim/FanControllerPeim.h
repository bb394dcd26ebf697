/*
 * FanControllerPeim: puts the hardware-monitor chip on the SMBus into its fixed fan state and
 * calibrates the time-stamp counter when it needs to wait.
 */
#ifndef FIRMWARE_FAN_CONTROLLER_PEIM_FAN_CONTROLLER_PEIM_H_
#define FIRMWARE_FAN_CONTROLLER_PEIM_FAN_CONTROLLER_PEIM_H_

#include "PiPei.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 7-bit SMBus address of the hardware-monitor chip. */
#define FAN_CONTROLLER_SMBUS_ADDRESS 0x2C

EFI_STATUS EFIAPI FanControllerPeimEntry(IN EFI_PEI_FILE_HANDLE FileHandle,
                                         IN CONST EFI_PEI_SERVICES **PeiServices);

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_FAN_CONTROLLER_PEIM_FAN_CONTROLLER_PEIM_H_ */
