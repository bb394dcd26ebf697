// Whole reads and writes of a descriptor, the first line of a file, and the replacement of a
// file by a new version written beside it (C++ of the project's modules; libvexocore.so keeps
// these to itself, so they are not installed).
#ifndef VEXO_CORE_FILE_IO_H
#define VEXO_CORE_FILE_IO_H

#include <fcntl.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/owner.h"

namespace vxlib {

// Reads `fd` until `size` bytes or its end, in as many calls as that takes (interrupted and
// short reads go on). The count read, or -1 with errno set.
ssize_t ReadFull(int fd, void *buf, size_t size);

// Reads `fd` to its end into `out`. False with errno set when a read fails, or EFBIG when it
// holds more than `max` bytes: `out` then keeps the first `max`; with `drain` the rest has been
// read and dropped (the writer of a pipe must not be left blocked).
bool ReadAll(int fd, std::string *out, size_t max, bool drain = false);

// Writes all `size` bytes (interrupted and short writes go on). False with errno set (ENOSPC
// when a write took nothing); `*written`, when given, counts what went out.
bool WriteAll(int fd, const void *data, size_t size, size_t *written = nullptr);

// The first line of `fd` up to its "\n" (or a NUL byte), out of at most `max` bytes read. The
// count of bytes read (0 for an empty file), or -1 with errno set.
ssize_t FirstLine(int fd, std::string *line, size_t max);
// The same of the file `path` (below `dirfd` when relative); -1 also when it cannot be opened.
ssize_t FirstLine(const char *path, std::string *line, size_t max, int dirfd = AT_FDCWD);

// Buffered writes to a descriptor; the first failure is kept with its errno.
class OutFile {
  public:
    OutFile() = default;
    explicit OutFile(int fd) : fd_(fd) {}
    void Attach(int fd) { fd_ = fd; }
    bool Write(std::string_view s);
    // Writes the buffer out once it is large (after appending to Buffer() directly).
    bool Spill();
    bool Flush();
    bool Ok() const { return err_ == 0; }
    int Errno() const { return err_; }
    void Fail(int err) {
        if (err_ == 0) {
            err_ = err != 0 ? err : EIO;
        }
    }
    std::string &Buffer() { return buf_; }

  private:
    int fd_ = -1;
    int err_ = 0;
    std::string buf_;
};

// A file replaced by a new version: written to a temporary file in the target's folder (made
// exclusively, so that a link at its name is never followed), synced, given its owner and mode,
// renamed over the target, and the folder synced; a crash at any moment leaves the old file or
// the new one whole. The temporary file is removed on every path that does not end in the
// rename. Create sets ERR_OPEN_FAILED; the other failures are the caller's to report.
class FileReplace {
  public:
    // The step that failed; errno (and Errno()) tells why.
    enum Step { kNone, kCreate, kWrite, kSync, kOwner, kMode, kClose, kRename };
    // The mode for a file that keeps the mode it was created with.
    static constexpr mode_t kCreatedMode = static_cast<mode_t>(-1);

    FileReplace() = default;
    FileReplace(const FileReplace &) = delete;
    FileReplace &operator=(const FileReplace &) = delete;
    ~FileReplace();

    // Makes the temporary file "<target>.XXXXXX" (mode 0600), or with `temp` the file of that
    // fixed name (whatever is at the name is removed first, VXLIB_TMP_FRESH, created with
    // `mode`). Commit gives it `mode`. False with errno set.
    bool Create(const char *target, mode_t mode, const char *temp = nullptr);
    // Writes through `fd` instead, which the caller opened at the temporary name `temp` (a name
    // that the writers share under a lock on it, held until the rename) and closes afterwards;
    // it is emptied first.
    bool Adopt(int fd, const char *target, const char *temp, mode_t mode);
    // The owner and group Commit gives the file (else the creator's).
    void SetOwner(uid_t uid, gid_t gid) {
        uid_ = uid;
        gid_ = gid;
        chown_ = true;
    }
    int Get() const { return fd_; }
    const char *TempPath() const { return temp_.c_str(); }
    OutFile &Out() { return out_; }
    bool Write(std::string_view s) { return out_.Write(s); }
    // Flushes and syncs the file, gives it its owner and mode, closes it and renames it over the
    // target, then syncs the folder. True once renamed (FolderSynced tells about the folder);
    // false with errno set and Failed() telling the step.
    bool Commit();
    Step Failed() const { return failed_; }
    int Errno() const { return out_.Errno(); }
    // After Commit: whether the folder's new entry is on the disk too.
    bool FolderSynced() const { return folderSynced_; }

  private:
    bool Fail(Step step);
    std::string target_;
    std::string temp_;
    Fd owned_;
    int fd_ = -1;
    OutFile out_;
    mode_t mode_ = kCreatedMode;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool chown_ = false;
    bool renamed_ = false;
    bool folderSynced_ = false;
    Step failed_ = kNone;
};

}  // namespace vxlib

#endif
