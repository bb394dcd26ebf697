// Stand-ins for the operations whose modules have not landed yet (see pending.h).
#include "updater/pending.h"

#include "core/error.h"

#define PENDING(name) VXLIB_LOG("%s is not available in this build", name)

extern "C" {

int UPDTPrecheck(void) {
    PENDING("UPDTPrecheck");
    return 62;
}
int UPDTRunHooks(int) {
    PENDING("The hook dispatcher");
    return 1;
}

}  // extern "C"
