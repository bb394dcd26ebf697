// Identification tables: expander product strings to expander models, expander models to
// enclosure models, the head unit's hardware string to its model, and host adapter boards.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/error.h"
#include "enclosure/enclosure.h"

namespace {

// Marks a row whose answer still has to be worked out. The lookups return plain ints in which 0
// means unknown, so the marker must differ from 0 and from the real ids.
// VEXOEnclosureExpanderModelIdGet swaps it for the result of HeadDependentModel, so -1 does not
// reach its callers.
constexpr int kHeadDependent = -1;  // the model depends on the head unit (row 2)

struct ProductRow {
    const char *product;
    int expanderModelId;
    bool exact;  // the others match any string that begins with `product`
};

// Primary expanders, tested in this order.
constexpr ProductRow kPrimary[] = {
    {"Vexotron-HU01", 1, false},
    {"Vexotron-HU02", kHeadDependent, false},
    {"Vexotron-EU01", 2, false},
    {"Vexotron-EU02", 3, false},
    {"Vexotron-HU03", 5, false},
    {"Vexotron-EU03", 6, false},
    {"Vexotron-HU04", 7, false},
    {"Vexotron-EU04", 8, false},
    {"Vexotron-EU05", 9, false},
    {"Vexotron-EU06", 10, false},
    // its secondary expanders carry the same string with a suffix
    {"Vexotron-EU09", 17, true},
    {"Vexotron-EU07X", 21, false},
    {"Vexotron-EU08", 22, false},
};

// The internal expander "Vexotron-HU02" is shared by three head units.
struct HeadRow {
    const char *head;
    // kHeadModels reuses this field for an enclosure model id, such as 15 for HU09, so a number
    // from that table must not be passed on as an expander model.
    int expanderModelId;
};
// The keys carry the vendor prefix because HeadDependentModel compares them with a string it
// builds as vendor, dash, hardware string. The match is on the whole string.
constexpr HeadRow kSharedHeadExpander[] = {
    {"Vexotron-HU02", 4},
    {"Vexotron-HU03", 5},
    {"Vexotron-HU04", 7},
};

// Secondary expanders of the multi-expander designs.
constexpr ProductRow kSecondary[] = {
    {"Vexotron-HU18_S1", 14, false},     {"Vexotron-HU18_S2", 15, false},
    {"Vexotron-HU18_S3", 16, false},     {"Vexotron-EU09_S1", 18, false},
    {"Vexotron-EU09_S2", 19, false},     {"Vexotron-EU09_S3", 20, false},
    {"AIC 12G-4U60: Edge-L", 11, false}, {"AIC 12G-4U60: Edge-C", 12, false},
    {"AIC 12G-4U60: Edge-R", 13, false},
};

// Enclosure model headed by expander model 1..22 (index - 1); 0: not an enclosure of its own.
constexpr int kEnclosureOfExpander[] = {1,  2,  3,  4,  5,  6,  7,  9,  10, 11, 14,
                                        14, 14, 22, 22, 22, 24, 24, 24, 24, 25, 26};

// These keys are bare hardware strings without the vendor prefix. HU01 to HU04 have no row; their
// models are reached through the primary expander tables instead.
constexpr HeadRow kHeadModels[] = {
    {"HU09", 15}, {"HU05", 8},  {"HU10", 16}, {"HU12", 19}, {"HU13", 20},
    {"HU06", 12}, {"HU07", 13}, {"HU08", 14}, {"HU15", 18}, {"HU16", 27},
    {"HU11", 17}, {"HU17", 21}, {"HU18", 22}, {"HU14", 23},
};

// Head and board together form the key, since one board name has different ids in different heads:
// VEXOHBA-A_1 is 9 in HU10, 15 in HU12 and 17 in HU13.
struct BoardRow {
    const char *head;
    // As a prefix, "VEXOHBA-A" would also accept "VEXOHBA-A_1". That does no harm while no head
    // lists both forms; a head that did would need the longer one first.
    const char *board;
    int directHostModelId;
};

// Board names compare over the table string's length.
constexpr BoardRow kBoards[] = {
    {"HU09", "SAS9300-8i_1", 1}, {"HU09", "SAS9300-8i_2", 2}, {"HU09", "SAS9300-8i_3", 3},
    {"HU09", "SAS9300-8e_0", 4}, {"HU10", "VEXOHBA-A_1", 9},  {"HU10", "VEXOHBA-A_2", 10},
    {"HU12", "VEXOHBA-A_1", 15}, {"HU12", "VEXOHBA-A_2", 16}, {"HU05", "VEXOHBA-A", 5},
    {"HU13", "VEXOHBA-A_1", 17}, {"HU13", "VEXOHBA-A_2", 18}, {"HU06", "VEXOHBA-A", 13},
    {"HU07", "VEXOHBA-A", 14},   {"HU08", "VEXOHBA-A", 19},   {"HU11", "VEXOHBA-B", 6},
    {"HU14", "VEXOHBA-B", 7},    {"HU14", "VEXOHBA-A", 8},
};

// With the exact flag, "Vexotron-EU09_S1" is refused by the primary row "Vexotron-EU09", so the
// secondary table can give it 18. Without the flag it would be taken for primary model 17.
bool Matches(const ProductRow &row, std::string_view product) {
    return row.exact ? product == row.product : product.starts_with(row.product);
}

// Settles which of models 4, 5 and 7 the shared expander is by reading the head unit's hardware
// string. An unreadable string and a head without a row both give 0.
int HeadDependentModel() {
    char hw[64];
    if (VEXOEnclosureHWVersionGet(hw, sizeof hw) != 0) {
        VXLIB_LOG("VEXOEnclosureFileContentGet() failed, path %s" VXLIB_ERR_FMT,
                  VEXO_HW_VERSION_FILE, VXLIB_ERR_ARGS);
        return 0;
    }
    char head[80];
    std::snprintf(head, sizeof head, "%s-%s", VEXO_ENC_VENDOR, hw);
    for (const HeadRow &row : kSharedHeadExpander) {
        if (std::strcmp(head, row.head) == 0) {
            return row.expanderModelId;
        }
    }
    return 0;
}

}  // namespace

