// Splitting strings into string lists.
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/file_key_value.h"
#include "core/str.h"

namespace {

// Appends the fields of a copy of `str` split at `delimiters`; empty fields too unless
// `skipEmpty`.
int Split(const char *str, const char *delimiters, VXLIBSzList **list, bool skipEmpty) {
    if (str == nullptr || delimiters == nullptr || list == nullptr || *list == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    // strsep writes a NUL over each delimiter it meets, so it works on a copy and `str` stays
    // untouched.
    char *copy = strdup(str);
    if (copy == nullptr) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int appended = 0;
    char *cursor = copy;
    // strsep sets the cursor to null after the last field, so even an empty `str` yields one empty
    // field. "a,,b" split at "," gives 3 fields, or 2 with `skipEmpty`.
    while (cursor != nullptr) {
        const char *field = strsep(&cursor, delimiters);
        if (skipEmpty && field[0] == '\0') {
            continue;
        }
        if (VXLIBSzListPush(list, field) < 0) {
            // Fields pushed before the failure remain in the list.
            appended = -1;
            break;
        }
        appended++;
    }
    std::free(copy);
    return appended;
}

}  // namespace

extern "C" {

int VXLIBStrSep(const char *str, const char *delimiters, VXLIBSzList **list) {
    return Split(str, delimiters, list, false);
}

int VXLIBStrTok(const char *str, const char *delimiters, VXLIBSzList **list) {
    return Split(str, delimiters, list, true);
}

// Cuts the caller's own buffer: tokens point into it and the delimiters that end them become NULs.
// Empty fields are passed over, and null is returned once no token is left.
char *VXLIBStrTokNext(char **cursor, const char *delimiters) {
    if (cursor == nullptr || *cursor == nullptr || delimiters == nullptr) {
        return nullptr;
    }
    char *token;
    do {
        token = strsep(cursor, delimiters);
    } while (token != nullptr && token[0] == '\0');
    return token;
}

int VXLIBStrSepPair(const char *str, VXLIBSzList **list) {
    if (str == nullptr || list == nullptr || *list == nullptr || std::strchr(str, '=') == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    char *copy = strdup(str);
    if (copy == nullptr) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
    }
    // Only the first '=' splits, so "a=b=c" gives the key "a" and the value "b=c".
    char *value = std::strchr(copy, '=');
    *value++ = '\0';
    int result = -1;
    // A result of 0 is refused for the key but accepted for the value.
    if (VXLIBStrTrimSpace(copy, nullptr) <= 0) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
    } else if (VXLIBStrTrimSpace(value, nullptr) >= 0) {
        const int keyIndex = VXLIBSzListPush(list, copy);
        if (keyIndex >= 0) {
            if (VXLIBSzListPush(list, value) >= 0) {
                result = 0;
            } else {
                // A key without its value would pair the list's later items wrongly.
                VXLIBSzListRemove(*list, keyIndex);
            }
        }
    }
    std::free(copy);
    return result;
}

}  // extern "C"
