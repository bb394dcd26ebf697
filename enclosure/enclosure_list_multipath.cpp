// Multipath merge: an enclosure reached through two host adapters appears once per path (the
// kernel sees its expander in two SAS domains). The two records become the two paths of one
// record, in the order the adapters' port roles give. Two records of one SAS address are one
// unit only when their expanders report the same module serial number: two units that report
// one address stay two records (the firmware check fails them, commands to that address cannot
// tell them apart).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_internal.h"
#include "enclosure/ses.h"

namespace {

template <typename T>
bool CopyChain(const T *from, T **to) {
    T **link = to;
    for (; from != nullptr; from = from->next) {
        auto *item = static_cast<T *>(std::malloc(sizeof(T)));
        if (item == nullptr) {
            VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
            return false;
        }
        std::memcpy(item, from, sizeof(T));
        item->next = nullptr;
        *link = item;
        link = &item->next;
    }
    return true;
}

// A module serial number is read up to this many times, one attempt after the other, as the
// firmware update reads it.
constexpr int kSerialAttempts = 10;

// The record after `node` that shows the same unit through another path: the same address and,
// where both can be read, the same module serial number. A serial that cannot be read leaves the
// address to decide, as it always did.
ENC_LIST *PartnerOf(ENC_LIST *node) {
    std::string serial;
    bool read = false;
    for (ENC_LIST *p = node->next; p != nullptr; p = p->next) {
        if (p->info == nullptr || p->info->isMultipath != 0 ||
            p->info->unique != node->info->unique) {
            continue;
        }
        if (!read) {
            serial = vexoenc::UnitSerial(node->info);
            read = true;
        }
        std::string other = vexoenc::UnitSerial(p->info);
        if (serial.empty() || other.empty()) {
            VXLIB_LOG(
                "Enclosure %llx: module serial numbers not known on both paths, taken as one "
                "unit on two paths",
                node->info->unique);
            return p;
        }
        if (serial == other) {
            return p;
        }
        VXLIB_LOG(
            "Enclosure %llx: two units report this SAS address (module serial numbers %s "
            "and %s), not one unit on two paths",
            node->info->unique, serial.c_str(), other.c_str());
    }
    return nullptr;
}

// Whether the path of `info` (through the adapter of its SCSI host) is the first path.
bool IsFirstPath(const ENC_INFO *info, bool *first) {
    char host[32];
    std::snprintf(host, sizeof host, "host%d", info->hostId);
    int model = VEXOEnclosureHostControllerModelGet(host);
    if (model == 0) {
        // An adapter the head unit has no model of (the adapters of a head unit whose own
        // expander heads the chain): it carries a plain chain, its units take the first path.
        *first = true;
        return true;
    }
    const ENC_DIRECT_HOST_SPEC *spec = VEXOEnclosureDirectHostSpecGet(model);
    if (spec == nullptr) {
        VXLIB_LOG("Failed to get model spec: %d", model);
        return false;
    }
    *first = spec->portRole == ENC_HOST_ROLE_FIRST_PATH;
    return true;
}

// A record of the enclosure seen through `paths` (either may be null). It takes what it shows
// from the first path present; disk slots that path leaves empty come from the other one.
ENC_INFO *MergedInfo(ENC_INFO *path1, ENC_INFO *path2) {
    const ENC_INFO *base = path1 != nullptr ? path1 : path2;
    const ENC_INFO *other = path1 != nullptr ? path2 : nullptr;
    ENC_INFO *m = VEXOEnclosureInfoInit(base->modelId);
    if (m == nullptr) {
        return nullptr;
    }
    m->unique = base->unique;
    std::memcpy(m->modelName, base->modelName, sizeof m->modelName);
    m->hostId = base->hostId;
    m->handlerKind = base->handlerKind;
    m->ledSetOne = base->ledSetOne;
    m->ledSetAll = base->ledSetAll;
    std::memcpy(m->ports, base->ports, sizeof(ENC_WIDE_PORT_INFO) * base->widePortNumber);
    bool ok = true;
    if (!CopyChain(base->HBAInfoList, &m->HBAInfoList)) {
        VXLIB_LOG("Failed to copy hba list of %llx", base->unique);
        ok = false;
    } else if (!CopyChain(base->expanderInfoList, &m->expanderInfoList)) {
        VXLIB_LOG("Failed to copy expander list of %llx", base->unique);
        ok = false;
    }
    if (!ok) {
        VEXOEnclosureInfoFree(m);
        return nullptr;
    }
    for (int i = 0; i < m->diskMax; ++i) {
        m->disks[i] = base->disks[i] != 0 || other == nullptr ? base->disks[i] : other->disks[i];
    }
    for (int i = 0; i < m->cacheMax; ++i) {
        m->cacheDisks[i] = base->cacheDisks[i] != 0 || other == nullptr ? base->cacheDisks[i]
                                                                        : other->cacheDisks[i];
    }
    m->isMultipath = 1;
    m->pathCount = (path1 != nullptr ? 1 : 0) + (path2 != nullptr ? 1 : 0);
    m->paths[0] = path1;
    m->paths[1] = path2;
    return m;
}

}  // namespace

namespace vexoenc {

std::string UnitSerial(const ENC_INFO *info) {
    const ENC_EXPANDER_INFO *exp = vexoenc::PrimaryExpander(info);
    if (exp == nullptr) {
        return "";
    }
    char device[64];
    std::snprintf(device, sizeof device, "/dev/%s", exp->devNode);
    char serial[64];
    for (int attempt = 0; attempt < kSerialAttempts; ++attempt) {
        if (VEXOSESUnitSerialGet(device, serial, sizeof serial) == 0) {
            return serial;
        }
    }
    VXLIB_LOG("Failed to get module SN of %llx through %s", exp->sasAddress, device);
    return "";
}

bool MergeMultipath(ENC_LIST **list) {
    ENC_LIST *head = *list;
    while (head != nullptr && (head->info == nullptr || head->info->isInternal != 1)) {
        head = head->next;
    }
    if (head == nullptr) {
        VXLIB_LOG("Failed to find multiapth enclosure info head");
        return false;
    }
    for (ENC_LIST *node = head->next; node != nullptr; node = node->next) {
        ENC_INFO *info = node->info;
        if (info == nullptr || info->isMultipath != 0) {
            continue;
        }
        ENC_LIST *partner = PartnerOf(node);
        bool first = true;
        if (!IsFirstPath(info, &first)) {
            VXLIB_LOG("Failed to check multiapth enclosure info");
            return false;
        }
        ENC_INFO *other = partner != nullptr ? partner->info : nullptr;
        ENC_INFO *merged = first ? MergedInfo(info, other) : MergedInfo(other, info);
        if (merged == nullptr) {
            VXLIB_LOG("Failed to create multiapth enclosure info");
            return false;
        }
        node->info = merged;
        if (partner != nullptr) {
            VEXOEnclosureListRemove(list, partner);
            partner->info = nullptr;  // now a path of the merged record
            VEXOEnclosureListFree(partner);
        }
    }
    return true;
}

}  // namespace vexoenc
