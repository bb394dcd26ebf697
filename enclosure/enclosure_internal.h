// Helpers shared by the enclosure modules.
#pragma once

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/file_tmp.h"
#include "core/owner.h"
#include "core/sz_hash.h"
#include "core/sz_list.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_fw.h"
#include "enclosure/ses.h"

namespace vexoenc {

// A glob result freed on every path. Run returns the glob status (0, GLOB_NOMATCH, ...).
class Glob {
  public:
    Glob() = default;
    ~Glob() {
        if (ran_) {
            globfree(&g_);
        }
    }
    Glob(const Glob &) = delete;
    Glob &operator=(const Glob &) = delete;
    int Run(const char *pattern) {
        if (ran_) {
            globfree(&g_);
        }
        ran_ = true;
        g_ = {};
        return glob(pattern, 0, nullptr, &g_);
    }
    size_t Count() const { return ran_ ? g_.gl_pathc : 0; }
    const char *operator[](size_t i) const { return g_.gl_pathv[i]; }

  private:
    glob_t g_{};
    bool ran_ = false;
};

// The enclosure library's containers, each freed with its own free operation.
using EncListOwner = vxlib::Owned<ENC_LIST, VEXOEnclosureListFree>;
using InfoOwner = vxlib::Owned<ENC_INFO, VEXOEnclosureInfoFree>;
using FwInfoListOwner = vxlib::Owned<ENC_FW_UPDATE_INFO, VEXOEnclosureFwInfoListFree>;
using PhyListOwner = vxlib::Owned<SMP_PHY_INFO, VEXOSMPPhyListFree>;
using ExpanderSpecOwner = vxlib::Owned<ENC_EXPANDER_SPEC, VEXOEnclosureExpanderSpecFree>;
using vxlib::Fd;

// Whole-text number conversions of the section files: false for an empty text, trailing
// characters or a value out of range, so that a damaged entry never reads as another number.
inline bool ParseInt(const char *text, int *out) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

inline bool ParseHex64(const char *text, unsigned long long *out) {
    if (text == nullptr || *text == '\0' || *text == '-' || *text == '+' || *text == ' ') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 16);
    if (errno != 0 || *end != '\0') {
        return false;
    }
    *out = v;
    return true;
}

// The name of a unit's section in the firmware files: its unique address in lower-case hex.
struct SectionName {
    char text[32];
    explicit SectionName(unsigned long long unique) {
        std::snprintf(text, sizeof text, "%llx", unique);
    }
};

// Writes `hash` as section `section` of `path`: added when the file has no such section,
// replacing it when it has. Logs and returns false on failure.
bool PutSection(const char *path, const char *section, const VXLIBSzHash *hash);

// Makes folder `path` (mode 0755; a trailing "/" is allowed) unless it is there already. What
// is there must be the folder itself, not a link to one, owned by this user and not writable by
// others: files are written into it by name. False with errno set otherwise (ENOTDIR for a link
// or another file, EPERM for a folder that is not ours alone); the caller reports it.
inline bool MakeFolder(const char *path) {
    // the name without its trailing "/", so that neither mkdir nor lstat follows a link there
    std::string name(path);
    while (name.size() > 1 && name.back() == '/') {
        name.pop_back();
    }
    if (mkdir(name.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat st;
        if (lstat(name.c_str(), &st) != 0) {
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        if (VXLIBTmpDirIsOwn(name.c_str()) != 1) {
            errno = EPERM;
            return false;
        }
        return true;
    }
    return false;
}

// The last path component of `path` (after its last "/"), or `path` itself.
const char *BaseName(const char *path);

// The folder of expander `name` under VEXO_SAS_EXPANDER_DIR, or its subfolder `sub`.
Fd OpenExpanderDir(const char *name, const char *sub);

// Appends the paths below `dirfd` that match `pattern` ("port-*/end_device-*/...", shell
// wildcards per component, names beginning with "." left out) relative to it, in name order
// per component.
void GlobAt(int dirfd, const char *pattern, std::vector<std::string> *out);

// VEXOEnclosureFileContentGet and VEXOEnclosureSASAddressGet of the file `rel` below `dirfd`;
// `shown` is its path in messages.
int FileContentGetAt(int dirfd, const char *rel, const char *shown, char *buf, int size);
int SASAddressGetAt(int dirfd, const char *rel, const char *shown, unsigned long long *out);

// VEXOEnclosureExpanderModelGet with the expander's folder open as `expanderFd`.
int ExpanderModelAt(int expanderFd, const char *name, char *buf, int size);

// VEXOEnclosureExpanderInfoGet with the product string already read (null: unreadable).
bool ExpanderInfoFill(const char *name, const char *product, ENC_EXPANDER_INFO *info, int isMaster);

// What the enumeration knows of every expander of the SAS expander class, read once.
struct ExpanderFacts {
    std::string name;
    std::string product;  // empty when unreadable or too long
    int primaryModel = 0;
    int secondaryModel = 0;
};
std::vector<ExpanderFacts> ReadExpanderFacts(const VXLIBSzList *names);

// The name of the device that expander `name` hangs on (a host, or the primary expander of its
// unit) into `out`; false when it cannot be resolved or does not fit `size`.
bool ParentName(const char *name, char *out, size_t size);

// H of an expander name "expander-H:N"; false when the name has another form.
bool ExpanderHostId(const char *name, int *hostId);

// The first primary expander of an enclosure: the one whose enclosure-services device speaks
// for it. Null when it has none.
inline const ENC_EXPANDER_INFO *PrimaryExpander(const ENC_INFO *info) {
    const ENC_EXPANDER_INFO *e = info->expanderInfoList;
    while (e != nullptr && e->isMaster != 1) {
        e = e->next;
    }
    return e;
}

// The module serial number of the unit a record shows (its primary expander's unit serial
// number page, read as the firmware update reads it), "" when it cannot be read.
std::string UnitSerial(const ENC_INFO *info);

// Port, disk and path steps of the enumeration (enclosure_list_*.cpp). Discovery problems that
// leave the list usable set *linkError; MergeMultipath returns false on a hard failure.
void FillPortsAndDisks(ENC_LIST *list, ENC_INFO *head, const std::vector<ExpanderFacts> &facts,
                       int *linkError);
bool MergeMultipath(ENC_LIST **list);

// The list of `enumerate` (VEXOEnclosureListEnum, or an ordered enumeration), enumerated again
// while its discovery meets errors (the expanders may still be coming up): up to
// ENC_CACHE_ENUM_ATTEMPTS times, ENC_CACHE_ENUM_RETRY_US apart, the last list taken as it is.
// `*linkError` tells whether that list still had them. False when an enumeration fails; an
// empty list is no failure (`*out` null).
bool EnumSettled(int (*enumerate)(ENC_LIST **), ENC_LIST **out, int *linkError);

}  // namespace vexoenc
