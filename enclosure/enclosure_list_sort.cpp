// The enclosure list in cabling order. A walk starts at the chain head and follows the cabling
// (EncListNextGet) while every unit passes the checks of its ordering; the nodes it accepts
// stay in the enumerated list until the walk ends, so that the chain can still be followed
// through them (the second chain of a multipath head is traced backwards over units already
// passed), and then move to the ordered list in walk order.
//
// The walks keep no enclosure numbering of their own (no index record under /run/vexosas or
// /var/lib/vexosas): nothing here reads one, and the ids users see come from the id mapping
// that the enclosure id lookup reads (enclosure_cache.h).
#include <unistd.h>

#include <string_view>
#include <vector>

#include "core/conf.h"
#include "core/error.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_fw.h"
#include "enclosure/enclosure_order.h"

namespace {

// Head models and their orderings. Model 17 (HU11) takes the dual link like HU14: both are
// the head units that take units of model 11.
constexpr int kDualLinkHeads[] = {1, 4, 8, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 27};
constexpr int kBananaSplitHeads[] = {3, 7};
constexpr int kDualChainHeads[] = {5};

// Unit models that may share one chain; every other model shares it only with itself.
constexpr int kSharedFamily[] = {9, 10, 11, 25, 26};

// Units that report no board location.
constexpr int kNoBoardLocModels[] = {24, 25, 26};

// Head units (hardware strings) whose units must sit on their primary controller board: the
// heads cabled to the units through their own adapters, with a single path per unit (HU13
// shares the adapters and cabling of HU10 and HU12).
constexpr std::string_view kBoardLocHeads[] = {"HU05", "HU06", "HU07", "HU09", "HU10",
                                               "HU12", "HU13", "HU15", "HU16"};

// The only unit model accepted behind these head units, and refused behind every other.
constexpr std::string_view kModel11Heads[] = {"HU11", "HU14"};
constexpr int kModel11 = 11;
// Behind a head of this model, units of that one are refused.
constexpr int kBlockingHeadModel = 4;
constexpr int kBlockedBehindIt = 2;

template <typename T, size_t N, typename V>
bool In(const T (&table)[N], const V &value) {
    for (const T &item : table) {
        if (item == value) {
            return true;
        }
    }
    return false;
}

// The family tag of a unit model: one tag for the shared family, the model for the others.
int FamilyOf(int model) {
    return In(kSharedFamily, model) ? -1 : model;
}

// Whether units of `model` (the first of their family in the chain) are refused behind a head
// unit with hardware string `hw` whose chain head has model `headModel`.
bool ExternalIsBlock(std::string_view hw, int headModel, int model) {
    bool blocked = In(kModel11Heads, hw) ? model != kModel11 : model == kModel11;
    return blocked || (headModel == kBlockingHeadModel && model == kBlockedBehindIt);
}

bool Multipath() {
    return VXLIBConfSupportMultipath() != 0;
}

// Marks the out ports of `from` that lead to `to` as rejected links; false when none does.
bool DownLinkInvalidSet(ENC_INFO *from, const ENC_INFO *to) {
    bool any = false;
    for (int i = 0; from != nullptr && i < from->widePortNumber; ++i) {
        ENC_WIDE_PORT_INFO &p = from->ports[i];
        if (p.portLabel == ENC_PORT_LABEL_OUT && p.remoteAddress != 0 &&
            p.remoteAddress == to->unique) {
            p.linkValid = 0;
            any = true;
        }
    }
    return any;
}

// The nodes a walk accepted, in walk order.
class Walk {
  public:
    explicit Walk(ENC_LIST **list) : list_(list) {}
    void Accept(ENC_LIST *node) { nodes_.push_back(node); }
    bool Accepted(const ENC_LIST *node) const {
        for (const ENC_LIST *n : nodes_) {
            if (n == node) {
                return true;
            }
        }
        return false;
    }
    ENC_INFO *Last() const { return nodes_.empty() ? nullptr : nodes_.back()->info; }
    // Moves the accepted nodes from the walked list to the tail of `*out`.
    void Hand(ENC_LIST **out) {
        for (ENC_LIST *n : nodes_) {
            VEXOEnclosureListRemove(list_, n);
            VEXOEnclosureListAdd(out, n);
        }
        nodes_.clear();
    }

