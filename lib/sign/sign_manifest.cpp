// The strong manifest "B2SUMS" and the parallel BLAKE2b-256 of a package's files.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/file_io.h"
#include "core/owner.h"
#include "lib/cksum/crc32.h"
#include "lib/sign/sign.h"
#include "lib/sign/sign_internal.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Besides the ends, every component between slashes is checked, so "a/../b" and "a//b" are both
// refused. The order matters: the empty test comes first because front() and back() need at least
// one character.
bool NameValid(std::string_view name) {
    if (name.empty() || name.size() > SIGN_NAME_MAX || name.front() == '/' || name.front() == ' ' ||
        name.back() == ' ' || name.back() == '/') {
        return false;
    }
    // The unsigned type matters: bytes from 0x80 up, as in UTF-8 names, compare as large values
    // and pass, where a signed char would make them negative and refuse them as control
    // characters.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '\\') {
            return false;
        }
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        std::string_view part =
            name.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return true;
}

// Opens `name` below `dirfd` without following a symbolic link in any component, so that a
// link planted in the package cannot make it read a file outside.
int OpenBeneath(int dirfd, const char *name) {
    // Walks one component at a time, since O_NOFOLLOW guards only the last component of the path
    // given to openat. For "a/b/c" it opens a, then b below a, then c below b, closing each
    // directory once the next open has been tried.
    std::string path = name;
    int dir = dirfd;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
        int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW |
                    (slash == std::string::npos ? O_NOCTTY | O_NONBLOCK : O_DIRECTORY);
        int fd = openat(dir, part.c_str(), flags);
        int err = errno;
        // The caller owns `dirfd`, so only directories opened by this loop are closed. The errno
        // of openat was saved above because close may overwrite it.
        if (dir != dirfd) {
            close(dir);
        }
        if (fd < 0) {
            errno = err;
            return -1;
        }
        if (slash == std::string::npos) {
            return fd;
        }
        dir = fd;
        start = slash + 1;
    }
}

struct HashJob {
    int dirfd;
    const char *const *names;
    unsigned char (*digests)[SIGN_DIGEST_BYTES];
    int *errors;
    SignFileCrc *crcs;          // null, or per file: `want` in, the rest out
    std::vector<size_t> order;  // largest first, so that the threads end together
    std::atomic<size_t> next{0};
};

// The BLAKE2b-256 of one file and, when `crc` asks for it, its CRC-32 from the same read.
int HashOne(int dirfd, const char *name, unsigned char *digest, SignFileCrc *crc,
            unsigned char *buf, size_t size) {
    vxlib::Fd fd(OpenBeneath(dirfd, name));
    if (!fd) {
        return errno;
    }
    struct stat st;
    if (fstat(fd.Get(), &st) != 0) {
        return errno;
    }
    if (!S_ISREG(st.st_mode)) {
        return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    }
    // O_NONBLOCK only kept a FIFO from blocking the open; a regular file ignores it.
    posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const bool wantCrc = crc != nullptr && crc->want != 0;
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, SIGN_DIGEST_BYTES);
    uint32_t c = 0xFFFFFFFFu;
    unsigned long long total = 0;
    for (;;) {
        ssize_t r = vxlib::ReadFull(fd.Get(), buf, size);
        if (r < 0) {
            return errno;
        }
        if (r == 0) {
            break;
        }
        crypto_generichash_update(&state, buf, static_cast<unsigned long long>(r));
        if (wantCrc) {
            c = vexocrc::Update(c, buf, static_cast<size_t>(r));
        }
        total += static_cast<unsigned long long>(r);
    }
    // What was read is the file as it stands now only when nothing grew or shrank it meanwhile.
    if (wantCrc && fstat(fd.Get(), &st) == 0 &&
        static_cast<unsigned long long>(st.st_size) == total) {
        crc->known = 1;
        crc->crc = ~c;
        crc->size = total;
        crc->dev = st.st_dev;
        crc->ino = st.st_ino;
        crc->mtimeSec = st.st_mtim.tv_sec;
        crc->mtimeNsec = st.st_mtim.tv_nsec;
    }
    crypto_generichash_final(&state, digest, SIGN_DIGEST_BYTES);
    return 0;
}

// The read buffer of one thread. It is page-aligned: from the block malloc gives for this size
// (a fresh mapping, 16 bytes past a page boundary) libsodium's BLAKE2b ran a quarter slower,
// 0.78 s against 0.60 s for 448 MB, slower than b2sum on one core.
constexpr size_t kBufferSize = 256 << 10;
constexpr size_t kBufferAlign = 4096;

struct FreeBuffer {
    void operator()(unsigned char *p) const { std::free(p); }
};

void *HashWorker(void *arg) {
    auto *job = static_cast<HashJob *>(arg);
    std::unique_ptr<unsigned char, FreeBuffer> buf(
        static_cast<unsigned char *>(std::aligned_alloc(kBufferAlign, kBufferSize)));
    for (;;) {
        size_t k = job->next.fetch_add(1);
        if (k >= job->order.size()) {
            break;
        }
        size_t i = job->order[k];
        SignFileCrc *crc = job->crcs != nullptr ? &job->crcs[i] : nullptr;
        job->errors[i] = buf == nullptr ? ENOMEM
                                        : HashOne(job->dirfd, job->names[i], job->digests[i], crc,
                                                  buf.get(), kBufferSize);
    }
    return nullptr;
}

// The processors this process may run on (its affinity, which a unit's service manager may
// narrow), else those online.
unsigned UsableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

}  // namespace

