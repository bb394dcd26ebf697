// The replacement of a file by a new version written beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/error.h"
#include "core/file_io.h"
#include "core/file_tmp.h"

namespace vxlib {

FileReplace::~FileReplace() {
    owned_.Reset();
    if (!temp_.empty() && !renamed_) {
        unlink(temp_.c_str());
    }
}

bool FileReplace::Fail(Step step) {
    failed_ = step;
    out_.Fail(errno);
    errno = out_.Errno();
    return false;
}

bool FileReplace::Create(const char *target, mode_t mode, const char *temp) {
    target_ = target;
    mode_ = mode;
    if (temp != nullptr) {
        owned_.Reset(VXLIBTmpFileOpen(temp, VXLIB_TMP_FRESH, mode == kCreatedMode ? 0600 : mode));
        if (!owned_) {
            return Fail(kCreate);
        }
        temp_ = temp;
    } else {
        std::string pattern = target_ + ".XXXXXX";
        owned_.Reset(mkostemp(pattern.data(), O_CLOEXEC));
        if (!owned_) {
            int err = errno;
            VXLIB_ERR_SET(ERR_OPEN_FAILED);
            errno = err;
            return Fail(kCreate);
        }
        temp_ = std::move(pattern);
    }
    fd_ = owned_.Get();
    out_.Attach(fd_);
    return true;
}

bool FileReplace::Adopt(int fd, const char *target, const char *temp, mode_t mode) {
    target_ = target;
    temp_ = temp;
    mode_ = mode;
    fd_ = fd;
    out_.Attach(fd);
    return ftruncate(fd, 0) == 0 || Fail(kWrite);
}

bool FileReplace::Commit() {
    if (!out_.Flush()) {
        return Fail(kWrite);
    }
    if (fsync(fd_) != 0) {
        return Fail(kSync);
    }
    // The owner goes first: changing it may clear the set-id bits that the mode then restores.
    if (chown_ && fchown(fd_, uid_, gid_) != 0) {
        return Fail(kOwner);
    }
    // Set here, not at creation: the creation mode passes through the process's umask.
    if (mode_ != kCreatedMode && fchmod(fd_, mode_ & 07777) != 0) {
        return Fail(kMode);
    }
    if (owned_.Close() != 0) {
        return Fail(kClose);
    }
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
        return Fail(kRename);
    }
    renamed_ = true;
    size_t slash = target_.rfind('/');
    std::string folder = slash == std::string::npos ? "." : target_.substr(0, slash + (slash == 0));
    Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    folderSynced_ = dir && fsync(dir.Get()) == 0;
    return true;
}

}  // namespace vxlib