  private:
    ENC_LIST **list_;
    std::vector<ENC_LIST *> nodes_;
};

// The chain limit: "sas_enclosure_max" units behind the chain head. -1 when below 1.
int ChainLimit() {
    int limit = VEXOEnclosureMaxGet();
    if (limit < 1) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Invalid sas_enclosure_max %d", limit);
        return -1;
    }
    return limit;
}

// The links of the head unit's host adapters (multipath): a port served by an adapter of the
// first path must lead to an in port, one served by an adapter of the second path to an out
// port (the far end of the chain). Adapters of both paths may share a head port; its link is
// valid when it fits either of them.
int MpHostPortIsValid(ENC_INFO *head) {
    if (!Multipath() || head->HBAInfoList == nullptr) {
        VXLIB_LOG("not support multipath or not host");
        return -1;
    }
    for (int w = 0; w < head->widePortNumber; ++w) {
        ENC_WIDE_PORT_INFO &port = head->ports[w];
        if (port.remoteAddress == 0) {
            continue;
        }
        bool served = false;
        bool fits = false;
        for (const ENC_HBA_INFO *hba = head->HBAInfoList; hba != nullptr; hba = hba->next) {
            const ENC_DIRECT_HOST_SPEC *spec =
                VEXOEnclosureDirectHostSpecGet(hba->directHostModelId);
            if (spec == nullptr) {
                VXLIB_ERR_SET(ERR_BAD_PARAMETER);
                VXLIB_LOG("Failed to get model spec: %d", hba->directHostModelId);
                return -1;
            }
            for (int j = 0; j < spec->widePortCount; ++j) {
                if (spec->widePorts[j] != w) {
                    continue;
                }
                served = true;
                int wanted = spec->portRole == ENC_HOST_ROLE_FIRST_PATH ? ENC_PORT_LABEL_IN
                                                                        : ENC_PORT_LABEL_OUT;
                fits = fits || port.remotePortLabel == wanted;
            }
        }
        if (served && !fits) {
            port.linkValid = 0;
        }
    }
    return 0;
}

// Whether `e` is cabled back to a host adapter of the head unit `head` from an out port: the
// far end of a chain that a second path reaches.
bool CabledBack(const ENC_INFO *e, const ENC_INFO *head) {
    if (head == nullptr) {
        return false;
    }
    for (int i = 0; i < e->widePortNumber; ++i) {
        const ENC_WIDE_PORT_INFO &p = e->ports[i];
        if (p.portLabel != ENC_PORT_LABEL_OUT || p.remoteAddress == 0) {
            continue;
        }
        for (const ENC_HBA_INFO *hba = head->HBAInfoList; hba != nullptr; hba = hba->next) {
            if (hba->sasAddress == p.remoteAddress) {
                return true;
            }
        }
    }
    return false;
}

// The downstream links of `e`: its cabled out ports must all end on in ports of one and the
// same neighbour (the one the first of them reaches), on that neighbour's ports in the order of
// its own. Other cabled out ports become rejected links. 1 when a valid out link remains or
// none is cabled, 0 when every cabled one was rejected, -1 when the ports cannot be read.
int GeneralDownPortIsValid(ENC_INFO *e) {
    int count = VEXOEnclosurePortCountGet(e);
    if (count < 0 || (count > 0 && e->ports == nullptr)) {
        return -1;
    }
    unsigned long long neighbour = 0;
    int lastTarget = 0;
    int cabled = 0;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        ENC_WIDE_PORT_INFO &p = e->ports[i];
        if (p.portLabel != ENC_PORT_LABEL_OUT || p.remoteAddress == 0) {
            continue;
        }
        ++cabled;
        bool ok = p.remotePortLabel == ENC_PORT_LABEL_IN;
        if (ok && neighbour == 0) {
            neighbour = p.remoteAddress;
        }
        ok = ok && p.remoteAddress == neighbour && p.targetPhyUsage > lastTarget;
        if (ok) {
            lastTarget = p.targetPhyUsage;
            ++kept;
        } else {
            p.linkValid = 0;
        }
    }
    return cabled > 0 && kept == 0 ? 0 : 1;
}

