// Shared by the hard and the soft checks of the precheck (C++ only).
#pragma once

#include <string>
#include <string_view>

#include "updater/precheck/text_keys.h"
#include "updater/precheck/version_info.h"

namespace updt {

// Limits of the reason file's values and of the dictionary texts.
constexpr size_t kReasonMax = 8191;

// The reason file of this run. It is deleted when the precheck starts and made afresh by this
// run's first write with the fixed-name helper: /tmp is writable by everyone, and a file or link
// planted there by someone else is never written through or reused.
class ReasonFile {
  public:
    // Sets `key` to `value` (line ends replaced by blanks, cut at kReasonMax bytes); a failure
    // is logged and ignored.
    void Set(const char *key, std::string_view value);
    // Removes a file left by an earlier run (or planted).
    static void Remove();

  private:
    bool created_ = false;
};

struct Precheck {
    std::string packageDir;  // the directory of the running program
    std::string dictPath;    // its strings dictionary in the user's language
    ReasonFile reason;

    // The dictionary text of `key`, read into a buffer of its size. A missing key, or a text
    // that does not fit, is logged and gives "".
    std::string Text(const TextKey &key) const;

    // The system's version record, read from "/" on the first call only: the later calls give
    // the same result. 0, or -1 with *err set by UPDTGetSysVersionInfo; *sys points at what was
    // read either way.
    int SystemVersion(const SysVersionInfo **sys, int *err);

  private:
    bool sysRead_ = false;
    int sysRc_ = 0;
    int sysErr_ = 0;
    SysVersionInfo sys_{};
};

// "%s" places of `text` filled with the values (UPDTTextFill), at most `size` - 1 bytes.
std::string Fill(const std::string &text, std::initializer_list<const char *> values, size_t size);

// `text` cut to at most `max` bytes, before a UTF-8 character that does not fit whole.
std::string Cut(std::string text, size_t max);

// The soft checks and the final verdict: 0 or 62.
int SoftCheck(Precheck *p);

}  // namespace updt