extern "C" int SignManifestNameValid(const char *name) {
    return name != nullptr && NameValid(name) ? 1 : 0;
}

// Releases what SignManifestParse allocated, the names as well as the array. Resetting both fields
// makes a second call on the same manifest do nothing.
extern "C" void SignManifestFree(SignManifest *m) {
    if (m == nullptr) {
        return;
    }
    for (size_t i = 0; i < m->count; ++i) {
        std::free(m->entries[i].name);
    }
    std::free(m->entries);
    m->entries = nullptr;
    m->count = 0;
}

extern "C" int SignManifestParse(const char *text, size_t len, SignManifest *out, size_t *badLine) {
    if (out == nullptr || (text == nullptr && len > 0)) {
        return SIGN_BAD_FORMAT;
    }
    out->entries = nullptr;
    out->count = 0;
    std::string_view rest(text != nullptr ? text : "", len);
    std::vector<SignManifestEntry> entries;
    std::unordered_set<std::string_view> seen;
    size_t lineNo = 0;
    int r = SIGN_OK;
    while (!rest.empty()) {
        ++lineNo;
        size_t nl = rest.find('\n');
        // b2sum ends every line, the last one too.
        if (nl == std::string_view::npos) {
            r = SIGN_BAD_FORMAT;
            break;
        }
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        SignManifestEntry e{};
        bool ok =
            line.size() > 2 * SIGN_DIGEST_BYTES + 2 && line[2 * SIGN_DIGEST_BYTES] == ' ' &&
            (line[2 * SIGN_DIGEST_BYTES + 1] == ' ' || line[2 * SIGN_DIGEST_BYTES + 1] == '*');
        for (size_t i = 0; ok && i < SIGN_DIGEST_BYTES; ++i) {
            int hi = HexValue(line[2 * i]), lo = HexValue(line[2 * i + 1]);
            ok = hi >= 0 && lo >= 0;
            e.digest[i] = static_cast<unsigned char>(hi << 4 | lo);
        }
        std::string_view name = ok ? line.substr(2 * SIGN_DIGEST_BYTES + 2) : std::string_view();
        // "b2sum $(find . -type f)" names every file "./NAME", which b2sum -c reads as NAME.
        while (name.size() > 2 && name.substr(0, 2) == "./") {
            name.remove_prefix(2);
        }
        if (!ok || name.find('\0') != std::string_view::npos || !NameValid(name)) {
            r = SIGN_BAD_FORMAT;
            break;
        }
        // Each name once: a second line for a file would let one of them go unchecked.
        if (!seen.insert(name).second) {
            r = SIGN_BAD_FORMAT;
            break;
        }
        e.name = strndup(name.data(), name.size());
        if (e.name == nullptr) {
            r = SIGN_NO_MEMORY;
            break;
        }
        entries.push_back(e);
    }
    if (r == SIGN_OK && !entries.empty()) {
        out->entries =
            static_cast<SignManifestEntry *>(std::malloc(entries.size() * sizeof entries[0]));
        if (out->entries == nullptr) {
            r = SIGN_NO_MEMORY;
        } else {
            std::copy(entries.begin(), entries.end(), out->entries);
            out->count = entries.size();
            return SIGN_OK;
        }
    }
    if (r == SIGN_OK) {
        return SIGN_OK;  // an empty manifest
    }
    for (auto &e : entries) {
        std::free(e.name);
    }
    if (badLine != nullptr) {
        *badLine = r == SIGN_BAD_FORMAT ? lineNo : 0;
    }
    return r;
}

extern "C" int SignHashFiles(int dirfd, const char *const *names, size_t count, unsigned threads,
                             unsigned char (*digests)[SIGN_DIGEST_BYTES], int *errors) {
    return SignHashFilesCrc(dirfd, names, count, threads, digests, errors, nullptr);
}

extern "C" int SignHashFilesCrc(int dirfd, const char *const *names, size_t count, unsigned threads,
                                unsigned char (*digests)[SIGN_DIGEST_BYTES], int *errors,
                                SignFileCrc *crcs) {
    if ((count > 0 && (names == nullptr || digests == nullptr || errors == nullptr)) ||
        sodium_init() < 0) {
        return -1;
    }
    HashJob job;
    job.dirfd = dirfd;
    job.names = names;
    job.digests = digests;
    job.errors = errors;
    job.crcs = crcs;
    for (size_t i = 0; crcs != nullptr && i < count; ++i) {
        crcs[i].known = 0;
    }
    std::vector<off_t> sizes(count, 0);
    for (size_t i = 0; i < count; ++i) {
        struct stat st;
        if (fstatat(dirfd, names[i], &st, AT_SYMLINK_NOFOLLOW) == 0) {
            sizes[i] = st.st_size;
        }
        job.order.push_back(i);
    }
    std::stable_sort(job.order.begin(), job.order.end(),
                     [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    if (threads == 0) {
        threads = UsableProcessors();
    }
    threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(count, 1)));
    // This thread works too; a thread that cannot be started only leaves more to the others.
    std::vector<pthread_t> started;
    for (unsigned t = 1; t < threads; ++t) {
        pthread_t th;
        if (pthread_create(&th, nullptr, HashWorker, &job) == 0) {
            started.push_back(th);
        }
    }
    HashWorker(&job);
    for (pthread_t th : started) {
        pthread_join(th, nullptr);
    }
    for (size_t i = 0; i < count; ++i) {
        if (errors[i] != 0) {
            return -1;
        }
    }
    return 0;
}