// What a walk decided at an enclosure.
enum class Step {
    kNext,     // on to the next enclosure
    kEnd,      // the walk ends here; validity untouched
    kInvalid,  // the walk ends here; the cabling is invalid
    kFail,     // a check failed
};

// The checks of the dual-link walk for units behind the chain head.
class UnitChecks {
  public:
    // The model of the enclosure the chain starts at.
    void ChainHead(int model) { headModel_ = model; }

    Step Judge(ENC_INFO *e, ENC_INFO *previous) {
        // one family per chain, fixed by its first unit
        if (family_ == 0) {
            family_ = FamilyOf(e->modelId);
            firstModel_ = e->modelId;
        } else if (FamilyOf(e->modelId) != family_) {
            VXLIB_LOG("Enclosure %llx of model %d does not fit a chain of model %d", e->unique,
                      e->modelId, firstModel_);
            return Step::kInvalid;
        }
        if (!HwVersion()) {
            VXLIB_LOG("ExternalIsBlock() failed.");
            return Step::kFail;
        }
        if (ExternalIsBlock(hw_, headModel_, firstModel_)) {
            VXLIB_LOG("Enclosure %llx of model %d is not supported behind %s", e->unique,
                      e->modelId, hw_);
            return Step::kEnd;
        }
        if (Step v = BoardLocation(e, previous); v != Step::kNext) {
            return v;
        }
        int upToDate = 0;
        if (VEXOEnclosureFirmwareIsUpToDate(e, &upToDate) != 0) {
            VXLIB_LOG("Failed to check is firmware up to date: %llx", e->unique);
            return Step::kFail;
        }
        if (!upToDate) {
            VXLIB_LOG("Enclosure %llx runs other firmware than this release's", e->unique);
            return Step::kEnd;
        }
        return Step::kNext;
    }

  private:
    bool HwVersion() {
        if (hw_[0] == '\0' && VEXOEnclosureHWVersionGet(hw_, sizeof hw_) != 0) {
            hw_[0] = '\0';
            VXLIB_LOG("VexoHWVersionGet failed");
            return false;
        }
        return true;
    }

    Step BoardLocation(ENC_INFO *e, ENC_INFO *previous) {
        if (In(kNoBoardLocModels, e->modelId) || !In(kBoardLocHeads, std::string_view(hw_))) {
            return Step::kNext;
        }
        if (noCheckMarker_ < 0) {
            noCheckMarker_ = access(ENC_NO_CHECK_LOC_FILE, F_OK) == 0 ? 1 : 0;
            if (noCheckMarker_) {
                VXLIB_LOG("Skip board location check");
            }
        }
        if (noCheckMarker_) {
            return Step::kNext;
        }
        int location = 0;
        if (VEXOEnclosureBoardLocGet(e, &location) != 0) {
            VXLIB_LOG("Fail to get enclosure board location : %llx.", e->unique);
            VXLIB_LOG("Fail to check is invalid board location");
            return Step::kFail;
        }
        if (location == ENC_BOARD_LOC_PRIMARY) {
            return Step::kNext;
        }
        VXLIB_LOG("Enclosure %llx is cabled through its board %d", e->unique, location);
        if (!DownLinkInvalidSet(previous, e)) {
            VXLIB_LOG("Enclosure Set DownLink invalid fail");
        }
        return Step::kInvalid;
    }

    int headModel_ = 0;
    int family_ = 0;
    int firstModel_ = 0;
    int noCheckMarker_ = -1;
    char hw_[32] = "";
};

// The enclosure that follows `cur`, or null at the end of the chain; an enclosure the walk
// passed already (the cabling runs back to it) ends it too.
ENC_LIST *NextOf(ENC_LIST *list, ENC_LIST *cur, ENC_LIST *head, const Walk &walk) {
    ENC_LIST *next = EncListNextGet(list, cur, head);
    return next != nullptr && !walk.Accepted(next) ? next : nullptr;
}

