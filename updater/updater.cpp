#include "updater/updater.h"

#include "core/error.h"

extern "C" int UpdaterMain(int, char **) {
    VXLIB_LOG("Start of the updater...");
    return 255;
}
