// Ports and disks of the enclosures: what each expander's phys are cabled to (DISCOVER LIST),
// which disk sits in which slot, and the same for the head unit's host adapters from sysfs.
#include <fcntl.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_internal.h"
#include "enclosure/ses.h"

namespace {

struct ExpanderSpec {
    vexoenc::ExpanderSpecOwner s;
    bool Load(int model) { return VEXOEnclosureExpanderSpecGet(model, s.Out()) == 0; }
    int Usage(int phy) const { return s && phy >= 0 && phy < s->phyCount ? s->phyUsage[phy] : -1; }
    int Label(int port) const {
        return s && port >= 1 && port <= s->widePortNumber ? s->portLabels[port - 1] : 0;
    }
};

bool IsWidePort(int code) {
    return code >= ENC_PHY_WIDE_PORT_FIRST && code <= ENC_PHY_WIDE_PORT_LAST;
}

// The expanders by SAS address, for the neighbours a port is cabled to: those of the list
// first, the whole SAS device class (read once) for any other.
class ExpanderDirectory {
  public:
    ExpanderDirectory(const ENC_LIST *list, const std::vector<vexoenc::ExpanderFacts> &facts)
        : facts_(facts) {
        for (; list != nullptr; list = list->next) {
            for (const ENC_EXPANDER_INFO *e = list->info->expanderInfoList; e != nullptr;
                 e = e->next) {
                known_.push_back({e->sasAddress, e->name});
            }
        }
    }
    // The expander model of the expander at `address` (either table), 0 when unknown.
    int ModelOf(unsigned long long address) {
        const Entry *e = Find(address);
        if (e == nullptr && !scanned_) {
            Scan();
            e = Find(address);
        }
        if (e == nullptr) {
            return 0;
        }
        for (const vexoenc::ExpanderFacts &f : facts_) {
            if (f.name == e->name) {
                return f.primaryModel != 0 ? f.primaryModel : f.secondaryModel;
            }
        }
        return 0;
    }