extern "C" {

// Passes on the reader's status: 0 with the string in buf, or -1. A string that does not fit in
// size bytes, terminator included, is a failure and is not cut.
int VEXOEnclosureHWVersionGet(char *buf, int size) {
    return VEXOEnclosureFileContentGet(VEXO_HW_VERSION_FILE, buf, size);
}

// Gives 0 for null and for an unlisted product, without setting an error. The null test must come
// first, because Matches builds a string_view, which needs a real string.
int VEXOEnclosureExpanderModelIdGet(const char *product) {
    if (product == nullptr) {
        return 0;
    }
    for (const ProductRow &row : kPrimary) {
        if (Matches(row, product)) {
            return row.expanderModelId == kHeadDependent ? HeadDependentModel()
                                                         : row.expanderModelId;
        }
    }
    return 0;
}

int VEXOEnclosureSlaveExpanderModelIdGet(const char *product) {
    if (product == nullptr) {
        return 0;
    }
    for (const ProductRow &row : kSecondary) {
        if (Matches(row, product)) {
            return row.expanderModelId;
        }
    }
    return 0;
}

// The order of the two lookups does not change the result, because no string matches a row in both
// tables. A 0 from the head-dependent row ends as 0 here too.
int VEXOEnclosureExpanderModelIdAnyGet(const char *product) {
    int id = VEXOEnclosureExpanderModelIdGet(product);
    return id != 0 ? id : VEXOEnclosureSlaveExpanderModelIdGet(product);
}

// isMaster picks the table, and the wrong flag gives 0 even for a known product:
// "Vexotron-EU09_S1" is found only with isMaster 0.
int VEXOEnclosureExpanderModelIdByName(const char *name, int isMaster) {
    char product[64];
    if (VEXOEnclosureExpanderModelGet(name, product, sizeof product) != 0) {
        return 0;
    }
    return isMaster != 0 ? VEXOEnclosureExpanderModelIdGet(product)
                         : VEXOEnclosureSlaveExpanderModelIdGet(product);
}

// The ids start at 1 and the array at 0: expander 8 reads index 7 and gives enclosure 9. The range
// test also turns the lookups' 0 for unknown into 0.
int VEXOEnclosureModelIdOfExpander(int expanderModelId) {
    constexpr int kCount = sizeof kEnclosureOfExpander / sizeof kEnclosureOfExpander[0];
    return expanderModelId >= 1 && expanderModelId <= kCount
               ? kEnclosureOfExpander[expanderModelId - 1]
               : 0;
}

int VEXOEnclosureHeadModelIdGet(void) {
    char hw[64];
    if (VEXOEnclosureHWVersionGet(hw, sizeof hw) != 0) {
        VXLIB_LOG("Failed to get HW version");
        return 0;
    }
    for (const HeadRow &row : kHeadModels) {
        if (std::strcmp(hw, row.head) == 0) {
            return row.expanderModelId;
        }
    }
    VXLIB_LOG("Unknown Model:%s to get model ID", hw);
    return 0;
}

int VEXOEnclosureHostControllerModelGet(const char *hostName) {
    if (hostName == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return 0;
    }
    char path[256];
    char board[128];
    std::snprintf(path, sizeof path, "%s%s/board_name", VEXO_SCSI_HOST_DIR, hostName);
    if (VEXOEnclosureFileContentGet(path, board, sizeof board) != 0) {
        VXLIB_LOG("VEXOEnclosureHostControllerModelGet() failed. host name:%s ", hostName);
        return 0;
    }
    char hw[64];
    if (VEXOEnclosureHWVersionGet(hw, sizeof hw) != 0) {
        return 0;
    }
    // Tells apart two reasons for returning 0: a head without any row ends silently, while a
    // listed head with an unlisted board is logged.
    bool knownHead = false;
    for (const BoardRow &row : kBoards) {
        if (std::strcmp(hw, row.head) != 0) {
            continue;
        }
        knownHead = true;
        // A mismatch moves on to the next row instead of ending the search, because one head can
        // have several boards; HU09 has four.
        if (std::string_view(board).starts_with(row.board)) {
            return row.directHostModelId;
        }
    }
    if (knownHead) {
        VXLIB_LOG("Unknown SAS controller at %s, board name: %s, model:%s", hostName, board, hw);
    }
    return 0;
}

}  // extern "C"