// Walks the chain of `*list` from its head over at most the head and "sas_enclosure_max"
// units, asking `visit` (walk, node, position) about each enclosure; `visit` accepts the nodes
// it keeps. The accepted nodes move to `*out`. A walk that reaches the end of the chain sets
// valid = 1.
template <typename Visit>
int WalkChain(ENC_LIST **list, ENC_LIST **out, int *valid, Visit visit) {
    int limit = ChainLimit();
    if (limit < 0) {
        return -1;
    }
    ENC_LIST *head = EncHeadGet(*list);
    if (head == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Can not find enclosure list's head");
        return -1;
    }
    Walk walk(list);
    int rc = 0;
    ENC_LIST *cur = head;
    for (int n = 0;; ++n) {
        Step step = visit(walk, cur, n);
        if (step != Step::kNext) {
            if (step == Step::kInvalid) {
                *valid = 0;
            }
            rc = step == Step::kFail ? -1 : 0;
            break;
        }
        ENC_LIST *next = NextOf(*list, cur, head, walk);
        if (next == nullptr) {
            *valid = 1;
            break;
        }
        if (n + 1 > limit) {
            break;  // the chain head and `limit` units
        }
        cur = next;
    }
    walk.Hand(out);
    return rc;
}

// The banana-split walk: every enclosure of the chain sits on the same board location as the
// first, and its out ports lead to in ports.
int BananaSplitWalk(ENC_LIST **list, ENC_LIST **out, int *valid) {
    int firstLocation = 0;
    return WalkChain(list, out, valid, [&](Walk &walk, ENC_LIST *node, int n) {
        ENC_INFO *e = node->info;
        int location = 0;
        if (VEXOEnclosureBoardLocGet(e, &location) != 0) {
            VXLIB_LOG("Failed to VEXOEnclosureBoardLocGet of %llx", e->unique);
            return Step::kFail;
        }
        if (n == 0) {
            firstLocation = location;
        } else if (location != firstLocation) {
            VXLIB_LOG("Enclosure %llx is cabled through its board %d, the chain through %d",
                      e->unique, location, firstLocation);
            DownLinkInvalidSet(walk.Last(), e);
            return Step::kInvalid;
        }
        walk.Accept(node);
        int outPorts = 0;
        int rejected = 0;
        for (int i = 0; i < e->widePortNumber; ++i) {
            ENC_WIDE_PORT_INFO &p = e->ports[i];
            if (p.portLabel != ENC_PORT_LABEL_OUT) {
                continue;
            }
            ++outPorts;
            if (p.remoteAddress != 0 && p.remotePortLabel != ENC_PORT_LABEL_IN) {
                p.linkValid = 0;
                ++rejected;
            }
        }
        return outPorts > 0 && rejected == outPorts ? Step::kInvalid : Step::kNext;
    });
}

}  // namespace

extern "C" {

int VEXOEnclosureListAdd(ENC_LIST **head, ENC_LIST *node) {
    if (head == nullptr || node == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Error parameter for VEXOEnclosureListAdd()");
        return -1;
    }
    ENC_LIST **link = head;
    for (; *link != nullptr; link = &(*link)->next) {
        if (*link == node) {
            // appending it again would close the list into a ring
            VXLIB_ERR_SET(ERR_BAD_PARAMETER);
            VXLIB_LOG("Enclosure list node is in the list already");
            return -1;
        }
    }
    *link = node;
    return 0;
}

int VEXOEnclosureListSortedDualLinkGet(ENC_LIST **list, ENC_LIST **out, int *valid, int chain) {
    if (list == nullptr || out == nullptr || valid == nullptr || (chain != 0 && chain != 1)) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Error parameter for VEXOEnclosureListSortedDualLinkGet()");
        return -1;
    }
    *out = nullptr;
    const bool multipath = Multipath();
    ENC_INFO *headUnit = nullptr;
    UnitChecks checks;
    return WalkChain(list, out, valid, [&](Walk &walk, ENC_LIST *node, int n) {
        ENC_INFO *e = node->info;
        if (n == 0) {
            checks.ChainHead(e->modelId);
        }
        if (e->isInternal == 1) {
            if (multipath && e->HBAInfoList != nullptr && MpHostPortIsValid(e) != 0) {
                VXLIB_LOG("MpHostPortIsValid error");
                return Step::kFail;
            }
            headUnit = e;
            walk.Accept(node);
            return Step::kNext;
        }
        if (Step step = checks.Judge(e, walk.Last()); step != Step::kNext) {
            return step;
        }
        walk.Accept(node);
        if (multipath && CabledBack(e, headUnit)) {
            return Step::kNext;
        }
        int down = GeneralDownPortIsValid(e);
        if (down < 0) {
            VXLIB_ERR_SET(ERR_BAD_PARAMETER);
            VXLIB_LOG("GeneralDownPortIsValid error");
            return Step::kFail;
        }
        return down == 0 ? Step::kInvalid : Step::kNext;
    });
}

