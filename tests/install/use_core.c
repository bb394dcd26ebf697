/* A program of the appliance built against the installed core library (tests/install/install.sh
 * builds it through pkg-config and through the CMake package, static and shared): string lists,
 * the error record, a key/value file and ICU's upper-casing. Exits 0 when every answer is right;
 * the first argument is a folder it may write in. */
#include <stdio.h>
#include <string.h>

#include "core/error.h"
#include "core/file_key_value.h"
#include "core/str.h"
#include "core/sz_list.h"
#include "core/unicode.h"

static int failures;

static void Check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "use_core: %s\n", what);
        ++failures;
    }
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: use_core DIR\n");
        return 2;
    }
    VXLIBSzList *list = VXLIBSzListAlloc(1024);
    Check(list != NULL, "VXLIBSzListAlloc");
    Check(VXLIBStrSep("zImage,rd.gz,VERSION", ",", &list) == 3, "VXLIBStrSep");
    Check(VXLIBSzListFind(list, "rd.gz") == 1, "VXLIBSzListFind");
    char joined[64];
    Check(VXLIBSzListDump2Str(list, " ", joined, sizeof joined) >= 0 &&
              strcmp(joined, "zImage rd.gz VERSION") == 0,
          "VXLIBSzListDump2Str");
    Check(VXLIBSzListGet(list, 3) == NULL && VXLIBErrGet() == ERR_BAD_PARAMETER,
          "error record after a bad index");
    VXLIBSzListFree(list);

    char path[512], value[64];
    snprintf(path, sizeof path, "%s/settings.conf", argv[1]);
    Check(VXLIBFileSetKeyValue(path, "volume", "/volume1", NULL) == 1, "VXLIBFileSetKeyValue");
    Check(VXLIBFileGetKeyValue(path, "volume", value, sizeof value, 0) == 9 &&
              strcmp(value, "/volume1") == 0,
          "VXLIBFileGetKeyValue");

    char upper[32];
    Check(VXLIBUnicodeUTF8StrUpper("stra\xc3\x9f"
                                   "e",
                                   upper, sizeof upper) > 0 &&
              strcmp(upper, "STRASSE") == 0,
          "VXLIBUnicodeUTF8StrUpper");
    return failures == 0 ? 0 : 1;
}
