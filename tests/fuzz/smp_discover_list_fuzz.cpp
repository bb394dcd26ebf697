// Arbitrary bytes as the answer to a DISCOVER LIST request: the checks and the descriptor walk
// must neither crash, leak nor read past the answer, and every phy they report must come from
// a descriptor the answer holds.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "enclosure/ses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> answer(data, data + size);  // exact size for the sanitizer
    SMP_PHY_INFO *list = nullptr;
    if (VEXOSMPDiscoverListParse(answer.data(), static_cast<int>(answer.size()), &list) != 0) {
        if (list != nullptr) {
            std::abort();
        }
        return 0;
    }
    int last = -1;
    for (const SMP_PHY_INFO *p = list; p != nullptr; p = p->next) {
        if (p->phy <= last || 48 + 24 * static_cast<size_t>(p->phy + 1) > size ||
            p->attachedDeviceType < 0 || p->attachedDeviceType > 7) {
            std::abort();
        }
        last = p->phy;
    }
    VEXOSMPPhyListFree(list);
    return 0;
}
