// The firmware version check: which attached units run an expander firmware other than the one
// the update package carries for their model.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/conf.h"
#include "core/error.h"
#include "core/file_key_value.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_fw.h"
#include "enclosure/enclosure_internal.h"

namespace {

// Sum of the target versions of the unit's expanders; false when a spec is missing.
bool TargetVersionOf(const ENC_INFO *enc, unsigned long long *sum) {
    *sum = 0;
    for (const ENC_EXPANDER_INFO *exp = enc->expanderInfoList; exp != nullptr; exp = exp->next) {
        vexoenc::ExpanderSpecOwner spec;
        if (VEXOEnclosureExpanderSpecGet(exp->expanderModelId, spec.Out()) != 0) {
            VXLIB_LOG("Failed to get model spec: %d", exp->expanderModelId);
            return false;
        }
        *sum += spec->targetVersion;
    }
    return true;
}

enum class Verdict { kCurrent, kUpdate, kFailed, kWarning };

// A product string without the vendor prefix, as the firmware folders and the lists name it.
void ModelNameOf(const char *product, char *out, size_t size) {
    size_t len = std::strlen(product);
    std::snprintf(out, size, "%s",
                  len > VEXO_ENC_VENDOR_PREFIX_LEN ? product + VEXO_ENC_VENDOR_PREFIX_LEN : "");
}

// Whether the phys of every expander of `enc` can be listed (SMP); false names the first one
// that cannot in `reason`.
bool DiscoveryWorks(const ENC_INFO *enc, char *reason, size_t size) {
    for (const ENC_EXPANDER_INFO *exp = enc->expanderInfoList; exp != nullptr; exp = exp->next) {
        vexoenc::PhyListOwner phys;
        if (VEXOSMPExpanderPhyEnum(exp->sasAddress, phys.InOut()) != 0 || !phys) {
            std::snprintf(reason, size, "discovery of expander %llx failed (SMP)", exp->sasAddress);
            return false;
        }
    }
    return true;
}

// Whether unit `enc` is current, needs the update, cannot be examined (failed) or is not updated
// by this release (warning); `reason` says why for the last two.
Verdict Examine(const ENC_INFO *enc, char *reason, size_t size) {
    if (enc->handlerKind == 1) {
        return Verdict::kCurrent;
    }
    if (enc->expanderInfoList == nullptr) {
        VXLIB_LOG("There's no expanderInfoList: %llu", enc->unique);
        std::snprintf(reason, size, "no expander found");
        return Verdict::kFailed;
    }
    bool anyImage = false;
    for (const ENC_EXPANDER_INFO *exp = enc->expanderInfoList; exp != nullptr; exp = exp->next) {
        vexoenc::ExpanderSpecOwner spec;
        if (VEXOEnclosureExpanderSpecGet(exp->expanderModelId, spec.Out()) != 0) {
            VXLIB_LOG("Failed to get model spec: %d", exp->expanderModelId);
            std::snprintf(reason, size,
                          "expander %llx (%.40s, model %d) is not updatable by this release",
                          exp->sasAddress, exp->model, exp->expanderModelId);
            return Verdict::kWarning;
        }
        anyImage = anyImage || spec->targetVersion != 0;
    }
    if (!anyImage) {
        // The head unit's own expander is not this step's to update.
        if (enc->isInternal == 1) {
            return Verdict::kCurrent;
        }
        std::snprintf(reason, size, "this release carries no firmware for %.40s", enc->modelName);
        return Verdict::kWarning;
    }
    int upToDate = 1;
    if (VEXOEnclosureFirmwareIsUpToDate(enc, &upToDate) != 0) {
        VXLIB_LOG("Failed to check is firmware up to date: %llx", enc->unique);
        std::snprintf(reason, size, "firmware revision cannot be read");
        return Verdict::kFailed;
    }
    ENC_FW_IMAGE_PROGRESS progress;
    if (VEXOEnclosureFwImageProgressGet(enc->unique, &progress) < 0) {
        std::snprintf(reason, size, "update record cannot be read");
        return Verdict::kFailed;
    }
    if (progress.known != 0 && progress.complete == 0) {
        // Firmware without its configuration (or neither): whatever the unit runs now, it has
        // not got both images of a release.
        VXLIB_LOG("Last update of %llx did not send both images (sent: %s); updating it again",
                  enc->unique, progress.sent[0] != '\0' ? progress.sent : "none");
        return Verdict::kUpdate;
    }
    if (upToDate == 0) {
        return Verdict::kUpdate;
    }
    // Both images are in the unit. It runs the new firmware: when it ran another one as they
    // went out, it was reset since. (One that already ran it shows no sign of its reset; its
    // pending configuration takes effect at the next one.)
    unsigned long long target = 0;
    if (progress.known != 0 && progress.reset == 0 && progress.runningKnown != 0 &&
        TargetVersionOf(enc, &target) && progress.running != target &&
        VEXOEnclosureFwImageResetSeen(enc->unique) != 0) {
        VXLIB_LOG("Failed to record the reset of %llx", enc->unique);
    }
    return Verdict::kCurrent;
}

// Whether the unit has a port cabled straight to a host adapter: the start of a chain of its
// own (the second chain of a dual-chain head unit).
bool StartsChain(const ENC_INFO *info) {
    for (int i = 0; i < info->widePortNumber; ++i) {
        if (info->ports[i].remoteAddress != 0 && info->ports[i].targetPhyUsage == 0 &&
            info->ports[i].portLabel == ENC_PORT_LABEL_IN) {
            return true;
        }
    }
    return false;
}

// The enclosures in the order they are examined, each unit once: along the cabling from the
// chain head, then along every other chain that starts at a host adapter, then the units the
// cabling walks did not reach. A cabling loop ends a walk at the first unit seen again.
std::vector<ENC_LIST *> Order(ENC_LIST *list) {
    std::vector<ENC_LIST *> order;
    std::set<unsigned long long> seen;
    ENC_LIST *head = EncHeadGet(list);
    auto walk = [&](ENC_LIST *n) {
        while (n != nullptr && n->info != nullptr && seen.insert(n->info->unique).second) {
            order.push_back(n);
            n = EncListNextGet(list, n, head);
        }
    };
    walk(head);
    for (ENC_LIST *n = list; n != nullptr; n = n->next) {
        if (n->info != nullptr && StartsChain(n->info) && seen.count(n->info->unique) == 0) {
            walk(n);
        }
    }
    for (ENC_LIST *n = list; n != nullptr; n = n->next) {
        if (n->info != nullptr && seen.insert(n->info->unique).second) {
            VXLIB_LOG("Enclosure %llx is not reached along the cabling", n->info->unique);
            order.push_back(n);
        }
    }
    return order;
}

// The expanders of the list's units (over both paths of a multipath unit): their names and
// addresses.
struct KnownExpanders {
    std::set<std::string> names;
    std::set<unsigned long long> addresses;
    explicit KnownExpanders(const ENC_LIST *list) {
        for (; list != nullptr; list = list->next) {
            const ENC_INFO *info = list->info;
            if (info == nullptr) {
                continue;
            }
            const ENC_INFO *const views[] = {info, info->paths[0], info->paths[1]};
            for (const ENC_INFO *i : views) {
                for (const ENC_EXPANDER_INFO *e = i != nullptr ? i->expanderInfoList : nullptr;
                     e != nullptr; e = e->next) {
                    names.insert(e->name);
                    addresses.insert(e->sasAddress);
                }
            }
        }
    }
};

ENC_FW_UPDATE_INFO *NewInfo(int encID, unsigned long long unique, const char *product, int state,
                            const char *reason) {
    ENC_FW_UPDATE_INFO *info = VEXOEnclosureFwInfoAlloc();
    if (info == nullptr) {
        VXLIB_LOG("Failed to init enc fw update info");
        return nullptr;
    }
    info->encID = encID;
    info->unique = unique;
    ModelNameOf(product, info->modelName, sizeof info->modelName);
    info->recordState = state;
    std::snprintf(info->reason, sizeof info->reason, "%s", reason);
    return info;
}

// Whether a product string ("<vendor>-<product>") names both the vendor and the product: an
// expander that reports neither, or only one, is not told apart from others by it.
bool Identified(const char *product) {
    size_t len = std::strlen(product);
    return len > 1 && product[0] != '-' && product[len - 1] != '-';
}

// Expanders the enumeration made no unit of: units of a model it does not know or has no table
// entry for. Each one is a unit this release cannot update (warning), or a failure when it cannot
// be identified: its product cannot be read, or its SAS address cannot (such expanders are listed
// together under the address 0, by name in the reason), or the expanders cannot be listed at all.
void UnknownUnits(const ENC_LIST *list, vexoenc::FwInfoListOwner *result) {
    auto add = [result](unsigned long long address, const char *product, int state,
                        const char *reason) {
        if (ENC_FW_UPDATE_INFO *info = NewInfo(-1, address, product, state, reason)) {
            VEXOEnclosureFwInfoListAppend(result->InOut(), info);
        }
    };
    vxlib::SzListOwner names(VXLIBSzListAlloc(0));
    if (!names || VEXOSESExpanderEnum(names.InOut()) != 0) {
        VXLIB_LOG("VEXOSESExpanderEnum() failed. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        VXLIB_LOG("Expansion units: the SAS expanders cannot be listed");
        add(0, "", ENC_FW_RECORD_FAILED, "the SAS expanders cannot be listed");
        return;
    }
    KnownExpanders known(list);
    std::string unaddressed;
    for (int i = 0; i < names->count; ++i) {
        const char *name = VXLIBSzListGet(names.Get(), i);
        if (known.names.count(name) != 0) {
            continue;  // an expander of a unit the check examines
        }
        char path[512];
        std::snprintf(path, sizeof path, VEXO_SAS_DEVICE_DIR "%s/sas_address", name);
        unsigned long long address = 0;
        if (VEXOEnclosureSASAddressGet(path, &address) != 0) {
            VXLIB_LOG("Expander %s: its SAS address cannot be read", name);
            unaddressed += (unaddressed.empty() ? "" : ", ") + std::string(name);
            continue;
        }
        if (!known.addresses.insert(address).second) {
            continue;  // another path's view of an expander of a unit the check examines
        }
        char product[64];
        char reason[128];
        int state = ENC_FW_RECORD_WARNING;
        if (VEXOEnclosureExpanderModelGet(name, product, sizeof product) != 0 ||
            !Identified(product)) {
            product[0] = '\0';
            state = ENC_FW_RECORD_FAILED;
            std::snprintf(reason, sizeof reason, "expander %s cannot be identified", name);
        } else if (VEXOEnclosureSlaveExpanderModelIdGet(product) != 0) {
            // A secondary expander hanging on another expander: that expander speaks for their
            // unit (examined, or reported here when the enumeration made no unit of it either).
            // One whose unit is not known so is a unit of its own that this release passes by.
            char parent[256];
            if (vexoenc::ParentName(name, parent, sizeof parent) &&
                VXLIBSzListFind(names.Get(), parent) >= 0) {
                continue;
            }
            std::snprintf(reason, sizeof reason,
                          "secondary expander %.40s is in no unit this release can examine",
                          product);
        } else {
            std::snprintf(reason, sizeof reason,
                          "unit of model %.40s is not updatable by this release", product);
        }
        VXLIB_LOG("Expansion unit %llx (%s): %s", address, name, reason);
        add(address, product, state, reason);
    }
    if (!unaddressed.empty()) {
        char reason[128];
        std::snprintf(reason, sizeof reason, "SAS address of expander %.80s cannot be read",
                      unaddressed.c_str());
        VXLIB_LOG("Expansion units: %s", reason);
        add(0, "", ENC_FW_RECORD_FAILED, reason);
    }
}

// Why the records of `unique` (more than one) fail: two units that report one address, told
// apart by their module serial numbers, or one unit cabled to two host ports where multipath is
// not supported. Commands to that address cannot tell the records apart either way.
void SharedAddressReason(const ENC_LIST *list, unsigned long long unique, char *reason,
                         size_t size) {
    std::vector<std::string> serials;
    for (; list != nullptr; list = list->next) {
        if (list->info != nullptr && list->info->unique == unique) {
            serials.push_back(vexoenc::UnitSerial(list->info));
        }
    }
    std::set<std::string> distinct(serials.begin(), serials.end());
    if (distinct.count("") != 0) {
        std::snprintf(reason, size,
                      "%zu units report the SAS address %llx (or one is cabled twice)",
                      serials.size(), unique);
    } else if (distinct.size() == 1) {
        std::snprintf(reason, size,
                      "unit %.32s reached through %zu host ports without multipath support (SAS "
                      "address %llx)",
                      serials[0].c_str(), serials.size(), unique);
    } else {
        std::string names;
        for (const std::string &s : distinct) {
            names += (names.empty() ? "" : ", ") + s;
        }
        std::snprintf(reason, size,
                      "%zu units report the SAS address %llx (module serial numbers %.60s)",
                      distinct.size(), unique, names.c_str());
    }
}

// The check of every unit (see VEXOEnclosureFirmwareCheckListGet); the warnings only when
// `withWarnings`.
int CheckList(ENC_FW_UPDATE_INFO **out, bool withWarnings) {
    if (out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad Parameter");
        return -1;
    }
    int limit = VEXOEnclosureMaxGet();
    if (limit <= 0) {
        return -1;
    }
    vexoenc::EncListOwner list;
    int linkError = 0;
    if (!vexoenc::EnumSettled(VEXOEnclosureListEnum, list.InOut(), &linkError)) {
        VXLIB_LOG("Failed to enum enclosure list");
        return -1;
    }
    // Two records of one address (no multipath merge made them one): two units that report the
    // same address, or one unit cabled to two adapters; either way commands to that address
    // cannot tell them apart.
    std::map<unsigned long long, int> records;
    for (const ENC_LIST *n = list.Get(); n != nullptr; n = n->next) {
        if (n->info != nullptr) {
            ++records[n->info->unique];
        }
    }
    vexoenc::FwInfoListOwner result;
    std::vector<ENC_LIST *> order = Order(list.Get());
    for (size_t i = 0; i < order.size(); ++i) {
        const ENC_INFO *enc = order[i]->info;
        int encID = static_cast<int>(i);
        char reason[128] = "";
        Verdict verdict;
        if (encID > limit) {
            std::snprintf(reason, sizeof reason,
                          "beyond the %d expansion units this model supports", limit);
            verdict = enc->handlerKind == 1 ? Verdict::kCurrent : Verdict::kWarning;
        } else if (records[enc->unique] > 1 && enc->handlerKind != 1) {
            SharedAddressReason(list.Get(), enc->unique, reason, sizeof reason);
            verdict = Verdict::kFailed;
        } else if (linkError != 0 && !DiscoveryWorks(enc, reason, sizeof reason)) {
            verdict = Verdict::kFailed;
        } else {
            verdict = Examine(enc, reason, sizeof reason);
        }
        if (verdict == Verdict::kCurrent || (verdict == Verdict::kWarning && !withWarnings)) {
            continue;
        }
        int state = verdict == Verdict::kFailed    ? ENC_FW_RECORD_FAILED
                    : verdict == Verdict::kWarning ? ENC_FW_RECORD_WARNING
                                                   : ENC_FW_RECORD_UNKNOWN;
        if (verdict != Verdict::kUpdate) {
            VXLIB_LOG("Expansion unit %llx (%s): %s", enc->unique, enc->modelName, reason);
        }
        ENC_FW_UPDATE_INFO *info = NewInfo(encID, enc->unique, enc->modelName, state, reason);
        if (info == nullptr) {
            return -1;
        }
        if (!TargetVersionOf(enc, &info->fwTarVer) && verdict == Verdict::kUpdate) {
            VEXOEnclosureFwInfoListFree(info);
            return -1;
        }
        if (verdict == Verdict::kUpdate && VEXOEnclosureFwRecordStateGet(info) != 0) {
            VXLIB_LOG("Failed to get record status");
        }
        VEXOEnclosureFwInfoListAppend(result.InOut(), info);
    }
    vexoenc::FwInfoListOwner unknown;
    UnknownUnits(list.Get(), &unknown);
    while (ENC_FW_UPDATE_INFO *info = unknown.Release()) {
        *unknown.InOut() = info->next;
        info->next = nullptr;
        if (withWarnings || info->recordState == ENC_FW_RECORD_FAILED) {
            VEXOEnclosureFwInfoListAppend(result.InOut(), info);
        } else {
            VEXOEnclosureFwInfoListFree(info);
        }
    }
    if (!withWarnings && linkError != 0) {
        VXLIB_LOG("Enclosure discovery met errors in every attempt");
    }
    *out = result.Release();
    return 0;
}

}  // namespace

extern "C" {

int VEXOEnclosureExpanderFirmwareVersionGet(const char *name, unsigned long long *out) {
    if (name == nullptr || out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    char path[512];
    std::snprintf(path, sizeof path, "%s%s/%s", VEXO_SAS_EXPANDER_DIR, name, "product_rev");
    char rev[8];
    if (VEXOEnclosureFileContentGet(path, rev, sizeof rev) != 0) {
        return -1;
    }
    if (!vexoenc::ParseHex64(rev, out)) {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        VXLIB_LOG("Product revision of %s is not hexadecimal: %s", name, rev);
        return -1;
    }
    return 0;
}

int VEXOEnclosureFirmwareIsUpToDate(const ENC_INFO *enc, int *upToDate) {
    if (enc == nullptr || upToDate == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Bad parameter");
        return -1;
    }
    if (enc->handlerKind == 1) {
        *upToDate = 1;
        return 0;
    }
    if (enc->expanderInfoList == nullptr) {
        VXLIB_LOG("There's no expanderInfoList: %llu", enc->unique);
        return -1;
    }
    for (const ENC_EXPANDER_INFO *exp = enc->expanderInfoList; exp != nullptr; exp = exp->next) {
        unsigned long long running = 0;
        if (VEXOEnclosureExpanderFirmwareVersionGet(exp->name, &running) != 0) {
            VXLIB_LOG("Failed to get firmware version from sysfs %llx", exp->sasAddress);
            return -1;
        }
        vexoenc::ExpanderSpecOwner spec;
        if (VEXOEnclosureExpanderSpecGet(exp->expanderModelId, spec.Out()) != 0) {
            VXLIB_LOG("Failed to get model spec: %d", exp->expanderModelId);
            return -1;
        }
        // Any difference counts: a unit running newer firmware is brought to the package's.
        if (spec->targetVersion != 0 && spec->targetVersion != running) {
            *upToDate = 0;
            return 0;
        }
    }
    *upToDate = 1;
    return 0;
}

int VEXOEnclosureMaxGet(void) {
    char value[64];
    if (VXLIBFileGetKeyValue(VXLIB_CAPABILITY_FILE, "sas_enclosure_max", value, sizeof value, 0) <=
        0) {
        return 0;
    }
    int max = 0;
    return vexoenc::ParseInt(value, &max) ? max : 0;
}

int VEXOEnclosureFirmwareNeedUpdateListGet(ENC_FW_UPDATE_INFO **out) {
    return CheckList(out, false);
}

int VEXOEnclosureFirmwareCheckListGet(ENC_FW_UPDATE_INFO **out) {
    return CheckList(out, true);
}

}  // extern "C"
