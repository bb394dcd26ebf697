// The hardware tables: enclosure models, expander models with their phy maps, and the
// direct-attached host adapters of the head units.
#include <cstdlib>
#include <cstring>
#include <span>

#include "core/error.h"
#include "enclosure/enclosure.h"

namespace {

// One enclosure model as a compile-time row. VEXOEnclosureModelSpecGet copies it into a record the
// caller owns, and VEXOEnclosureExpanderSpecGet reads c1 to c5 from it through
// ExpanderRow::enclosureModel, so a change to those columns shows in both kinds of spec.
struct ModelRow {
    int modelId;
    const char *name;
    // diskMax counts the bays of the whole enclosure, not of one expander: model 14 has 60, while
    // each of its expanders 11, 12 and 13 has a diskCount of 20.
    int isInternal, diskMax, widePortNumber, cacheMax;
    int c1, c2, c3, c4, c5;
};

// Enclosure models; 0, 18, 21, 22, 24 and everything above 26 have no spec.
constexpr ModelRow kModels[] = {
    {1, "Vexotron-HU01", 1, 10, 2, 2, 0, 0, 0, 0, 0},
    {2, "Vexotron-EU01", 0, 12, 4, 0, 4, 0, 1, 2, 0},
    {3, "Vexotron-EU02", 0, 12, 2, 0, 8, 4, 1, 2, 1},
    {4, "Vexotron-HU02", 1, 12, 2, 0, 0, 0, 0, 0, 0},
    {5, "Vexotron-HU03", 1, 12, 2, 0, 0, 0, 0, 0, 0},
    {6, "Vexotron-EU03", 0, 12, 4, 0, 4, 0, 1, 2, 1},
    {7, "Vexotron-HU04", 1, 12, 2, 0, 0, 0, 0, 0, 0},
    {8, "Vexotron-HU05", 1, 12, 1, 0, 0, 0, 0, 0, 0},
    {9, "Vexotron-EU04", 0, 12, 2, 0, 8, 4, 1, 2, 0},
    {10, "Vexotron-EU05", 0, 24, 2, 0, 8, 4, 1, 2, 0},
    {11, "Vexotron-EU06", 0, 12, 2, 0, 8, 4, 1, 2, 0},
    {12, "Vexotron-HU06", 1, 12, 1, 0, 0, 0, 0, 0, 0},
    {13, "Vexotron-HU07", 1, 12, 1, 0, 0, 0, 0, 0, 0},
    {14, "Vexotron-HU08", 1, 60, 1, 0, 0, 0, 0, 0, 0},
    {15, "Vexotron-HU09", 1, 24, 1, 0, 0, 0, 0, 0, 0},
    {16, "Vexotron-HU10", 1, 24, 1, 0, 0, 0, 0, 0, 0},
    {17, "Vexotron-HU11", 1, 12, 1, 0, 0, 0, 0, 0, 0},
    {19, "Vexotron-HU12", 1, 24, 1, 0, 0, 0, 0, 0, 0},
    {20, "Vexotron-HU13", 1, 24, 1, 0, 0, 0, 0, 0, 0},
    {23, "Vexotron-HU14", 1, 12, 1, 0, 0, 0, 0, 0, 0},
    {25, "Vexotron-EU07", 0, 24, 2, 0, 4, 0, 1, 2, 0},
    {26, "Vexotron-EU08", 0, 12, 2, 0, 4, 0, 1, 2, 0},
};

// Phy maps (codes: 1-4 wide port, 6 unused, 7-66 disk slot + 7, 68-71 cache slot + 68).

// 28-phy expanders with two wide ports and twelve bays: HU02, HU03, HU04, EU02.
constexpr int kPhys28TwoPort[28] = {1,  1,  1,  1,  2,  2,  2, 2, 7, 8, 9, 10, 11, 12,
                                    13, 14, 15, 16, 17, 18, 6, 6, 6, 6, 6, 6,  6,  6};
// HU01: ten bays and two cache slots.
constexpr int kPhys28HU01[28] = {1,  1,  1,  1,  2,  2,  2, 2, 7, 8, 9, 10, 11, 12,
                                 13, 14, 15, 16, 68, 69, 6, 6, 6, 6, 6, 6,  6,  6};
// EU01, EU03: four wide ports and twelve bays.
constexpr int kPhys28FourPort[28] = {1, 1, 1, 1, 2, 2,  2,  2,  3,  3,  3,  3,  4,  4,
                                     4, 4, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
// The three expanders of the 60-bay head unit, each serving a third of the bays; their links to
// the host adapter are internal, not ports of the enclosure.
constexpr int kPhys28EdgeL[28] = {6,  6,  6,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 6,  6,  6,  6};
// Slot codes count through the whole enclosure and do not restart with each expander: phy 4 holds
// 27, which is bay 27 - 7 = 20, and phy 23 holds 46, bay 39.
constexpr int kPhys28EdgeC[28] = {6,  6,  6,  6,  27, 28, 29, 30, 31, 32, 33, 34, 35, 36,
                                  37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 6,  6,  6,  6};
// Bays 40 to 59. The last code, 66, is the top of the disk slot range, so an enclosure with more
// than 60 bays would need a wider range of codes.
constexpr int kPhys28EdgeR[28] = {6,  6,  6,  6,  47, 48, 49, 50, 51, 52, 53, 54, 55, 56,
                                  57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 6,  6,  6,  6};
// 36-phy expanders of twelve bays: in port on phys 16-19, out port on 20-23, bays on 24-35 in
// the order the backplane wires them.
constexpr int kPhys36x12[36] = {6, 6, 6, 6, 6, 6, 6,  6,  6,  6, 6,  6,  6,  6,  6,  6, 1,  1,
                                1, 1, 2, 2, 2, 2, 16, 11, 15, 7, 17, 10, 14, 18, 12, 8, 13, 9};
// 36-phy expanders of 24 bays: the first twelve phys serve bays 12-23.
constexpr int kPhys36x24[36] = {19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30,
                                6,  6,  6,  6,  1,  1,  1,  1,  2,  2,  2,  2,
                                16, 11, 15, 7,  17, 10, 14, 18, 12, 8,  13, 9};

// The label lists hold one entry for each wide port, so their length must equal widePortNumber in
// the rows that use them.
constexpr int kLabelsOne[] = {ENC_PORT_LABEL_IN};
// Entry i labels the wide port with code i + 1: code 1 is the in port and code 2 the out port, as
// in the 36-phy maps.
constexpr int kLabelsTwo[] = {ENC_PORT_LABEL_IN, ENC_PORT_LABEL_OUT};
// In and out alternate, so ports 1 and 3 are in ports and ports 2 and 4 are out ports.
constexpr int kLabelsFour[] = {ENC_PORT_LABEL_IN, ENC_PORT_LABEL_OUT, ENC_PORT_LABEL_IN,
                               ENC_PORT_LABEL_OUT};

// One expander model. The spans only view the constant arrays above and own nothing;
// VEXOEnclosureExpanderSpecGet makes separate copies for its callers.
struct ExpanderRow {
    int expanderModelId;
    const char *product;
    // Must name a model that has a row in kModels, otherwise VEXOEnclosureExpanderSpecGet fails
    // for this expander. The two numberings differ: expander 8 belongs to model 9.
    int enclosureModel;  // source of c1..c5
    // diskCount also sets the length of the slotPhys array and the upper limit for the slots
    // entered in it.
    int diskCount, widePortNumber, isInternal, cacheCount;
    unsigned long long targetVersion;
    // The length of the span becomes phyCount, so 28-phy and 36-phy maps fit the same field
    // without a separate count.
    std::span<const int> phys;
    std::span<const int> labels;
};

// Expander models; 0, 14 to 20 and everything above 22 have no spec.
constexpr ExpanderRow kExpanders[] = {
    {1, "Vexotron-HU01", 1, 10, 2, 1, 2, 0, kPhys28HU01, kLabelsTwo},
    {2, "Vexotron-EU01", 2, 12, 4, 0, 0, 0, kPhys28FourPort, kLabelsFour},
    {3, "Vexotron-EU02", 3, 12, 2, 0, 0, 0, kPhys28TwoPort, kLabelsTwo},
    {4, "Vexotron-HU02", 4, 12, 2, 1, 0, 0, kPhys28TwoPort, kLabelsTwo},
    {5, "Vexotron-HU03", 5, 12, 2, 1, 0, 0, kPhys28TwoPort, kLabelsTwo},
    {6, "Vexotron-EU03", 6, 12, 4, 0, 0, 0, kPhys28FourPort, kLabelsFour},
    {7, "Vexotron-HU04", 7, 12, 2, 1, 0, 0, kPhys28TwoPort, kLabelsTwo},
    {8, "Vexotron-EU04", 9, 12, 2, 0, 0, 0x209, kPhys36x12, kLabelsTwo},
    {9, "Vexotron-EU05", 10, 24, 2, 0, 0, 0x209, kPhys36x24, kLabelsTwo},
    {10, "Vexotron-EU06", 11, 12, 2, 0, 0, 0, kPhys36x12, kLabelsTwo},
    {11, "AIC 12G-4U60: Edge-L", 14, 20, 1, 1, 0, 0, kPhys28EdgeL, kLabelsOne},
    {12, "AIC 12G-4U60: Edge-C", 14, 20, 1, 1, 0, 0, kPhys28EdgeC, kLabelsOne},
    {13, "AIC 12G-4U60: Edge-R", 14, 20, 1, 1, 0, 0, kPhys28EdgeR, kLabelsOne},
    {21, "Vexotron-EU07X", 25, 24, 2, 0, 0, 0, kPhys36x24, kLabelsTwo},
    {22, "Vexotron-EU08", 26, 12, 2, 0, 0, 0, kPhys36x12, kLabelsTwo},
};

// Direct-attached host adapters (8 phys each). The three internal adapters of HU09 drive its
// 24 bays phy by phy and its external adapter carries the wide port on phys 0-3; the others
// drive four bays on phys 0-3 and carry the external wide port on phys 4-7.
constexpr int kHostBays16to23[8] = {23, 24, 25, 26, 27, 28, 29, 30};
// Same codes as in the expander maps: phy 0 holds 15, which is bay 15 - 7 = 8. The three maps of
// HU09 run downwards by board, with bays 16-23 on the first and 0-7 on the third.
constexpr int kHostBays8to15[8] = {15, 16, 17, 18, 19, 20, 21, 22};
constexpr int kHostBays0to7[8] = {7, 8, 9, 10, 11, 12, 13, 14};
// Phys 0-3 form wide port 1 and phys 4-7 are unused, so no disk bay hangs on this adapter.
constexpr int kHostPortOnly[8] = {1, 1, 1, 1, 6, 6, 6, 6};
constexpr int kHostBays0to3Port[8] = {7, 8, 9, 10, 1, 1, 1, 1};
// Partner of kHostBays0to3Port in head units with two adapters: ids 9 and 10, for example, split
// bays 0-3 and 4-7 between them, each with its own wide port.
constexpr int kHostBays4to7Port[8] = {11, 12, 13, 14, 1, 1, 1, 1};
// This adapter reaches the bays through the three internal expanders of the 60-bay head unit, so
// none of its phys counts as a bay or a port of the enclosure. Its row has no wide port list for
// the same reason.
constexpr int kHostInternalExpanders[8] = {6, 6, 6, 6, 6, 6, 6, 6};
// The rows store this list as a bare pointer, which carries no length, so the count written beside
// it must stay in step with it.
constexpr int kWidePort0[] = {0};

constexpr const char kLsiFw[] = "12.00.00.00";
constexpr const char kVexoFw[] = "16.00.01.00";

// The ids are those kBoards can yield, so each board identified there has a spec here. Ids 11 and
// 12 are absent. VEXOEnclosureDirectHostSpecGet hands out pointers into this table.
constexpr ENC_DIRECT_HOST_SPEC kHosts[] = {
    {1, 8, "SAS9300-8i_1", kLsiFw, ENC_HOST_ROLE_FIRST_PATH, nullptr, 0, kHostBays16to23},
    {2, 8, "SAS9300-8i_2", kLsiFw, ENC_HOST_ROLE_FIRST_PATH, nullptr, 0, kHostBays8to15},
    {3, 8, "SAS9300-8i_3", kLsiFw, ENC_HOST_ROLE_FIRST_PATH, nullptr, 0, kHostBays0to7},
    {4, 8, "SAS9300-8e_0", kLsiFw, ENC_HOST_ROLE_SECOND_PATH, kWidePort0, 1, kHostPortOnly},
    {5, 8, "VEXOHBA-A", kVexoFw, ENC_HOST_ROLE_FIRST_PATH, kWidePort0, 1, kHostBays0to3Port},
    {6, 8, "VEXOHBA-B", kVexoFw, ENC_HOST_ROLE_FIRST_PATH, kWidePort0, 1, kHostBays0to3Port},
    {7, 8, "VEXOHBA-B", kVexoFw, ENC_HOST_ROLE_FIRST_PATH, kWidePort0, 1, kHostBays0to3Port},
    {8, 8, "VEXOHBA-A", kVexoFw, ENC_HOST_ROLE_SECOND_PATH, kWidePort0, 1, kHostBays4to7Port},
    {9, 8, "VEXOHBA-A_1", kVexoFw, ENC_HOST_ROLE_FIRST_PATH, kWidePort0, 1, kHostBays0to3Port},
    {10, 8, "VEXOHBA-A_2", kVexoFw, ENC_HOST_ROLE_SECOND_PATH, kWidePort0, 1, kHostBays4to7Port},
    {13, 8, "VEXOHBA-A", kVexoFw, ENC_HOST_ROLE_FIRST_PATH, kWidePort0, 1, kHostBays0to3Port},
    {14, 8, "VEXOHBA-A", kVexoFw, ENC_HOST_ROLE_FIRST_PATH, kWidePort0, 1, kHostBays0to3Port},
    {15, 8, "VEXOHBA-A_1", kVexoFw, ENC_HOST_ROLE_FIRST_PATH, kWidePort0, 1, kHostBays0to3Port},
    {16, 8, "VEXOHBA-A_2", kVexoFw, ENC_HOST_ROLE_SECOND_PATH, kWidePort0, 1, kHostBays4to7Port},
    {17, 8, "VEXOHBA-A_1", kVexoFw, ENC_HOST_ROLE_FIRST_PATH, kWidePort0, 1, kHostBays0to3Port},
    {18, 8, "VEXOHBA-A_2", kVexoFw, ENC_HOST_ROLE_SECOND_PATH, kWidePort0, 1, kHostBays4to7Port},
    {19, 8, "VEXOHBA-A", kVexoFw, ENC_HOST_ROLE_FIRST_PATH, nullptr, 0, kHostInternalExpanders},
};

// Searches by id because the numbering has gaps, such as 18 and 24, so an id cannot serve as an
// index. Null means the model has no spec.
const ModelRow *FindModel(int modelId) {
    for (const ModelRow &row : kModels) {
        if (row.modelId == modelId) {
            return &row;
        }
    }
    return nullptr;
}

// An id can be valid for identification and still give null here: 17 is a primary expander in the
// product table but has no row in this one.
const ExpanderRow *FindExpander(int expanderModelId) {
    for (const ExpanderRow &row : kExpanders) {
        if (row.expanderModelId == expanderModelId) {
            return &row;
        }
    }
    return nullptr;
}

// Returns a heap copy the caller frees, or null when memory runs out. An empty span still
// allocates one int, because calloc may return null for size zero and the caller would take that
// for a failure.
int *CopyInts(std::span<const int> from) {
    auto *to = static_cast<int *>(std::calloc(from.empty() ? 1 : from.size(), sizeof(int)));
    if (to != nullptr && !from.empty()) {
        std::memcpy(to, from.data(), from.size() * sizeof(int));
    }
    return to;
}

}  // namespace

extern "C" {

// Hands out a newly allocated record with no allocations inside it, so a single free releases it.
// On failure `*out` is left untouched.
int VEXOEnclosureModelSpecGet(int modelId, ENC_MODEL_SPEC **out) {
    const ModelRow *row = FindModel(modelId);
    if (out == nullptr || row == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    auto *spec = static_cast<ENC_MODEL_SPEC *>(std::calloc(1, sizeof(ENC_MODEL_SPEC)));
    if (spec == nullptr) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    spec->c1 = row->c1;
    spec->c2 = row->c2;
    spec->c3 = row->c3;
    spec->c4 = row->c4;
    spec->c5 = row->c5;
    spec->diskMax = row->diskMax;
    spec->widePortNumber = row->widePortNumber;
    spec->modelId = row->modelId;
    spec->isInternal = row->isInternal;
    spec->cacheMax = row->cacheMax;
    // Copies at most one byte less than the field holds. The last byte is still zero from calloc,
    // so a long name is cut but stays terminated.
    std::strncpy(spec->modelName, row->name, sizeof spec->modelName - 1);
    *out = spec;
    return 0;
}

// Joins two tables: the expander row gives the phys, ports and disks, and the enclosure row it
// names gives c1 to c5. The result owns three arrays and must be released with
// VEXOEnclosureExpanderSpecFree, not with a plain free.
int VEXOEnclosureExpanderSpecGet(int expanderModelId, ENC_EXPANDER_SPEC **out) {
    const ExpanderRow *row = FindExpander(expanderModelId);
    const ModelRow *enc = row != nullptr ? FindModel(row->enclosureModel) : nullptr;
    // A null enc covers both an unknown expander id and a row whose enclosure model is not listed.
    if (out == nullptr || enc == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    auto *spec = static_cast<ENC_EXPANDER_SPEC *>(std::calloc(1, sizeof(ENC_EXPANDER_SPEC)));
    if (spec == nullptr) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    spec->phyCount = static_cast<int>(row->phys.size());
    spec->c1 = enc->c1;
    spec->c2 = enc->c2;
    spec->c3 = enc->c3;
    spec->c4 = enc->c4;
    spec->c5 = enc->c5;
    spec->diskCount = row->diskCount;
    spec->widePortNumber = row->widePortNumber;
    spec->expanderModelId = row->expanderModelId;
    std::strncpy(spec->product, row->product, sizeof spec->product - 1);
    spec->isInternal = row->isInternal;
    spec->diskCount2 = row->diskCount;
    spec->cacheCount = row->cacheCount;
    spec->targetVersion = row->targetVersion;
    spec->phyUsage = CopyInts(row->phys);
    spec->portLabels = CopyInts(row->labels);
    // Indexed by disk slot, with the phy number as the value, which is the reverse of phyUsage.
    spec->slotPhys = static_cast<int *>(std::calloc(row->diskCount, sizeof(int)));
    // The three allocations are tested together. The free function copes with a half-built spec,
    // because an allocation that failed left its pointer null and free ignores null.
    if (spec->phyUsage == nullptr || spec->portLabels == nullptr || spec->slotPhys == nullptr) {
        VEXOEnclosureExpanderSpecFree(spec);
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The slot map is the phy map read backwards.
    for (int phy = 0; phy < spec->phyCount; ++phy) {
        int code = spec->phyUsage[phy];
        // Keeps only disk slots within this expander's count. Port and unused codes lie below the
        // first slot code, and cache codes lie above the count: on HU01, phy 18 holds 68, and 68 -
        // 7 = 61 is not below 10.
        if (code >= ENC_PHY_SLOT_FIRST && code - ENC_PHY_SLOT_FIRST < spec->diskCount) {
            // On the 36-phy map of twelve bays, phy 24 holds 16 and phy 27 holds 7, so slotPhys[9]
            // becomes 24 and slotPhys[0] becomes 27.
            spec->slotPhys[code - ENC_PHY_SLOT_FIRST] = phy;
        }
    }
    *out = spec;
    return 0;
}

// Accepts null and partly built specs. The arrays must go before the record, since their pointers
// are stored in it.
void VEXOEnclosureExpanderSpecFree(ENC_EXPANDER_SPEC *spec) {
    if (spec != nullptr) {
        std::free(spec->phyUsage);
        std::free(spec->slotPhys);
        std::free(spec->portLabels);
        std::free(spec);
    }
}

// Returns the raw usage code, which the caller has to interpret: expander 8, phy 27 gives 7, disk
// slot 0. The codes are positive, so -1 can only mean a bad id or phy.
int VEXOEnclosureExpanderPhyMapping(int expanderModelId, int phy) {
    const ExpanderRow *row = FindExpander(expanderModelId);
    if (row == nullptr || phy < 0 || static_cast<size_t>(phy) >= row->phys.size()) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    return row->phys[phy];
}

// The result points into the constant table and must not be freed. Null for an unknown id comes
// without an error code; VEXOEnclosureDirectHostPhyMapping sets one itself.
const ENC_DIRECT_HOST_SPEC *VEXOEnclosureDirectHostSpecGet(int id) {
    for (const ENC_DIRECT_HOST_SPEC &spec : kHosts) {
        if (spec.directHostModelId == id) {
            return &spec;
        }
    }
    return nullptr;
}

// For id 9, phy 0 gives 7, the first bay, and phy 4 gives 1, the wide port. The 0 that board
// lookup returns for an unknown board ends here as -1.
int VEXOEnclosureDirectHostPhyMapping(int id, int phy) {
    const ENC_DIRECT_HOST_SPEC *spec = VEXOEnclosureDirectHostSpecGet(id);
    if (spec == nullptr || phy < 0 || phy >= spec->phyCount) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    return spec->phyUsage[phy];
}

}  // extern "C"
