/* The configuration documents (JSON objects) of the service manager. Every service has a base
 * document, an optional override document and an optional run-time document; read together
 * they form its merged document, in which a member of a later document replaces the member of
 * an earlier one. Objects handed out are owned by the caller (json_object_put). */
#ifndef VEXO_CORE_SERVICECFG_H
#define VEXO_CORE_SERVICECFG_H

#include "core/sz_list.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

#define VEXO_SERVICE_CFG_DIR "/usr/vexo/etc/vexoservice.d"
#define VEXO_SERVICE_CFG_ERROR_DIR "/usr/vexo/etc/vexoservice.d/error"
#define VEXO_SERVICE_CFG_OVERRIDE_DIR "/usr/vexo/etc/vexoservice.override"
#define VEXO_SERVICE_CFG_RUNTIME_DIR "/run/vexoservice/service"

/* Document types. */
#define VEXO_SERVICE_CFG_BASE 0     /* must exist and pass validation */
#define VEXO_SERVICE_CFG_OVERRIDE 1 /* may be missing */
#define VEXO_SERVICE_CFG_RUNTIME 2  /* may be missing */

/* Longest service name: its document's file name must fit a directory entry. */
#define VEXO_SERVICE_NAME_MAX 254

/* Run states. */
#define VEXO_SERVICE_ENABLED 1
#define VEXO_SERVICE_DISABLED 2
#define VEXO_SERVICE_PAUSED 3

/* List kinds of VEXOServiceCfgConfigInfoGet/Set: JSON arrays of strings. */
#define VEXO_SERVICE_LIST_VOLUME 0x01           /* "required_resource"."volume" */
#define VEXO_SERVICE_LIST_SHARE 0x02            /* "required_resource"."share" */
#define VEXO_SERVICE_LIST_UPSTART 0x04          /* "init_job_map"."upstart" */
#define VEXO_SERVICE_LIST_SYSV 0x08             /* "init_job_map"."sysv" */
#define VEXO_SERVICE_LIST_REQUIRED 0x10         /* "required_vexoservice" */
#define VEXO_SERVICE_LIST_CONFLICT 0x20         /* "conflict_vexoservice" */
#define VEXO_SERVICE_LIST_FIREWALL 0x40         /* "firewall_section_map" */
#define VEXO_SERVICE_LIST_CUSTOM 0x80           /* "custom", kept in the run-time document */
#define VEXO_SERVICE_LIST_REQUEST_SERVICE 0x100 /* "request_service" */

/* Appends to `*list` the paths of the valid base documents. An invalid one is moved to the
 * "error" folder beside them. 0 or -1. */
int VEXOServiceCfgEnum(VXLIBSzList **list);

/* 0 when the file at `path` holds a JSON object that passes the schema of base documents; -1
 * with ERR_FILE_NOT_FOUND, ERR_SYSTEM_CALL (unreadable) or ERR_BAD_FORMAT. */
int VEXOServiceCfgValidate(const char *path);

/* The document of `type`, or null. A missing override or run-time document reads as an empty
 * object; one that does not hold a JSON object is deleted (and null returned). */
struct json_object *VEXOServiceCfgRootObjectGet(const char *name, int type);

/* The merged document, or null. */
struct json_object *VEXOServiceCfgRootObjectGetMerged(const char *name);

/* Replaces the document of `type` with `object` atomically (a failure leaves the old one).
 * 0 or -1. */
int VEXOServiceCfgRootObjectSet(const char *name, struct json_object *object, int type);

/* Copies the top-level string `key` of the merged document into `buf` (cut to `size` - 1).
 * 1 found, 0 absent, -1 on error (a member that is not a string: ERR_BAD_FORMAT). */
int VEXOServiceCfgStringValueGet(const char *name, const char *key, char *buf, int size);

/* The run state of the service (VEXO_SERVICE_ENABLED...). 0 or -1. */
int VEXOServiceCfgRunKeyGet(const char *name, int *state);

/* Appends to `*list` the strings of the lists of `kind` (one or more VEXO_SERVICE_LIST_* bits) in
 * the merged document that the list does not hold yet. 0 or -1. */
int VEXOServiceCfgConfigInfoGet(const char *name, int kind, VXLIBSzList **list);

/* Replaces the list of `kind` (one VEXO_SERVICE_LIST_* bit) with the items of `list` (null: an
 * empty list) in the document that keeps that list. 0 or -1. */
int VEXOServiceCfgConfigInfoSet(const char *name, int kind, const VXLIBSzList *list);

#ifdef __cplusplus
}
#endif

#endif
