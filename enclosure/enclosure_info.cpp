// Enclosure records and the enclosure list: creation from a model spec, freeing, lookups and
// list surgery.
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/owner.h"
#include "enclosure/enclosure.h"

namespace {

// Builds, frees and searches enclosure records and the linked nodes that carry them. A record owns
// its three arrays, its two chains and the records in paths, so one free call releases them all. A
// node owns its record only while keepInfo is 0. Creation copies the fixed data of a model spec
// and leaves the other fields zero, and the free code relies on those nulls.
template <typename T>
void FreeChain(T *item) {
    while (item != nullptr) {
        // Read before the free, because item may not be touched afterwards.
        T *next = item->next;
        std::free(item);
        item = next;
    }
}

}  // namespace

extern "C" {

ENC_INFO *VEXOEnclosureInfoInit(int modelId) {
    vxlib::Heap<ENC_MODEL_SPEC> spec;
    if (VEXOEnclosureModelSpecGet(modelId, spec.Out()) != 0) {
        return nullptr;
    }
    // Zeroed memory makes a half-built record freeable: pointers not yet set are null.
    auto *info = static_cast<ENC_INFO *>(std::calloc(1, sizeof(ENC_INFO)));
    if (info == nullptr) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    info->isInternal = spec->isInternal;
    info->modelId = spec->modelId;
    info->c1 = spec->c1;
    info->c2 = spec->c2;
    info->c3 = spec->c3;
    info->c4 = spec->c4;
    info->c5 = spec->c5;
    info->diskMax = spec->diskMax;
    info->widePortNumber = spec->widePortNumber;
    info->cacheMax = spec->cacheMax;
    std::memcpy(info->modelName, spec->modelName, sizeof info->modelName);
    // calloc(0) may give null: allocate at least one element so that null means failure.
    info->disks = static_cast<int *>(std::calloc(info->diskMax + 1, sizeof(int)));
    info->cacheDisks = static_cast<int *>(std::calloc(info->cacheMax + 1, sizeof(int)));
    info->ports = static_cast<ENC_WIDE_PORT_INFO *>(
        std::calloc(info->widePortNumber + 1, sizeof(ENC_WIDE_PORT_INFO)));
    // One test serves all three allocations, since VEXOEnclosureInfoFree accepts any mix of null
    // and allocated arrays.
    if (info->disks == nullptr || info->cacheDisks == nullptr || info->ports == nullptr) {
        VEXOEnclosureInfoFree(info);
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    for (int i = 0; i < info->widePortNumber; ++i) {
        info->ports[i].linkValid = 1;
    }
    return info;
}

void VEXOEnclosureInfoFree(ENC_INFO *info) {
    if (info == nullptr) {
        return;
    }
    std::free(info->disks);
    std::free(info->cacheDisks);
    std::free(info->ports);
    FreeChain(info->HBAInfoList);
    FreeChain(info->expanderInfoList);
    // Recursion ends at a null path. A record held here must not also be owned by a list node, or
    // it would be freed twice.
    VEXOEnclosureInfoFree(info->paths[0]);
    VEXOEnclosureInfoFree(info->paths[1]);
    std::free(info);
}

int VEXOEnclosureListInit(ENC_LIST **out) {
    if (out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    *out = static_cast<ENC_LIST *>(std::calloc(1, sizeof(ENC_LIST)));
    if (*out == nullptr) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    return 0;
}

void VEXOEnclosureListFree(ENC_LIST *list) {
    // A list read from the enclosure list cache is one buffer that starts with its first node,
    // whose record follows it in place.
    if (list != nullptr && list->keepInfo != 0 && list->info != nullptr &&
        list->info == reinterpret_cast<ENC_INFO *>(list + 1) && list->info->cached == 1) {
        std::free(list);
        return;
    }
    // Here nodes and records are separate allocations, and keepInfo is judged per node, so one
    // list may mix owned and borrowed records.
    while (list != nullptr) {
        ENC_LIST *next = list->next;
        if (list->keepInfo == 0) {
            VEXOEnclosureInfoFree(list->info);
        }
        std::free(list);
        list = next;
    }
}

// Unlinks without freeing; the caller keeps node. A node that is not in the list still gives 0.
int VEXOEnclosureListRemove(ENC_LIST **head, ENC_LIST *node) {
    if (head == nullptr || node == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Error parameter for VEXOEnclosureListRemove()");
        return -1;
    }
    for (ENC_LIST **link = head; *link != nullptr; link = &(*link)->next) {
        if (*link == node) {
            *link = node->next;
            // Cut off from its old successors, the node can go to VEXOEnclosureListFree without
            // taking the rest of the list along.
            node->next = nullptr;
            break;
        }
    }
    return 0;
}

// Returns 0 whether or not a match exists, so callers must test *out. The result points into the
// list and lives no longer than its record. Address 0 is refused because it is what a record holds
// before its identity is filled in.
int VEXOEnclosureGet(ENC_LIST *list, ENC_INFO **out, unsigned long long unique) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (list == nullptr || out == nullptr || unique == 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    for (; list != nullptr; list = list->next) {
        if (list->info != nullptr && list->info->unique == unique) {
            *out = list->info;
            break;
        }
    }
    return 0;
}

int VEXOEnclosurePortCountGet(const ENC_INFO *info) {
    if (info == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    return info->widePortNumber;
}

// Null gives -1, which is nonzero, so the result is no plain truth value.
int VEXOEnclosureIsInternal(const ENC_INFO *info) {
    if (info == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    return info->isInternal;
}

}  // extern "C"
