// The factory-partition step: no model of this system needs one, so it only reports the model.
#include <cstring>

#include "core/error.h"
#include "updater/updater_fw.h"

extern "C" int VEXOFactoryPartitionUpdate(void) {
    char model[32];
    if (HwVersionGet(model, sizeof model) != 0) {
        VXLIB_LOG("Failed to get HW version");
        return 0;
    }
    // The model may end with the entry's line feed; keep the message on one line.
    int length = static_cast<int>(std::strcspn(model, "\n"));
    VXLIB_LOG("This model %.*s needs no factory upgrade", length, model);
    return 0;
}
