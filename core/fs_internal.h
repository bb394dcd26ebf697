// The mount table reader shared by the file-system queries.
#pragma once

#include <cstdio>

namespace vexofs {

constexpr const char *kMountTable = "/proc/mounts";

struct MountEntry {
    const char *device;
    const char *dir;
    const char *type;
    const char *options;
};

// Reads "/proc/mounts" one entry at a time. Fields are unescaped ("\040" is a blank) and stay
// valid until the next call of Next.
class MountTable {
  public:
    MountTable() = default;
    MountTable(const MountTable &) = delete;
    MountTable &operator=(const MountTable &) = delete;
    ~MountTable();

    // false with errno set when the table cannot be opened.
    bool Open();
    // 1 with the next entry, 0 at the end, -1 on a read error. Malformed lines are skipped.
    int Next(MountEntry *entry);

  private:
    FILE *file_ = nullptr;
    char *line_ = nullptr;
    size_t capacity_ = 0;
};

// The first option of a mount's option list is its access mode.
bool FirstOptionIs(const char *options, const char *mode);

}  // namespace vexofs
