// Clean-up after a failed update on the one build that leaves a reason in the configuration of
// the package services.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Removes "qor-upgrade" from the "custom" list of every package service. */
void UPDTResetPackageServiceReasons(void);

#ifdef __cplusplus
}
#endif
