/* The services of the service manager: their names and the two questions the updater asks. */
#ifndef VEXO_CORE_SERVICE_H
#define VEXO_CORE_SERVICE_H

#include "core/sz_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Appends to `*list` the names of the services that have a valid base document. 0 or -1. */
int VEXOServiceEnum(VXLIBSzList **list);

/* 1 when the service is enabled or paused, else 0 (also on errors). */
int VEXOServiceIsEnabled(const char *name);

/* 1 when the service belongs to an add-on package ("is_package" is "yes"), else 0. */
int VEXOServiceIsPackage(const char *name);

#ifdef __cplusplus
}
#endif

#endif
