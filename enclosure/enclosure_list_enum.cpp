// The enclosure list: one enclosure per recognised primary expander, the head unit's own bays
// in front, secondary expanders attached to their enclosure, then ports, disks, identities, the
// host link and the merge of enclosures seen through two paths.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/conf.h"
#include "core/error.h"
#include "core/sz_list.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_internal.h"

namespace {

// Builds the enclosure list from the SAS expanders and host adapters present.
// VEXOEnclosureListEnum drives the steps: it reads the facts of the expanders once, makes a record
// for each recognised primary, puts the record of the host adapters in front and then attaches
// secondaries to the records already there. Ports and disks follow, then the unique addresses,
// which the host link correction compares, and last the optional multipath merge. An owner holds
// the list until the end, so a failure on the way frees it and leaves the caller's pointer null.
template <typename T>
void AppendItem(T **head, T *item) {
    // link walks the pointer fields themselves, so an empty list needs no special case. The item's
    // own next must be null, as calloc leaves it, or it would bring a tail along.
    T **link = head;
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = item;
}

// Primary pass: one enclosure per primary expander that heads one.
bool PrimaryPass(const std::vector<vexoenc::ExpanderFacts> &facts, ENC_LIST **list) {
    for (const vexoenc::ExpanderFacts &f : facts) {
        const char *name = f.name.c_str();
        int model = VEXOEnclosureModelIdOfExpander(f.primaryModel);
        // An expander that heads no enclosure is passed over here but can still be attached in the
        // secondary pass.
        if (model == 0) {
            continue;
        }
        vexoenc::InfoOwner info(VEXOEnclosureInfoInit(model));
        if (!info) {
            VXLIB_LOG("VEXOEnclosureInfoInit() failed. encID:%d " VXLIB_ERR_FMT, model,
                      VXLIB_ERR_ARGS);
            // A record that cannot be created costs only this expander, while the failures further
            // down end the whole enumeration.
            continue;
        }
        auto *exp = static_cast<ENC_EXPANDER_INFO *>(std::calloc(1, sizeof(ENC_EXPANDER_INFO)));
        if (exp == nullptr) {
            VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        }
        info->expanderInfoList = exp;  // freed with the record
        // The null test comes first because the fill writes through exp. The final 1 is the
        // isMaster argument; the secondary pass gives 0.
        if (exp == nullptr || !vexoenc::ExpanderInfoFill(name, f.product.c_str(), exp, 1)) {
            VXLIB_LOG("VEXOEnclosureExpanderInfoGet() failed. Expander:%s " VXLIB_ERR_FMT, name,
                      VXLIB_ERR_ARGS);
            VXLIB_LOG("Enum master expander enclosure failed.");
            return false;
        }
        ENC_LIST *node = nullptr;
        if (VEXOEnclosureListInit(&node) != 0) {
            VXLIB_LOG("VEXOEnclosureListInit() failed. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
            return false;
        }
        // Until this point the owner frees the record on every exit. From here the node owns it,
        // as its keepInfo is 0 from ListInit.
        node->info = info.Release();
        AppendItem(list, node);
    }
    return true;
}

// A parent is either a host adapter, which leads to the head unit, or a primary expander, which
// leads to its enclosure. Secondaries attached earlier are never matched as parents. Each node
// must already have its record, as info is followed without a test.
ENC_INFO *EnclosureOfParent(ENC_LIST *list, const char *parent) {
    for (; list != nullptr; list = list->next) {
        for (const ENC_HBA_INFO *h = list->info->HBAInfoList; h != nullptr; h = h->next) {
            if (std::strcmp(h->name, parent) == 0) {
                return list->info;
            }
        }
        for (const ENC_EXPANDER_INFO *e = list->info->expanderInfoList; e != nullptr; e = e->next) {
            if (e->isMaster == 1 && std::strcmp(e->name, parent) == 0) {
                return list->info;
            }
        }
    }
    return nullptr;
}

// Secondary pass: every secondary expander joins the enclosure of the device above it.
bool SecondaryPass(const std::vector<vexoenc::ExpanderFacts> &facts, ENC_LIST *list) {
    for (const vexoenc::ExpanderFacts &f : facts) {
        const char *name = f.name.c_str();
        if (f.secondaryModel == 0) {
            continue;
        }
        char parent[256];
        if (!vexoenc::ParentName(name, parent, sizeof parent)) {
            VXLIB_LOG("Failed to get master device name of %s", name);
            // An expander whose parent cannot be resolved, or is in no listed enclosure, is left
            // out without failing the pass.
            continue;
        }
        ENC_INFO *enc = EnclosureOfParent(list, parent);
        if (enc == nullptr) {
            continue;
        }
        // Held apart from the enclosure until it is filled, so the list never contains an
        // incomplete secondary expander.
        vxlib::Heap<ENC_EXPANDER_INFO> exp(
            static_cast<ENC_EXPANDER_INFO *>(std::calloc(1, sizeof(ENC_EXPANDER_INFO))));
        if (!exp) {
            VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        }
        if (!exp || !vexoenc::ExpanderInfoFill(name, f.product.c_str(), exp.Get(), 0)) {
            VXLIB_LOG("VEXOEnclosureExpanderInfoGet() failed. Expander:%s " VXLIB_ERR_FMT, name,
                      VXLIB_ERR_ARGS);
            VXLIB_LOG("Enum Slave expander enclosure failed.");
            return false;
        }
        // On the head unit this makes the expander chain non-empty, which changes the LED handlers
        // FillRest chooses.
        AppendItem(&enc->expanderInfoList, exp.Release());
    }
    return true;
}

// Identity of each enclosure: its unique address, host number and LED handlers.
bool FillRest(ENC_LIST *list) {
    for (; list != nullptr; list = list->next) {
        ENC_INFO *info = list->info;
        bool ok = true;
        // Adapters take precedence: a head unit is identified by its first adapter's address even
        // when expanders are attached to it. hostId is set only in the expander branch.
        if (info->HBAInfoList != nullptr) {
            info->unique = info->HBAInfoList->sasAddress;
        } else if (info->expanderInfoList != nullptr) {
            const ENC_EXPANDER_INFO *master = vexoenc::PrimaryExpander(info);
            // The chain can be non-empty and still hold no primary, in which case the enumeration
            // fails.
            if (master == nullptr) {
                VXLIB_LOG("It's a pure expander enclosure and has no master");
                ok = false;
            } else if (!vexoenc::ExpanderHostId(master->name, &info->hostId)) {
                VXLIB_LOG("failed to parse host id from expander name %s", master->name);
                ok = false;
            } else {
                info->unique = master->sasAddress;
            }
        } else {
            VXLIB_LOG("Has no both HBAInfoList and expanderInfoList");
            ok = false;
        }
        if (!ok) {
            VXLIB_LOG("Fill reset of enclosure info failed");
            return false;
        }
        // Only a record with adapters and no expander at all gets the host handlers, which refuse
        // every request. handlerKind records the same choice as a number, so the three assignments
        // must stay in step.
        bool hostOnly = info->HBAInfoList != nullptr && info->expanderInfoList == nullptr;
        info->handlerKind = hostOnly ? 1 : 0;
        info->ledSetOne = hostOnly ? VEXOEnclosureHostLedSetOne : VEXOEnclosureSESLedSetOne;
        info->ledSetAll = hostOnly ? VEXOEnclosureHostLedSetAll : VEXOEnclosureSESLedSetAll;
    }
    return true;
}

// The host adapters see their side of the links to the first units; those units take it over
// for the port the host is cabled to.
void CorrectHostLinks(ENC_LIST *list) {
    // The first record with adapters serves as the host side. Its unique address and those of the
    // units must be final before this runs, since links are matched by address.
    const ENC_INFO *host = nullptr;
    for (ENC_LIST *n = list; n != nullptr && host == nullptr; n = n->next) {
        if (n->info->HBAInfoList != nullptr) {
            host = n->info;
        }
    }
    if (host == nullptr) {
        return;
    }
    for (ENC_LIST *n = list; n != nullptr; n = n->next) {
        ENC_INFO *enc = n->info;
        // Port numbers count from 1 while the array counts from 0, hence the i - 1 here and the k
        // - 1 below.
        for (int i = 1; i <= host->widePortNumber; ++i) {
            const ENC_WIDE_PORT_INFO &hp = host->ports[i - 1];
            if (hp.remoteAddress != enc->unique) {
                continue;
            }
            int k = hp.targetPhyUsage;
            // The number comes from discovery and is used as an index, so 0 or a value above the
            // unit's port count must be dropped before ports is touched.
            if (k < 1 || k > enc->widePortNumber) {
                VXLIB_LOG("Invalid targetPhyUsage(%d) on enclousre %llx", k, hp.remoteAddress);
                continue;
            }
            // The link is mirrored: if host port 2 names port 3 of this unit, then i is 2 and k is
            // 3, and ports[2] of the unit gets targetPhyUsage 2 and the host's address.
            ENC_WIDE_PORT_INFO &ep = enc->ports[k - 1];
            ep.targetPhyUsage = i;
            ep.remoteAddress = host->unique;
            ep.remotePortLabel = hp.portLabel;
            ep.linkValid = hp.linkValid;
        }
    }
}

}  // namespace

namespace vexoenc {

bool ParentName(const char *name, char *out, size_t size) {
    char path[512];
    // realpath resolves the expander's link before it climbs the four levels. An entry that
    // resolves to ".../host0/port-0:0/expander-0:0/sas_expander/expander-0:0" thus ends at
    // ".../host0", and the parent is "host0".
    std::snprintf(path, sizeof path, "%s%s/../../../../", VEXO_SAS_EXPANDER_DIR, name);
    vxlib::Heap<char> real(realpath(path, nullptr));
    if (!real) {
        return false;
    }
    const char *slash = std::strrchr(real.Get(), '/');
    // The strict comparison leaves room for the terminator: a size of 256 admits names of up to
    // 255 characters. The strcpy below depends on it.
    bool ok = slash != nullptr && slash[1] != '\0' && std::strlen(slash + 1) < size;
    if (ok) {
        std::strcpy(out, slash + 1);
    }
    return ok;
}

std::vector<ExpanderFacts> ReadExpanderFacts(const VXLIBSzList *names) {
    std::vector<ExpanderFacts> facts;
    facts.reserve(static_cast<size_t>(names->count));
    for (int i = 0; i < names->count; ++i) {
        ExpanderFacts f;
        f.name = VXLIBSzListGet(names, i);
        Fd dir = OpenExpanderDir(f.name.c_str(), "");
        char product[64];
        // When the folder or the product string cannot be read, product stays empty and both
        // models stay 0. The entry is still added, so facts matches names index by index.
        if (dir && ExpanderModelAt(dir.Get(), f.name.c_str(), product, sizeof product) == 0) {
            f.product = product;
            f.primaryModel = VEXOEnclosureExpanderModelIdGet(product);
            f.secondaryModel = VEXOEnclosureSlaveExpanderModelIdGet(product);
        }
        facts.push_back(std::move(f));
    }
    return facts;
}

}  // namespace vexoenc

extern "C" {

// Makes the one record that stands for all known host adapters. No known adapter is a success with
// *out null, so callers must test both the result and the pointer.
int VEXOEnclosurePseudoEncInfoGet(ENC_INFO **out) {
    if (out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    *out = nullptr;
    vxlib::SzListOwner hosts(VXLIBSzListAlloc(0));
    if (!hosts || SASHostEnum(hosts.InOut()) != 0) {
        return -1;
    }
    struct Host {
        // Borrowed from the hosts list, which must stay unchanged for as long as known is used.
        const char *name;
        int model;
    };
    std::vector<Host> known;
    for (int i = 0; i < hosts->count; ++i) {
        const char *name = VXLIBSzListGet(hosts.Get(), i);
        if (int model = VEXOEnclosureHostControllerModelGet(name); model != 0) {
            known.push_back({name, model});
        }
    }
    if (known.empty()) {
        return 0;
    }
    vexoenc::InfoOwner info(VEXOEnclosureInfoInit(VEXOEnclosureHeadModelIdGet()));
    if (!info) {
        return -1;
    }
    for (const Host &host : known) {
        auto *hba = static_cast<ENC_HBA_INFO *>(std::calloc(1, sizeof(ENC_HBA_INFO)));
        if (hba == nullptr) {
            VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
            return -1;
        }
        // Linked before it is filled, so that the record's owner frees it on each early return
        // below.
        AppendItem(&info->HBAInfoList, hba);
        int consumed = 0;
        // %n stores the characters read but does not add to the result, so a match returns 1.
        // "host12" gives hostNo 12 and consumed 6, where the text ends; "host12a" also stops at 6
        // but finds "a" and is refused.
        if (std::sscanf(host.name, "host%d%n", &hba->hostNo, &consumed) != 1 ||
            host.name[consumed] != '\0') {
            VXLIB_ERR_SET(ERR_BAD_FORMAT);
            VXLIB_LOG("failed to parse host id from host name %s", host.name);
            return -1;
        }
        char path[256];
        std::snprintf(path, sizeof path,
                      VEXO_SAS_HOST_DIR "host%d/device/scsi_host/host%d/host_sas_address",
                      hba->hostNo, hba->hostNo);
        // One unreadable address fails the whole record, because the first adapter's address later
        // becomes the enclosure's identity.
        if (VEXOEnclosureSASAddressGet(path, &hba->sasAddress) != 0) {
            VXLIB_LOG("VEXOEnclosureSASAddressGet() failed. HostAddrPath:%s ", path);
            return -1;
        }
        std::snprintf(hba->name, sizeof hba->name, "%s", host.name);
        hba->directHostModelId = host.model;
    }
    *out = info.Release();
    return 0;
}

int VEXOEnclosureListEnum(ENC_LIST **out) {
    if (out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    *out = nullptr;
    vxlib::SzListOwner names(VXLIBSzListAlloc(0));
    if (!names || VEXOSESExpanderEnum(names.InOut()) != 0) {
        VXLIB_LOG("VEXOSESExpanderEnum() failed. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return -1;
    }
    // With dual-head support, finding no expanders is a success with an empty list, decided before
    // the host adapters are looked at.
    if (names->count == 0 && VXLIBConfSupportDualHead()) {
        return 0;
    }
    std::vector<vexoenc::ExpanderFacts> facts = vexoenc::ReadExpanderFacts(names.Get());
    vexoenc::EncListOwner list;
    if (!PrimaryPass(facts, list.InOut())) {
        return -1;
    }

    ENC_INFO *head = nullptr;
    if (VEXOEnclosurePseudoEncInfoGet(&head) != 0) {
        VXLIB_LOG(
            "VEXOEnclosurePseudoEncInfoGet() failed. please wait it become ready" VXLIB_ERR_FMT,
            VXLIB_ERR_ARGS);
        VXLIB_LOG("Enum internal pseudo enclosure failed.");
        return -1;
    }
    if (head != nullptr) {
        ENC_LIST *node = nullptr;
        if (VEXOEnclosureListInit(&node) != 0) {
            VXLIB_LOG("VEXOEnclosureListInit() failed. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
            // No owner holds head yet, so it has to be freed by hand here.
            VEXOEnclosureInfoFree(head);
            return -1;
        }
        node->info = head;
        // The old list must be released into next before Reset takes the new node; otherwise Reset
        // would free the nodes that node is about to lead.
        node->next = list.Release();
        list.Reset(node);
    }
    if (!list) {
        VXLIB_LOG("failed to get enclosure head, please check enclosure firmware/hardware");
        return -1;
    }

    // Runs after the head unit is in the list, since a secondary expander may hang directly on a
    // host adapter.
    if (!SecondaryPass(facts, list.Get())) {
        return -1;
    }
    int linkError = 0;
    // Discovery trouble does not stop the enumeration; it is only noted in linkError. head may be
    // null here, and otherwise it belongs to the list.
    vexoenc::FillPortsAndDisks(list.Get(), head, facts, &linkError);
    if (!FillRest(list.Get())) {
        return -1;
    }
    CorrectHostLinks(list.Get());
    // The merge gets the list by address and can change its first node, so nothing from before it
    // should be used as the head afterwards.
    if (VXLIBConfSupportMultipath() && !vexoenc::MergeMultipath(list.InOut())) {
        VXLIB_LOG("Failed to merge Multipath enclosure");
        return -1;
    }
    // Set after the merge, on every remaining node, so that a caller can learn the state from the
    // first node alone, as EnumSettled does before it retries.
    for (ENC_LIST *n = list.Get(); n != nullptr; n = n->next) {
        n->linkError = linkError;
    }
    *out = list.Release();
    return 0;
}

}  // extern "C"
