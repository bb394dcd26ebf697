// The expansion-unit firmware folder "vexo_sas_exp_fw": the serial number reader, and per model
// both images, each within what one download sends, and the configuration image's two
// placeholders where the update's configuration patch rewrites them (checked by running that
// patch on a scratch copy).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/owner.h"
#include "enclosure/enclosure_fw.h"
#include "enclosure/ses.h"
#include "sim/dir_entries.h"
#include "tools/package_build/check/check.h"

namespace package_build {

namespace {

constexpr const char *kFolder = "vexo_sas_exp_fw";
constexpr const char *kImages[] = {ENC_FW_IMAGE_NAME, ENC_CONFIG_IMAGE_NAME};
// What the patch writes in place of the placeholders on the scratch copy.
constexpr unsigned long long kOtherAddress = ENC_CONFIG_SAS_ADDR_PLACEHOLDER ^ 0xffULL;
constexpr const char kOtherSerial[] = "P7N9999999999";
static_assert(sizeof kOtherSerial - 1 == ENC_CONFIG_SN_LEN);

// A scratch copy of `path` that removes itself.
class ScratchCopy {
  public:
    explicit ScratchCopy(const std::string &path) {
        const char *tmp = getenv("TMPDIR");
        path_ = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") +
                "/vexo_package_check.XXXXXX";
        vxlib::Fd fd(mkostemp(path_.data(), O_CLOEXEC));
        if (!fd) {
            Fail("cannot make a scratch file %s: %s", path_.c_str(), std::strerror(errno));
        }
        // the image is below one download's size (checked before); an unreadable one gives an
        // empty or short copy, in which the patch finds no placeholder
        std::string data;
        vxlib::Fd in(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (in) {
            vxlib::ReadAll(in.Get(), &data, SES_IMAGE_SIZE_MAX);
        }
        if (!vxlib::WriteAll(fd.Get(), data.data(), data.size())) {
            Fail("cannot write the scratch file %s: %s", path_.c_str(), std::strerror(errno));
        }
    }
    ~ScratchCopy() { unlink(path_.c_str()); }
    const char *Path() const { return path_.c_str(); }

  private:
    std::string path_;
};

void CheckPlaceholders(const std::string &path, const std::string &rel, Findings *f) {
    {
        ScratchCopy copy(path);
        if (VEXOFirmwareFileLsiSasAddrModify(ENC_CONFIG_SAS_ADDR_PLACEHOLDER, kOtherAddress,
                                             copy.Path()) != 0) {
            f->Add(rel, 0,
                   "no SAS address placeholder %llx where the configuration patch rewrites it "
                   "(in the first %d bytes)",
                   ENC_CONFIG_SAS_ADDR_PLACEHOLDER, ENC_CONFIG_SEARCH_WINDOW);
        }
    }
    ScratchCopy copy(path);
    if (VEXOFirmwareFileLsiSnModify(ENC_CONFIG_SN_PLACEHOLDER, kOtherSerial, copy.Path()) != 0) {
        f->Add(rel, 0,
               "no serial placeholder %s where the configuration patch rewrites it (in the "
               "first %d bytes)",
               ENC_CONFIG_SN_PLACEHOLDER, ENC_CONFIG_SEARCH_WINDOW);
    }
    TakeLoggedLines();
}

}  // namespace

void CheckExpanderFirmware(const Package &pkg, Findings *f) {
    std::string fw = pkg.folder + "/" + kFolder;
    struct stat st;
    if (lstat(fw.c_str(), &st) != 0) {
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        f->Add(kFolder, 0, "not a folder");
        return;
    }
    std::string tool = std::string(kFolder) + "/sg_vpd";
    if (lstat((pkg.folder + "/" + tool).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        (st.st_mode & 0111) == 0) {
        f->Add(tool, 0,
               "missing or not an executable file: the update reads the expanders' serial "
               "numbers with it");
    }
    std::vector<std::string> models;
    for (const std::string &m : DirEntries(fw)) {
        if (lstat((fw + "/" + m).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            models.push_back(m);
        }
    }
    std::sort(models.begin(), models.end());
    if (models.empty()) {
        f->Add(kFolder, 0, "holds no model folder");
    }
    for (const std::string &model : models) {
        for (const char *image : kImages) {
            std::string rel = std::string(kFolder) + "/" + model + "/" + image;
            std::string path = pkg.folder + "/" + rel;
            if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                f->Add(rel, 0, "missing: a unit of model %s would fail its update", model.c_str());
                continue;
            }
            if (st.st_size == 0 || st.st_size >= SES_IMAGE_SIZE_MAX) {
                f->Add(rel, 0, "%lld bytes: one download sends 1 to %d bytes",
                       static_cast<long long>(st.st_size), SES_IMAGE_SIZE_MAX - 1);
                continue;
            }
            if (std::strcmp(image, ENC_CONFIG_IMAGE_NAME) == 0) {
                CheckPlaceholders(path, rel, f);
            }
        }
    }
}

}  // namespace package_build
