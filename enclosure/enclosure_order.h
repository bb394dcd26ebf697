/* The enclosure list in cabling order: the enumerated list (discovery order) turned into the
 * chain that starts at the head unit and runs as far as the cabling is supported. One of three
 * orderings is chosen by the model of the chain head; each walks the chain, moves every
 * enclosure it accepts into a new list, marks the links it rejects with linkValid 0 and tells
 * whether the whole cabling was valid. The list it was given is consumed: accepted nodes move,
 * the rest is freed, and the list pointer is set to the new list.
 *
 * `valid` is 1 when a walk reached the end of its chain and 0 when it found a link or unit it
 * rejects; a walk that stops at a unit it refuses (a blocked model, other firmware) or at the
 * chain limit leaves it as it was. Operations return 0 or -1 and log with LOG_ERR. */
#ifndef VEXO_ENCLOSURE_ENCLOSURE_ORDER_H
#define VEXO_ENCLOSURE_ENCLOSURE_ORDER_H

#include "enclosure/enclosure.h"

#ifdef __cplusplus
extern "C" {
#endif

/* With this marker file the board locations of the units are not checked. */
#define ENC_NO_CHECK_LOC_FILE "/run/vexosas/enc_no_check_loc"

/* The board location that units behind the head units which check it must report. */
#define ENC_BOARD_LOC_PRIMARY 1

/* One of the orderings: consumes `*list`, sets it to the ordered list. */
typedef int (*ENC_LIST_SORT_FUNC)(ENC_LIST **list, int *valid);

/* Enumerates the enclosures and orders them: `*out` = the ordered list (left as it was when
 * nothing was found), `*valid` = whether the cabling was valid (0 unless a walk says
 * otherwise). On failure `*out` is null. */
int VEXOEnclosureEnumByValidLink(ENC_LIST **out, int *valid);

/* The ordering for the model of the list's chain head, or null (unknown model, no head). */
ENC_LIST_SORT_FUNC VEXOEnclosureListSortFuncGet(ENC_LIST *list);

/* The orderings: banana split (heads of models 3 and 7), dual chain (model 5), dual link (the
 * other head units). */
int VEXOEnclosureListSort(ENC_LIST **list, int *valid);
int VEXOEnclosureListSortDualChain(ENC_LIST **list, int *valid);
int VEXOEnclosureListSortDualLink(ENC_LIST **list, int *valid);

/* Walks the chain of `*list` from its head (`chain` 0: the head unit; 1: a second chain, whose
 * first unit is cabled straight to a host adapter) and moves the units it accepts to `*out`,
 * in chain order. The nodes it does not accept stay in `*list`; `*out` is handed out in every
 * case, also on failure, and the caller frees both. */
int VEXOEnclosureListSortedDualLinkGet(ENC_LIST **list, ENC_LIST **out, int *valid, int chain);

/* Appends `node` (with whatever follows it) at the tail of `*head`. -1 for null arguments and
 * for a node that is in the list already. */
int VEXOEnclosureListAdd(ENC_LIST **head, ENC_LIST *node);

/* The board location of the enclosure: which controller board slot its first primary expander
 * sits in (1 or 2), from its enclosure services pages. */
int VEXOEnclosureBoardLocGet(const ENC_INFO *info, int *out);

/* The board location the enclosure-services device `device` ("/dev/sg3") reports: the ordinal
 * (from 1) of the enclosure services controller electronics element whose REPORT bit is set,
 * that is the controller this device speaks through. A configuration without such elements is a
 * unit with a single controller: location 1. -1 when the pages cannot be read or no element
 * reports. */
int VEXOSESBoardLocGet(const char *device, int *out);

#ifdef __cplusplus
}
#endif

#endif
