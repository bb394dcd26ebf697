// Bytes as an enclosure list cache file: the reader must refuse what does not hold a list and
// never read or point past the image; a list it accepts is whole (every array, record and
// string it points at can be read) and serializes again to an image of the same size that it
// accepts again. An even first byte takes the rest as the image; an odd one patches a valid
// image (a head unit and one unit) with (position, value) triples, and with bit 1 also cuts it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "enclosure/enclosure.h"
#include "enclosure/enclosure_cache.h"

namespace {

template <typename T>
T *Zeroed() {
    return static_cast<T *>(std::calloc(1, sizeof(T)));
}

// A valid file image (trailer excluded): a head unit HU09 with two adapters and one EU04 unit.
const std::vector<uint8_t> &Template() {
    static const std::vector<uint8_t> image = [] {
        ENC_INFO *head = VEXOEnclosureInfoInit(15);
        ENC_INFO *unit = VEXOEnclosureInfoInit(9);
        if (head == nullptr || unit == nullptr) {
            std::abort();
        }
        head->handlerKind = 1;
        head->unique = 0x500605b000a10000ULL;
        head->disks[3] = 7;
        for (int i = 1; i >= 0; --i) {
            auto *hba = Zeroed<ENC_HBA_INFO>();
            hba->hostNo = i;
            hba->name[0] = 'h';
            hba->next = head->HBAInfoList;
            head->HBAInfoList = hba;
        }
        head->ports[0] = {1, 0, 0x5001c4500001003fULL, 1, 2, 1, 0};
        unit->unique = 0x5001c4500001003fULL;
        auto *exp = Zeroed<ENC_EXPANDER_INFO>();
        exp->isMaster = 1;
        std::strcpy(exp->devNode, "sg0");
        std::strcpy(exp->name, "expander-3:0");
        std::strcpy(exp->model, "Vexotron-EU04");
        unit->expanderInfoList = exp;
        ENC_LIST *list = nullptr;
        ENC_LIST *second = nullptr;
        if (VEXOEnclosureListInit(&list) != 0 || VEXOEnclosureListInit(&second) != 0) {
            std::abort();
        }
        list->info = head;
        list->next = second;
        second->info = unit;
        std::vector<uint8_t> buf(ENC_CACHE_BUFFER_STEPS * ENC_CACHE_BUFFER_STEP);
        int n = VEXOEnclosureListSerialize(list, buf.data(), buf.size());
        if (n < 0 || VEXOEnclosureListToFileForm(buf.data(), static_cast<size_t>(n)) != 0) {
            std::abort();
        }
        VEXOEnclosureListFree(list);
        buf.resize(static_cast<size_t>(n) - ENC_CACHE_TRAILER_SIZE);
        return buf;
    }();
    return image;
}

// Touches everything the list points at, as a user of the list would.
size_t Walk(const ENC_LIST *list) {
    size_t sum = 0;
    int nodes = 0;
    for (; list != nullptr; list = list->next) {
        if (++nodes > 10000) {
            std::abort();  // a ring
        }
        const ENC_INFO *info = list->info;
        sum += std::strlen(info->modelName);
        for (int i = 0; info->disks != nullptr && i < info->diskMax; ++i) {
            sum += static_cast<size_t>(info->disks[i]);
        }
        for (int i = 0; info->cacheDisks != nullptr && i < info->cacheMax; ++i) {
            sum += static_cast<size_t>(info->cacheDisks[i]);
        }
        for (int i = 0; info->ports != nullptr && i < info->widePortNumber; ++i) {
            sum += info->ports[i].remoteAddress;
        }
        for (const ENC_HBA_INFO *h = info->HBAInfoList; h != nullptr; h = h->next) {
            sum += std::strlen(h->name);
        }
        for (const ENC_EXPANDER_INFO *e = info->expanderInfoList; e != nullptr; e = e->next) {
            sum += std::strlen(e->devNode) + std::strlen(e->name) + std::strlen(e->model);
        }
        int id = 0;
        if (VEXOEnclosureIdGet(info, &id) != 0) {
            std::abort();
        }
        sum += static_cast<size_t>(id);
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    std::vector<uint8_t> body;
    if ((data[0] & 1) == 0) {
        body.assign(data + 1, data + size);
    } else {
        body = Template();
        for (size_t i = 1; i + 2 < size; i += 3) {
            body[(static_cast<size_t>(data[i]) << 8 | data[i + 1]) % body.size()] = data[i + 2];
        }
        if ((data[0] & 2) != 0 && size >= 3) {
            body.resize((static_cast<size_t>(data[1]) << 8 | data[2]) % (body.size() + 1));
        }
    }
    // exact-size copy: a read past the image is a sanitizer error
    std::vector<uint8_t> image(body);
    image.insert(image.end(), VEXOEnclosureCacheTrailer,
                 VEXOEnclosureCacheTrailer + ENC_CACHE_TRAILER_SIZE);
    ENC_LIST *list = nullptr;
    if (VEXOEnclosureListFromFileForm(image.data(), image.size(), &list) != 0) {
        if (list != nullptr) {
            std::abort();
        }
        return 0;
    }
    volatile size_t sink = Walk(list);
    (void)sink;
    std::vector<uint8_t> again(image.size());
    int n = VEXOEnclosureListSerialize(list, again.data(), again.size());
    if (n != static_cast<int>(image.size()) ||
        VEXOEnclosureListToFileForm(again.data(), again.size()) != 0) {
        std::abort();
    }
    VEXOEnclosureListFree(list);
    if (VEXOEnclosureListFromFileForm(again.data(), again.size(), &list) != 0) {
        std::abort();
    }
    VEXOEnclosureListFree(list);
    return 0;
}
