#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/file_line.h"
#include "core/owner.h"
#include "core/volume.h"

namespace {

struct Word {
    const char *text;
    int value;
};

// The comparison is exact and case-sensitive. `otherwise` lets each column choose what an unknown
// word means.
int Lookup(const char *text, const Word *words, size_t n, int otherwise) {
    for (size_t i = 0; i < n; ++i) {
        if (std::strcmp(text, words[i].text) == 0) {
            return words[i].value;
        }
    }
    return otherwise;
}

constexpr Word kStatus[] = {{"crashed", VEXO_VOLUME_STATUS_CRASHED},
                            {"not_support", VEXO_VOLUME_STATUS_NOT_SUPPORT}};
constexpr Word kTask[] = {{"building", VEXO_VOLUME_TASK_BUILDING}};
constexpr Word kContainer[] = {{"cnr-cross", VEXO_VOLUME_CONTAINER_CROSS},
                               {"cnr-internal", VEXO_VOLUME_CONTAINER_INTERNAL},
                               {"cnr-eunit", VEXO_VOLUME_CONTAINER_EUNIT}};
// The location filter tests these values as mask bits and ParseRow takes 0 for an unknown word, so
// a value added here must be a nonzero bit.
constexpr Word kLocation[] = {{"loc-internal", VEXO_VOLUME_LOCATION_INTERNAL},
                              {"loc-eunit", VEXO_VOLUME_LOCATION_EUNIT},
                              {"loc-usb", VEXO_VOLUME_LOCATION_USB},
                              {"loc-esata", VEXO_VOLUME_LOCATION_ESATA}};
#define VXLIB_COUNT(a) (sizeof(a) / sizeof((a)[0]))

constexpr int kFields = 6;

bool CopyField(char (&dst)[VEXO_VOLUME_TABLE_TEXT_MAX + 1], const char *src) {
    size_t n = std::strlen(src);
    if (n > VEXO_VOLUME_TABLE_TEXT_MAX) {
        return false;  // a cut path would name another volume
    }
    std::memcpy(dst, src, n + 1);
    return true;
}

// Parses one row into `rec`; false (logged) when the row is not a valid volume.
bool ParseRow(const char *line, VEXOVolumeTab *rec) {
    char copy[1024];
    std::strncpy(copy, line, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    copy[std::strcspn(copy, "\n")] = '\0';

    // strtok_r writes terminators into the text it splits, so it gets its own copy and `copy`
    // stays whole for the log messages.
    char work[sizeof copy];
    std::memcpy(work, copy, sizeof copy);
    // One slot more than a valid row needs: a seventh word is stored and makes `n` 7, so a row
    // with too many fields is told from a correct one. Words after that are not read.
    const char *field[kFields + 1] = {};
    int n = 0;
    char *save = nullptr;
    for (char *t = strtok_r(work, " \t\n", &save); t != nullptr && n <= kFields;
         t = strtok_r(nullptr, " \t\n", &save)) {
        field[n++] = t;
    }
    if (n != kFields) {
        VXLIB_LOG_PRI(LOG_DEBUG, "Wrong volume table row format [%s]", copy);
        return false;
    }
    // The columns are device, mount point, status, task, location and container. Location is the
    // one word column where an unknown word rejects the row.
    rec->location = Lookup(field[4], kLocation, VXLIB_COUNT(kLocation), 0);
    if (rec->location == 0) {
        VXLIB_LOG_PRI(LOG_DEBUG, "Invalid location [%s] in volumetab column", field[4]);
        VXLIB_ERR_SET(ERR_VOLUME_TABLE);
    }
    if (rec->location == 0 || !CopyField(rec->device, field[0]) ||
        !CopyField(rec->mountPoint, field[1])) {
        VXLIB_LOG_PRI(LOG_DEBUG, "Fail to parse volume table column from [%s]", copy);
        return false;
    }
    // Unknown words are accepted from here on: a status other than "crashed" or "not_support"
    // reads as normal, for instance.
    rec->status = Lookup(field[2], kStatus, VXLIB_COUNT(kStatus), VEXO_VOLUME_STATUS_NORMAL);
    rec->task = Lookup(field[3], kTask, VXLIB_COUNT(kTask), VEXO_VOLUME_TASK_NONE);
    rec->container =
        Lookup(field[5], kContainer, VXLIB_COUNT(kContainer), VEXO_VOLUME_CONTAINER_OTHER);
    rec->next = nullptr;
    return true;
}

}  // namespace

extern "C" {

// `data` must point to an int mask of location bits. A null argument aborts the whole enumeration
// instead of dropping one record.
int VEXOVolumeTabLocationFilter(const VEXOVolumeTab *record, void *data) {
    if (record == nullptr || data == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return VEXO_VOLUME_FILTER_ABORT;
    }
    int mask = *static_cast<const int *>(data);
    return (record->location & mask) != 0 ? VEXO_VOLUME_FILTER_KEEP : VEXO_VOLUME_FILTER_DROP;
}

void VEXOVolumeTableFree(VEXOVolumeTab *list) {
    while (list != nullptr) {
        VEXOVolumeTab *next = list->next;
        std::free(list);
        list = next;
    }
}

int VEXOVolumeTableEnum(VEXOVolumeTab **out, const VEXOVolumeTabFilter *filter) {
    if (out == nullptr) {
        VXLIB_LOG("Bad parameters");
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    struct stat st;
    if (stat(VEXO_VOLUME_TABLE_FILE, &st) != 0 || !S_ISREG(st.st_mode)) {
        *out = nullptr;  // no volumes
        return 0;
    }
    vxlib::SzListOwner lines(VXLIBSzListAlloc(4096));
    if (!lines || VXLIBFileReadLines(VEXO_VOLUME_TABLE_FILE, lines.InOut()) != 0) {
        VXLIB_LOG_PRI(LOG_DEBUG, "Fail to open [%s]", VEXO_VOLUME_TABLE_FILE);
        return -1;
    }
    VEXOVolumeTab *list = nullptr;
    int result = 0;
    bool inLongLine = false;
    for (int i = 0; i < lines->count; ++i) {
        const char *line = lines->items[i];
        size_t len = std::strlen(line);
        bool complete = len > 0 && line[len - 1] == '\n';
        // The line reader hands out a line longer than its buffer in pieces; no valid row is
        // that long, and a piece must not pass for a row of its own.
        if (inLongLine || (!complete && i + 1 < lines->count)) {
            if (!inLongLine) {
                VXLIB_LOG_PRI(LOG_DEBUG, "Wrong volume table row format [%.64s...]", line);
            }
            inLongLine = !complete;
            continue;
        }
        VEXOVolumeTab parsed;
        if (!ParseRow(line, &parsed)) {
            continue;
        }
        int answer = VEXO_VOLUME_FILTER_KEEP;
        if (filter != nullptr && filter->func != nullptr) {
            answer = filter->func(&parsed, filter->data);
        }
        if (answer == VEXO_VOLUME_FILTER_DROP) {
            continue;
        }
        if (answer != VEXO_VOLUME_FILTER_KEEP && answer != VEXO_VOLUME_FILTER_KEEP_STOP) {
            result = -1;  // aborted by the filter
            break;
        }
        auto *rec = static_cast<VEXOVolumeTab *>(std::malloc(sizeof(VEXOVolumeTab)));
        if (rec == nullptr) {
            VXLIB_LOG("Fail to allocate. errno=%m");
            VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
            result = -1;
            break;
        }
        *rec = parsed;
        rec->next = list;
        list = rec;
        if (answer == VEXO_VOLUME_FILTER_KEEP_STOP) {
            break;
        }
    }
    if (result != 0) {
        VEXOVolumeTableFree(list);
        return -1;
    }
    *out = list;
    return 0;
}

}  // extern "C"
