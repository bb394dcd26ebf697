// The enclosure list cache file: written from a fresh ordered list, read back as one buffer.
//
// Writers share the temporary file "/run/vexosas/encListTmp" under an exclusive flock and
// rename it over the cache while they still hold the lock; a writer that waited for the lock
// checks that the file it locked is still the one at the temporary name (the previous writer
// may have renamed it away meanwhile) and starts over with a new one if not. So a writer never
// writes into a file that readers see as the cache, and two writers at once leave one whole
// file. Readers lock the cache file for their whole read.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/conf.h"
#include "core/error.h"
#include "core/file_io.h"
#include "enclosure/enclosure.h"
#include "enclosure/enclosure_cache.h"
#include "enclosure/enclosure_fw.h"
#include "enclosure/enclosure_internal.h"
#include "enclosure/enclosure_order.h"

namespace {

using vexoenc::Fd;

// A cache file larger than this cannot come from a writer of this layout (which stops at
// ENC_CACHE_BUFFER_STEPS KiB): it is not read into memory.
constexpr off_t kFileMax = 1 << 20;
// A writer gives up when the temporary file keeps being renamed away under it.
constexpr int kOpenAttempts = 100;

bool Exists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// The temporary file, created or opened, exclusively locked, and still at its name.
bool OpenLockedTmp(Fd *fd, vxlib::HeldLock *lock) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        lock->Release();
        fd->Reset(open(ENC_LIST_CACHE_TMP_FILE,
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
        if (!*fd) {
            VXLIB_ERR_SET(ERR_OPEN_FAILED);
            VXLIB_LOG("Failed to open shared status file, %s", ENC_LIST_CACHE_TMP_FILE);
            return false;
        }
        if (!lock->Take(fd->Get(), LOCK_EX)) {
            VXLIB_ERR_SET(ERR_LOCK_FAILED);
            VXLIB_LOG("Failed to lock %s, errno:%d", ENC_LIST_CACHE_TMP_FILE, errno);
            return false;
        }
        struct stat held, named;
        if (fstat(fd->Get(), &held) == 0 && lstat(ENC_LIST_CACHE_TMP_FILE, &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino && S_ISREG(held.st_mode)) {
            return true;
        }
    }
    VXLIB_ERR_SET(ERR_LOCK_FAILED);
    VXLIB_LOG("Failed to hold %s", ENC_LIST_CACHE_TMP_FILE);
    return false;
}

// The persistent copy for units with multipath support: the image just written to the
// temporary file, written beside the copy into a file of its own (whatever lies at that fixed
// name is removed, a link is never followed), flushed, renamed.
int VarLibCopy(const void *image, size_t size) {
    if (VEXOEnclosureVarLibFolderCreate() != 0) {
        VXLIB_LOG("VEXOEnclosureVarLibFolderCreate Fail");
        return -1;
    }
    vxlib::FileReplace copy;
    if (!copy.Create(ENC_LIST_CACHE_VAR_FILE, 0644, ENC_LIST_CACHE_VAR_TMP_FILE) ||
        !vxlib::WriteAll(copy.Get(), image, size) || !copy.Commit()) {
        if (copy.Failed() == vxlib::FileReplace::kRename) {
            VXLIB_ERR_SET(ERR_RENAME_FAILED);
            VXLIB_LOG("rename fail");
        } else {
            VXLIB_LOG("cp failed: Src=%s Dest=%s", ENC_LIST_CACHE_TMP_FILE,
                      ENC_LIST_CACHE_VAR_TMP_FILE);
        }
        return -1;
    }
    return 0;
}

// A live ordered list in place of a cache that cannot be used.
int LiveList(ENC_LIST **out) {
    int valid = 0;
    if (VEXOEnclosureEnumByValidLink(out, &valid) != 0) {
        VXLIB_LOG("VEXOSAS: failed to enum enclosure lists");
        return -1;
    }
    return 0;
}

}  // namespace

namespace vexoenc {

bool EnumSettled(int (*enumerate)(ENC_LIST **), ENC_LIST **out, int *linkError) {
    *out = nullptr;
    *linkError = 0;
    EncListOwner list;
    for (int attempt = 1;; ++attempt) {
        if (enumerate(list.InOut()) != 0) {
            return false;
        }
        if (!list || list->linkError != 1) {
            break;
        }
        if (attempt >= ENC_CACHE_ENUM_ATTEMPTS) {
            VXLIB_LOG(
                "Enclosure enumernation retry up to limit. Be aware of incompelete information.");
            *linkError = 1;
            break;
        }
        VEXOEnclosureListFree(list.Release());
        VXLIB_LOG("Enclosure list not ready yet. Retry after 500ms. Count:%d", attempt);
        usleep(ENC_CACHE_ENUM_RETRY_US);
    }
    *out = list.Release();
    return true;
}

}  // namespace vexoenc

extern "C" {

int VEXOEnclosureVarLibFolderCreate(void) {
    if (vexoenc::MakeFolder(ENC_LIST_CACHE_VAR_DIR)) {
        return 0;
    }
    VXLIB_ERR_SET(ERR_MKDIR_FAILED);
    VXLIB_LOG("Fail to mkdir %s. err=%m", ENC_LIST_CACHE_VAR_DIR);
    return -1;
}

int VEXOEnclosureSerializedListGet(void **out) {
    if (out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    *out = nullptr;
    vexoenc::EncListOwner list;
    int linkError = 0;
    auto ordered = [](ENC_LIST **l) {
        int valid = 0;
        return VEXOEnclosureEnumByValidLink(l, &valid);
    };
    if (!vexoenc::EnumSettled(ordered, list.InOut(), &linkError)) {
        VXLIB_LOG("failed to enum enclosure lists");
        return -1;
    }
    if (!list) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    for (int step = 1; step <= ENC_CACHE_BUFFER_STEPS; ++step) {
        size_t size = static_cast<size_t>(step) * ENC_CACHE_BUFFER_STEP;
        void *buf = std::malloc(size);
        if (buf == nullptr) {
            VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
            VXLIB_LOG("failed to create intra-process memory, %d", errno);
            return -1;
        }
        int used = VEXOEnclosureListSerialize(list.Get(), buf, size);
        if (used >= 0) {
            *out = buf;
            return used;
        }
        std::free(buf);
        if (VXLIBErrGet() != ERR_BUFFER_TOO_SMALL) {
            VXLIB_LOG("failed to serialize enclosure list " VXLIB_ERR_FMT, VXLIB_ERR_ARGS);
            return -1;
        }
    }
    VXLIB_LOG("serialize too many times, exceed our default limit %d, %d", ENC_CACHE_BUFFER_STEPS,
              errno);
    return -1;
}

int VEXOEnclosureListCacheUpdate(void) {
    if (VEXOEnclosureRunDirCreate() != 0) {
        return -1;
    }
    vxlib::Heap<void> image;
    int size = VEXOEnclosureSerializedListGet(image.Out());
    if (size < 0) {
        VXLIB_LOG("failed to get serialized enclosure list");
        return -1;
    }
    if (VEXOEnclosureListToFileForm(image.Get(), static_cast<size_t>(size)) != 0) {
        VXLIB_LOG("failed to tranfer list into file format");
        return -1;
    }
    // The writers share the temporary name; its lock is held until it has become the cache.
    Fd tmpFd;
    vxlib::HeldLock tmpLock;
    if (!OpenLockedTmp(&tmpFd, &tmpLock)) {
        return -1;
    }
    vxlib::FileReplace tmp;
    size_t written = 0;
    if (!tmp.Adopt(tmpFd.Get(), ENC_LIST_CACHE_FILE, ENC_LIST_CACHE_TMP_FILE, 0644) ||
        !vxlib::WriteAll(tmpFd.Get(), image.Get(), static_cast<size_t>(size), &written)) {
        VXLIB_ERR_SET(ERR_WRITE_FAILED);
        VXLIB_LOG("Failed to write whole enclosure info information, read size:%zd, errno:%d",
                  static_cast<ssize_t>(written), errno);
        // a partial file never becomes the cache
        return -1;
    }
    int rc = 0;
    if (VXLIBConfSupportMultipath() && VarLibCopy(image.Get(), static_cast<size_t>(size)) != 0) {
        rc = -1;
    }
    if (!tmp.Commit()) {
        if (tmp.Failed() == vxlib::FileReplace::kRename) {
            VXLIB_ERR_SET(ERR_RENAME_FAILED);
            VXLIB_LOG("rename fail");
        } else {
            VXLIB_ERR_SET(ERR_WRITE_FAILED);
            VXLIB_LOG("Failed to write whole enclosure info information, read size:%zd, errno:%d",
                      static_cast<ssize_t>(written), errno);
        }
        return -1;
    }
    return rc;
}

int VEXOEnclosureListGetFromFile(ENC_LIST **out, const char *path) {
    if (out == nullptr || path == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        VXLIB_LOG("error parameters %p %p", static_cast<void *>(out),
                  static_cast<const void *>(path));
        return -1;
    }
    *out = nullptr;
    // Only a regular file is read, and never through a link: a FIFO would hold the reader,
    // a device or a link would hand it someone else's bytes.
    struct stat st;
    if (lstat(path, &st) != 0) {
        VXLIB_ERR_SET(ERR_STAT_FAILED);
        VXLIB_LOG("Failed to stat %s", path);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        VXLIB_LOG_PRI(LOG_WARNING,
                      "VEXOSAS: Cache header is not the newest version, not using cache.");
        return LiveList(out);
    }
    Fd fd(open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        VXLIB_LOG("Failed to open shared status file, %s", path);
        return -1;
    }
    // The size of the file opened, not of the one stat saw: a writer may have replaced it.
    if (fstat(fd.Get(), &st) != 0) {
        VXLIB_ERR_SET(ERR_STAT_FAILED);
        VXLIB_LOG("Failed to stat %s", path);
        return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_size < ENC_CACHE_TRAILER_SIZE || st.st_size > kFileMax) {
        VXLIB_LOG_PRI(LOG_WARNING,
                      "VEXOSAS: Cache header is not the newest version, not using cache.");
        return LiveList(out);
    }
    size_t size = static_cast<size_t>(st.st_size);
    vxlib::Heap<void> buf(std::malloc(size));
    if (!buf) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        VXLIB_LOG("Failed to create memory for enclosure status");
        return -1;
    }
    vxlib::HeldLock lock;
    if (!lock.Take(fd.Get(), LOCK_EX)) {
        VXLIB_ERR_SET(ERR_LOCK_FAILED);
        VXLIB_LOG("Failed to lock %s, errno:%d", path, errno);
        return -1;
    }
    ssize_t done = vxlib::ReadFull(fd.Get(), buf.Get(), size);
    lock.Release();
    if (done != static_cast<ssize_t>(size)) {
        VXLIB_ERR_SET(ERR_READ_FAILED);
        VXLIB_LOG("Failed to read whole file information, read size:%zd, errno:%d",
                  done < 0 ? 0 : done, errno);
        return -1;
    }
    const auto *bytes = static_cast<const unsigned char *>(buf.Get());
    if (std::memcmp(bytes + size - ENC_CACHE_TRAILER_SIZE, VEXOEnclosureCacheTrailer,
                    ENC_CACHE_TRAILER_SIZE) != 0) {
        VXLIB_LOG_PRI(LOG_WARNING,
                      "VEXOSAS: Cache header is not the newest version, not using cache.");
        return LiveList(out);
    }
    if (VEXOEnclosureListFromFileForm(buf.Get(), size, out) != 0) {
        // the right trailer on something else: never followed
        VXLIB_LOG_PRI(LOG_WARNING, "VEXOSAS: failed to transfer list info from read buffer");
        return LiveList(out);
    }
    return 0;
}

int VEXOEnclosureListCacheGet(ENC_LIST **out) {
    if (out == nullptr) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    *out = nullptr;
    // The cache's folder must be ours alone: through a link there, or in a folder others write
    // to, the cache would be someone else's file.
    if (VEXOEnclosureRunDirCreate() != 0) {
        VXLIB_LOG("VEXOSAS: %s cannot hold the cache, not using cache", VEXO_SAS_RUN_DIR);
        return LiveList(out);
    }
    if (!Exists(ENC_LIST_CACHE_FILE)) {
        VEXOEnclosureListCacheUpdate();
        if (!Exists(ENC_LIST_CACHE_FILE)) {
            VXLIB_ERR_SET(ERR_FILE_NOT_FOUND);
            VXLIB_LOG("Failed to stat shared status file.");
            return -1;
        }
    }
    return VEXOEnclosureListGetFromFile(out, ENC_LIST_CACHE_FILE);
}

}  // extern "C"