  private:
    struct Entry {
        unsigned long long address = 0;
        std::string name;
    };
    const Entry *Find(unsigned long long address) const {
        for (const Entry &e : known_) {
            if (e.address == address) {
                return &e;
            }
        }
        return nullptr;
    }
    void Scan() {
        scanned_ = true;
        vexoenc::Glob g;
        if (g.Run(VEXO_SAS_DEVICE_DIR "expander-*/sas_address") != 0) {
            return;
        }
        for (size_t i = 0; i < g.Count(); ++i) {
            Entry e;
            if (VEXOEnclosureSASAddressGet(g[i], &e.address) != 0) {
                continue;
            }
            const char *start = std::strstr(g[i], "expander");
            if (start == nullptr) {
                VXLIB_LOG("szPtr is NULL when trying to strstr to get expander in %s", g[i]);
                continue;
            }
            const char *end = std::strchr(start, '/');
            e.name = end != nullptr ? std::string(start, end) : std::string(start);
            known_.push_back(std::move(e));
        }
    }
    const std::vector<vexoenc::ExpanderFacts> &facts_;
    std::vector<Entry> known_;
    bool scanned_ = false;
};

// The address the enclosure will be known by (its unique address is set after this step).
unsigned long long EnclosureAddress(const ENC_INFO *enc) {
    if (enc->HBAInfoList != nullptr) {
        return enc->HBAInfoList->sasAddress;
    }
    const ENC_EXPANDER_INFO *primary = vexoenc::PrimaryExpander(enc);
    return primary != nullptr ? primary->sasAddress : 0;
}

// Links port `port` to (`t`, `label`, `address`) unless it is already linked elsewhere.
bool Link(ENC_WIDE_PORT_INFO *port, int t, int label, unsigned long long address) {
    if (port->remoteAddress != 0 && port->remoteAddress != address) {
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        VXLIB_LOG("bind-4 linkage is illegal." VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        return false;
    }
    if (!IsWidePort(t)) {
        VXLIB_LOG("Illegal targetPhyUsage %d, not remote wide port", t);
        return false;
    }
    port->targetPhyUsage = t;
    port->remotePortLabel = label;
    port->remoteAddress = address;
    return true;
}

// The disk id of a block device path: the first nonzero number in its last ":" part
// ("block:sas12" gives 12), 0 when there is none.
int DiskIdOf(const char *path) {
    const char *part = std::strrchr(path, ':');
    part = part != nullptr ? part + 1 : vexoenc::BaseName(path);
    while (*part != '\0') {
        if (*part >= '0' && *part <= '9') {
            char *end = nullptr;
            long v = std::strtol(part, &end, 10);
            if (v > 0 && v <= INT_MAX) {
                return static_cast<int>(v);
            }
            part = end;
        } else {
            ++part;
        }
    }
    return 0;
}

// Puts disk `id` into the slot of phy usage code `code`. False when the code names a slot the
// enclosure does not have.
bool PlaceDisk(ENC_INFO *enc, int code, int id, unsigned long long address) {
    if (code >= ENC_PHY_SLOT_FIRST && code <= ENC_PHY_SLOT_LAST) {
        int slot = code - ENC_PHY_SLOT_FIRST;
        if (slot >= enc->diskMax) {
            VXLIB_LOG(
                "diskIdx:%d of diskId:%d exceeds diskMax:%d in enclosure %llx, please check "
                "enclosure hw spec, model:%s",
                slot, id, enc->diskMax, address, enc->modelName);
            return false;
        }
        enc->disks[slot] = id;
    } else if (code >= ENC_PHY_CACHE_FIRST && code <= ENC_PHY_CACHE_LAST) {
        int slot = code - ENC_PHY_CACHE_FIRST;
        if (slot >= enc->cacheMax) {
            VXLIB_LOG(
                "diskIdx:%d of diskId:%d exceeds cacheMax:%d in enclosure %llx, please check "
                "enclosure hw spec, model:%s",
                slot, id, enc->cacheMax, address, enc->modelName);
            return false;
        }
        enc->cacheDisks[slot] = id;
    }
    return true;
}

// The ports of `enc` that expander `exp` serves, from its phy list.
void ExpanderPorts(ENC_INFO *enc, const ENC_EXPANDER_INFO *exp, const ExpanderSpec &spec,
                   const SMP_PHY_INFO *phys, ExpanderDirectory *dir, int *linkError) {
    int hostModel = -1;  // looked up at the first phy cabled to a host adapter
    for (const SMP_PHY_INFO *p = phys; p != nullptr; p = p->next) {
        int w = spec.Usage(p->phy);
        if (!IsWidePort(w) || w > enc->widePortNumber) {
            continue;
        }
        ENC_WIDE_PORT_INFO *port = &enc->ports[w - 1];
        port->portLabel = spec.Label(w);
        if (p->attachedDeviceType == SMP_DEVICE_NONE) {
            continue;
        }
        if (p->attachedDeviceType == SMP_DEVICE_END) {
            // An end device on a port phy is a host adapter.
            if (hostModel < 0) {
                int hostId = 0;
                char host[32];
                hostModel = 0;
                if (vexoenc::ExpanderHostId(exp->name, &hostId)) {
                    std::snprintf(host, sizeof host, "host%d", hostId);
                    hostModel = VEXOEnclosureHostControllerModelGet(host);
                }
            }
            if (hostModel == 0) {
                port->targetPhyUsage = 0;
                port->remotePortLabel = ENC_PORT_LABEL_OUT;
                port->remoteAddress = p->attachedSASAddress;
                continue;
            }
            int t = VEXOEnclosureDirectHostPhyMapping(hostModel, p->attachedPhy);
            if (!Link(port, t, ENC_PORT_LABEL_OUT, p->attachedSASAddress)) {
                VXLIB_LOG("Failed to get remote HBA's phy spec.");
                *linkError = 1;
            }
            continue;
        }
        ExpanderSpec remote;
        int model = dir->ModelOf(p->attachedSASAddress);
        int t = -1;
        if (model != 0 && remote.Load(model)) {
            t = remote.Usage(p->attachedPhy);
        }
        if (!Link(port, t, remote.Label(t), p->attachedSASAddress)) {
            VXLIB_LOG("Failed to get remote expander's phy spec.");
            *linkError = 1;
        }
    }
}

// The disks behind expander `exp`, placed by the phy each one is attached to.
void ExpanderDisks(ENC_INFO *enc, const ENC_EXPANDER_INFO *exp, const ExpanderSpec &spec,
                   const SMP_PHY_INFO *phys, int *linkError) {
    static const char kPattern[] = "port-*/end_device-*/target*/*/block:*";
    vexoenc::Fd device = vexoenc::OpenExpanderDir(exp->name, "device");
    if (!device) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        VXLIB_LOG("error in glob function error:%d path:%s%s/device/%s", GLOB_ABORTED,
                  VEXO_SAS_EXPANDER_DIR, exp->name, kPattern);
        VXLIB_LOG("EnclosureDiskStatusGet() failed. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
        *linkError = 1;
        return;
    }
    std::vector<std::string> matches;
    vexoenc::GlobAt(device.Get(), kPattern, &matches);
    for (const std::string &match : matches) {
        int id = DiskIdOf(match.c_str());
        if (id == 0) {
            continue;
        }
        std::string rel = match + "/device/sas_address";
        std::string shown = std::string(VEXO_SAS_EXPANDER_DIR) + exp->name + "/device/" + rel;
        unsigned long long address = 0;
        if (vexoenc::SASAddressGetAt(device.Get(), rel.c_str(), shown.c_str(), &address) != 0) {
            VXLIB_LOG("VEXOEnclosureSASAddressGet() failed. DiskAddressPath:%s " VXLIB_ERR_FMT,
                      shown.c_str(), VXLIB_ERR_ARGS);
            continue;
        }
        const SMP_PHY_INFO *p = phys;
        while (p != nullptr &&
               (p->attachedDeviceType != SMP_DEVICE_END || p->attachedSASAddress != address)) {
            p = p->next;
        }
        if (p != nullptr && !PlaceDisk(enc, spec.Usage(p->phy), id, EnclosureAddress(enc))) {
            *linkError = 1;
        }
    }
}

// The host adapter of the head unit with SCSI host number `hostNo`, or null.
const ENC_HBA_INFO *HostByNumber(const ENC_INFO *head, int hostNo) {
    for (const ENC_HBA_INFO *h = head->HBAInfoList; h != nullptr; h = h->next) {
        if (h->hostNo == hostNo) {
            return h;
        }
    }
    return nullptr;
}

// The wide port of the expander at `address` that is cabled to `hba`, with its label; false
// when it cannot be told.
bool RemotePortOf(unsigned long long address, const ENC_HBA_INFO *hba, ExpanderDirectory *dir,
                  int *t, int *label) {
    vexoenc::PhyListOwner phys;
    if (VEXOSMPExpanderPhyEnum(address, phys.InOut()) != 0) {
        return false;
    }
    ExpanderSpec spec;
    int model = dir->ModelOf(address);
    if (model == 0 || !spec.Load(model)) {
        return false;
    }
    for (const SMP_PHY_INFO *p = phys.Get(); p != nullptr; p = p->next) {
        if (p->attachedDeviceType == SMP_DEVICE_END && p->attachedSASAddress == hba->sasAddress &&
            IsWidePort(spec.Usage(p->phy))) {
            *t = spec.Usage(p->phy);
            *label = spec.Label(*t);
            return true;
        }
    }
    return false;
}

// The head unit's ports: every port of a host adapter that leads to an expander.
void HostPorts(ENC_INFO *head, ExpanderDirectory *dir, int *linkError) {
    for (const ENC_HBA_INFO *hba = head->HBAInfoList; hba != nullptr; hba = hba->next) {
        const ENC_DIRECT_HOST_SPEC *spec = VEXOEnclosureDirectHostSpecGet(hba->directHostModelId);
        if (spec == nullptr) {
            continue;
        }
        char pattern[256];
        std::snprintf(pattern, sizeof pattern, "%s%s/device/port-*", VEXO_SAS_HOST_DIR, hba->name);
        vexoenc::Glob ports;
        if (ports.Run(pattern) != 0) {
            continue;
        }
        for (size_t i = 0; i < ports.Count(); ++i) {
            std::string base = ports[i];
            vexoenc::Glob phy;
            vexoenc::Glob exp;
            int hostNo = 0;
            int phyNo = 0;
            if (phy.Run((base + "/phy-*").c_str()) != 0 ||
                std::sscanf(vexoenc::BaseName(phy[0]), "phy-%d:%d", &hostNo, &phyNo) != 2 ||
                exp.Run((base + "/expander-*").c_str()) != 0) {
                continue;  // no phy, or a directly attached disk
            }
            int w = phyNo >= 0 && phyNo < spec->phyCount ? spec->phyUsage[phyNo] : -1;
            if (!IsWidePort(w) || w > head->widePortNumber) {
                continue;
            }
            const char *name = vexoenc::BaseName(exp[0]);
            char path[512];
            std::snprintf(path, sizeof path, VEXO_SAS_DEVICE_DIR "%s/sas_address", name);
            unsigned long long address = 0;
            if (VEXOEnclosureSASAddressGet(path, &address) != 0) {
                VXLIB_LOG("HostPhyRemoteAddrGet() failed");
                *linkError = 1;
                continue;
            }
            int t = 0;
            int label = 0;
            if (!RemotePortOf(address, hba, dir, &t, &label)) {
                VXLIB_ERR_SET(ERR_BAD_FORMAT);
                VXLIB_LOG("HostPortStatusGet() failed. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
                *linkError = 1;
                continue;
            }
            ENC_WIDE_PORT_INFO *port = &head->ports[w - 1];
            if (port->remoteAddress != 0 && port->remoteAddress != address) {
                // Two adapters on one port of the head: the adapter of the second path shares
                // the port with the first one, which keeps it.
                if (spec->portRole == ENC_HOST_ROLE_SECOND_PATH) {
                    continue;
                }
                VXLIB_LOG("bind-4 linkage is illegal." VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
                *linkError = 1;
                continue;
            }
            port->targetPhyUsage = t;
            port->remoteAddress = address;
            port->remotePortLabel = label;
            port->portLabel = ENC_PORT_LABEL_OUT;
        }
    }
}

// The head unit's own bays: each disk whose port holds a phy of one of its adapters.
void HostDisks(ENC_INFO *head, int *linkError) {
    vexoenc::Glob disks;
    int rc = disks.Run("/sys/block/sas*");
    if (rc != 0) {
        if (rc != GLOB_NOMATCH) {
            VXLIB_ERR_SET(ERR_OPEN_FAILED);
            VXLIB_LOG("HostDiskStatusGet() failed. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
            *linkError = 1;
        }
        return;
    }
    for (size_t i = 0; i < disks.Count(); ++i) {
        int id = DiskIdOf(disks[i]);
        if (id == 0) {
            continue;
        }
        // the port the disk is attached through, which holds its phy
        std::string port = std::string(disks[i]) + "/device/../../..";
        vexoenc::Fd dir(open(port.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::vector<std::string> phy;
        if (dir) {
            vexoenc::GlobAt(dir.Get(), "phy-*", &phy);
        }
        if (phy.empty()) {
            continue;
        }
        // Host phys are "phy-H:N"; phys of expanders have a third number.
        int hostNo = 0;
        int phyNo = 0;
        int used = 0;
        const char *name = phy[0].c_str();
        if (std::sscanf(name, "phy-%d:%d%n", &hostNo, &phyNo, &used) != 2 || name[used] != '\0') {
            continue;
        }
        const ENC_HBA_INFO *hba = HostByNumber(head, hostNo);
        if (hba == nullptr) {
            continue;
        }
        int code = VEXOEnclosureDirectHostPhyMapping(hba->directHostModelId, phyNo);
        if (!PlaceDisk(head, code, id, EnclosureAddress(head))) {
            *linkError = 1;
        }
    }
}

}  // namespace

namespace vexoenc {

void FillPortsAndDisks(ENC_LIST *list, ENC_INFO *head, const std::vector<ExpanderFacts> &facts,
                       int *linkError) {
    ExpanderDirectory dir(list, facts);
    if (head != nullptr) {
        HostPorts(head, &dir, linkError);
        HostDisks(head, linkError);
    }
    for (; list != nullptr; list = list->next) {
        ENC_INFO *enc = list->info;
        for (const ENC_EXPANDER_INFO *exp = enc->expanderInfoList; exp != nullptr;
             exp = exp->next) {
            vexoenc::PhyListOwner phys;
            if (VEXOSMPExpanderPhyEnum(exp->sasAddress, phys.InOut()) != 0) {
                VXLIB_LOG("VEXOSMPExpanderPhyEnum() failed. ExpanderAddress:%llx" VXLIB_ERR_FMT,
                          exp->sasAddress, VXLIB_ERR_ARGS);
                *linkError = 1;
                continue;
            }
            if (!phys) {
                VXLIB_ERR_SET(ERR_BAD_PARAMETER);
                VXLIB_LOG("EnclosurePortStatusGet() failed. " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
                *linkError = 1;
                continue;
            }
            ExpanderSpec spec;
            spec.Load(exp->expanderModelId);
            ExpanderPorts(enc, exp, spec, phys.Get(), &dir, linkError);
            ExpanderDisks(enc, exp, spec, phys.Get(), linkError);
        }
    }
}

}  // namespace vexoenc
