#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/error.h"
#include "core/file_io.h"
#include "lib/cksum/cksum.h"

extern "C" int CksumSample(const char *path, long *offset, long *sample, long *size) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        return ERR_STAT_FAILED;
    }
    // Special files have no content to sample; each kind has its own fixed record.
    if (S_ISBLK(st.st_mode)) {
        *size = 0, *offset = 117, *sample = 2552;
        return 0;
    }
    if (S_ISCHR(st.st_mode)) {
        *size = 0, *offset = 130, *sample = 1814;
        return 0;
    }
    if (S_ISFIFO(st.st_mode)) {
        *size = 0, *offset = 51, *sample = 1824;
        return 0;
    }
    if (st.st_size == 0) {
        *size = 0, *offset = 0, *sample = 2767;
        return 0;
    }
    const long fileSize = st.st_size;
    long off = *offset < 0 ? random() % fileSize : *offset - fileSize;
    if (off < 0) {
        return ERR_CKSUM_FILE_GREW;
    }
    if (S_ISLNK(st.st_mode)) {
        *size = fileSize, *offset = off, *sample = off;
        return 0;
    }

    // O_NOFOLLOW: the path was examined as a file, so a link swapped in since must not lead
    // anywhere else.
    vxlib::Fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        return ERR_OPEN_FAILED;
    }
    // Keep the four-byte window inside the file.
    if (off + 3 >= fileSize) {
        if (off <= 3) {
            off = fileSize < 4 ? 0 : fileSize - 4;
        } else {
            off -= 4;
        }
    }
    if (lseek(fd.Get(), off, SEEK_SET) < 0) {
        return ERR_CKSUM_SEEK_FAILED;
    }
    unsigned char bytes[4] = {0, 0, 0, 0};
    const size_t want = fileSize < 4 ? static_cast<size_t>(fileSize) : 4;
    ssize_t got = vxlib::ReadFull(fd.Get(), bytes, want);
    if (got != static_cast<ssize_t>(want)) {
        return ERR_READ_FAILED;
    }
    *sample = static_cast<long>(bytes[0]) + bytes[1] + bytes[2] + bytes[3];
    *size = fileSize;
    *offset = off;
    return 0;
}