int VEXOEnclosureListSortDualLink(ENC_LIST **list, int *valid) {
    if (list == nullptr || valid == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    ENC_LIST *ordered = nullptr;
    int rc = VEXOEnclosureListSortedDualLinkGet(list, &ordered, valid, 0);
    VEXOEnclosureListFree(*list);
    *list = ordered;
    return rc;
}

int VEXOEnclosureListSortDualChain(ENC_LIST **list, int *valid) {
    if (list == nullptr || valid == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    ENC_LIST *first = nullptr;
    int rc = VEXOEnclosureListSortedDualLinkGet(list, &first, valid, 0);
    // The second chain starts at a unit cabled straight to a host adapter; without one, the
    // units left over belong to no chain.
    if (rc == 0 && EncHeadGet(*list) != nullptr) {
        ENC_LIST *second = nullptr;
        int secondValid = 0;
        rc = VEXOEnclosureListSortedDualLinkGet(list, &second, &secondValid, 1);
        while (rc == 0 && second != nullptr) {
            ENC_LIST *node = second;
            if (node->info == nullptr) {
                VXLIB_LOG("failed to get enclosure info on the second chain");
                break;
            }
            ENC_INFO *same = nullptr;
            if (VEXOEnclosureGet(first, &same, node->info->unique) == 0 && same != nullptr) {
                VXLIB_LOG("find same enclosure %llx in first chain, probably unsupported topology",
                          node->info->unique);
                break;
            }
            VEXOEnclosureListRemove(&second, node);
            VEXOEnclosureListAdd(&first, node);
        }
        VEXOEnclosureListFree(second);
        if (secondValid == 0) {
            *valid = 0;
        }
    }
    VEXOEnclosureListFree(*list);
    *list = first;
    return rc;
}

int VEXOEnclosureListSort(ENC_LIST **list, int *valid) {
    if (list == nullptr || valid == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    ENC_LIST *ordered = nullptr;
    int rc = BananaSplitWalk(list, &ordered, valid);
    VEXOEnclosureListFree(*list);
    *list = ordered;
    return rc;
}

ENC_LIST_SORT_FUNC VEXOEnclosureListSortFuncGet(ENC_LIST *list) {
    ENC_LIST *head = EncHeadGet(list);
    if (head == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Can not find enclosure list's head");
        return nullptr;
    }
    int model = head->info->modelId;
    if (In(kDualLinkHeads, model)) {
        return VEXOEnclosureListSortDualLink;
    }
    if (In(kBananaSplitHeads, model)) {
        return VEXOEnclosureListSort;
    }
    if (In(kDualChainHeads, model)) {
        return VEXOEnclosureListSortDualChain;
    }
    VXLIB_ERR_SET(ERR_BAD_PARAMETER);
    VXLIB_LOG("Unknown model id as head %d", model);
    return nullptr;
}

int VEXOEnclosureEnumByValidLink(ENC_LIST **out, int *valid) {
    if (out == nullptr || valid == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("Error parameter for VEXOEnclosureEnumByValidLink().");
        return -1;
    }
    *valid = 0;
    ENC_LIST *list = nullptr;
    if (VEXOEnclosureListEnum(&list) != 0) {
        VXLIB_LOG("Fail to VEXOEnclosureListEnum().");
        *out = nullptr;
        return -1;
    }
    if (list == nullptr) {
        return 0;
    }
    ENC_LIST_SORT_FUNC sort = VEXOEnclosureListSortFuncGet(list);
    if (sort == nullptr || sort(&list, valid) != 0) {
        VXLIB_LOG("Fail to VEXOEnclosureListSort()");
        VEXOEnclosureListFree(list);
        *out = nullptr;
        return -1;
    }
    *out = list;
    return 0;
}

}  // extern "C"
