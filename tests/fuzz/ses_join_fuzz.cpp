// Arbitrary bytes as an enclosure's configuration page and status page: the configuration
// parser and the slot filling of the page join must neither crash nor read or point past
// either answer. The first two bytes choose where the configuration ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "enclosure/ses.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    size_t split = (static_cast<size_t>(data[0]) << 8 | data[1]) % (size - 1);
    // exact-size copies: a read past an answer is a sanitizer error
    std::vector<uint8_t> config(data + 2, data + 2 + split);
    std::vector<uint8_t> status(data + 2 + split, data + size);
    std::vector<SES_TYPE_INFO> types(SES_TYPE_HEADERS_MAX);
    int count = -1;
    if (VEXOSESConfigTypesParse(config.data(), static_cast<int>(config.size()), types.data(),
                                SES_TYPE_HEADERS_MAX, &count) != 0) {
        return 0;
    }
    if (count < 0 || count > SES_TYPE_HEADERS_MAX) {
        std::abort();
    }
    SES_ELEMENT_SLOT slots[SES_CTL_SLOTS + 1];
    std::memset(slots, 0, sizeof slots);
    if (VEXOSESSlotsFill(types.data(), count, slots, slots + SES_CTL_SLOTS, status.data(),
                         static_cast<int>(status.size())) != 0) {
        return 0;
    }
    if (slots[SES_CTL_SLOTS].element != nullptr) {
        std::abort();  // filled past the end of the table
    }
    for (const auto &slot : slots) {
        if (slot.element == nullptr) {
            continue;
        }
        // every element lies inside the status answer; touch it as the control code would
        if (slot.element < status.data() || slot.element + 4 > status.data() + status.size()) {
            std::abort();
        }
        slot.element[0] = static_cast<uint8_t>((slot.element[0] & 0x40) | 0x80);
    }
    return 0;
}
