// The cabling chain: its start, and the enclosure after a given one. Ports labelled "in" face
// the head unit, ports labelled "out" face away from it.
#include "core/conf.h"
#include "core/error.h"
#include "enclosure/enclosure.h"

namespace {

ENC_LIST *NodeOf(ENC_LIST *list, unsigned long long unique) {
    for (; list != nullptr; list = list->next) {
        if (list->info != nullptr && list->info->unique == unique) {
            return list;
        }
    }
    return nullptr;
}

// A port that leads downstream: an out port cabled to the in port of the next enclosure.
bool LeadsDown(const ENC_WIDE_PORT_INFO &port) {
    return port.portLabel == ENC_PORT_LABEL_OUT && port.remoteAddress != 0 &&
           port.remotePortLabel == ENC_PORT_LABEL_IN;
}

ENC_LIST *NextByOutPort(ENC_LIST *list, const ENC_INFO *cur) {
    for (int i = 0; i < cur->widePortNumber; ++i) {
        if (LeadsDown(cur->ports[i])) {
            return NodeOf(list, cur->ports[i].remoteAddress);
        }
    }
    return nullptr;
}

int ListLength(const ENC_LIST *list) {
    int n = 0;
    for (; list != nullptr; list = list->next) {
        ++n;
    }
    return n;
}

// The enclosure that an in port of `cur` is cabled to from its out port (one step back along
// the chain towards the unit cabled to the head's second-path adapter); `*broken` when the link
// names an enclosure that is not in the list.
ENC_LIST *PreviousByInPort(ENC_LIST *list, const ENC_INFO *cur, bool *broken) {
    for (int i = 0; i < cur->widePortNumber; ++i) {
        const ENC_WIDE_PORT_INFO &port = cur->ports[i];
        if (port.portLabel == ENC_PORT_LABEL_IN && port.remotePortLabel == ENC_PORT_LABEL_OUT &&
            port.remoteAddress != 0) {
            ENC_LIST *node = NodeOf(list, port.remoteAddress);
            if (node == nullptr) {
                VXLIB_LOG("Error unique(%llx) != 0, must have next enclosure, but not found.",
                          port.remoteAddress);
                *broken = true;
            }
            return node;
        }
    }
    return nullptr;
}

// The second chain starts at the unit cabled to the head's second-path adapter and runs
// backwards over in-to-out links.
ENC_LIST *SecondChainNext(ENC_LIST *list, ENC_LIST *current, ENC_LIST *head) {
    const ENC_INFO *h = head->info;
    ENC_LIST *start = nullptr;
    for (const ENC_HBA_INFO *hba = h->HBAInfoList; hba != nullptr && start == nullptr;
         hba = hba->next) {
        const ENC_DIRECT_HOST_SPEC *spec = VEXOEnclosureDirectHostSpecGet(hba->directHostModelId);
        if (spec == nullptr || spec->portRole != ENC_HOST_ROLE_SECOND_PATH) {
            continue;
        }
        for (int j = 0; j < spec->widePortCount && start == nullptr; ++j) {
            int w = spec->widePorts[j];
            if (w >= 0 && w < h->widePortNumber &&
                h->ports[w].remotePortLabel == ENC_PORT_LABEL_OUT &&
                h->ports[w].remoteAddress != 0) {
                start = NodeOf(list, h->ports[w].remoteAddress);
            }
        }
    }
    if (start == nullptr || current == head) {
        return start;
    }
    // A cabling loop cannot walk further than the list is long.
    ENC_LIST *node = start;
    for (int steps = ListLength(list); node != nullptr && steps > 0; --steps) {
        bool broken = false;
        ENC_LIST *prev = PreviousByInPort(list, node->info, &broken);
        if (broken) {
            return nullptr;
        }
        if (node == current) {
            return prev;
        }
        node = prev;
    }
    return nullptr;
}

}  // namespace

extern "C" {

ENC_LIST *EncHeadGet(ENC_LIST *list) {
    for (; list != nullptr; list = list->next) {
        const ENC_INFO *info = list->info;
        if (info == nullptr) {
            continue;
        }
        if (info->isInternal == 1) {
            return list;
        }
        // cabled straight to a host adapter of unknown model
        for (int i = 0; i < info->widePortNumber; ++i) {
            if (info->ports[i].remoteAddress != 0 && info->ports[i].targetPhyUsage == 0) {
                return list;
            }
        }
    }
    return nullptr;
}

ENC_LIST *EncListNextGet(ENC_LIST *list, ENC_LIST *current, ENC_LIST *head) {
    if (list == nullptr || current == nullptr || current->info == nullptr) {
        return nullptr;
    }
    const ENC_INFO *cur = current->info;
    bool multipath = VXLIBConfSupportMultipath() != 0;
    if (!multipath || cur->HBAInfoList == nullptr) {
        ENC_LIST *next = NextByOutPort(list, cur);
        if (next != nullptr || !multipath || head == nullptr || head->info == nullptr) {
            return next;
        }
        return SecondChainNext(list, current, head);
    }
    for (const ENC_HBA_INFO *hba = cur->HBAInfoList; hba != nullptr; hba = hba->next) {
        const ENC_DIRECT_HOST_SPEC *spec = VEXOEnclosureDirectHostSpecGet(hba->directHostModelId);
        if (spec == nullptr) {
            VXLIB_LOG("Failed to get model spec: %d", hba->directHostModelId);
            return nullptr;
        }
        if (spec->portRole != ENC_HOST_ROLE_FIRST_PATH) {
            continue;
        }
        for (int j = 0; j < spec->widePortCount; ++j) {
            int w = spec->widePorts[j];
            if (w < 0 || w >= cur->widePortNumber) {
                VXLIB_LOG("%d out of widePortNumber", w);
                return nullptr;
            }
            if (LeadsDown(cur->ports[w])) {
                if (ENC_LIST *next = NodeOf(list, cur->ports[w].remoteAddress)) {
                    return next;
                }
            }
        }
    }
    return SecondChainNext(list, current, head != nullptr ? head : current);
}

}  // extern "C"
