#include "core/file_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "core/error.h"
#include "core/file_lock_internal.h"

namespace {

#define VXLIB_LOCK_ENTRY(name, bit) \
    { nullptr, VXLIB_LOCK_DIR "/" name, (bit), 0, 0 }

// The order is part of the contract: a request takes its locks in this order, so two processes
// asking for overlapping sets cannot deadlock each other.
constexpr VXLIBFileLockEntry kTable[VXLIB_LOCK_TABLE_SIZE + 1] = {
    VXLIB_LOCK_ENTRY("lock_vexoinfo", VXLIB_LOCK_VEXOINFO),
    VXLIB_LOCK_ENTRY("lock_pw", VXLIB_LOCK_PW),
    VXLIB_LOCK_ENTRY("lock_gr", VXLIB_LOCK_GR),
    VXLIB_LOCK_ENTRY("lock_rc", VXLIB_LOCK_RC),
    VXLIB_LOCK_ENTRY("lock_host", VXLIB_LOCK_HOST),
    VXLIB_LOCK_ENTRY("lock_smb", VXLIB_LOCK_SMB),
    VXLIB_LOCK_ENTRY("lock_exports", VXLIB_LOCK_EXPORTS),
    VXLIB_LOCK_ENTRY("lock_nw", VXLIB_LOCK_NW),
    VXLIB_LOCK_ENTRY("lock_apple", VXLIB_LOCK_APPLE),
    VXLIB_LOCK_ENTRY("lock_snmp", VXLIB_LOCK_SNMP),
    VXLIB_LOCK_ENTRY("lock_win", VXLIB_LOCK_WIN),
    VXLIB_LOCK_ENTRY("lock_tapebkp", VXLIB_LOCK_TAPEBKP),
    VXLIB_LOCK_ENTRY("lock_connect", VXLIB_LOCK_CONNECT),
    VXLIB_LOCK_ENTRY("lock_usbidmap", VXLIB_LOCK_USBIDMAP),
    VXLIB_LOCK_ENTRY("lock_duseruid", VXLIB_LOCK_DUSERUID),
    VXLIB_LOCK_ENTRY("lock_dusergid", VXLIB_LOCK_DUSERGID),
    VXLIB_LOCK_ENTRY("lock_fstab", VXLIB_LOCK_FSTAB),
    VXLIB_LOCK_ENTRY("lock_hotswap", VXLIB_LOCK_HOTSWAP),
    VXLIB_LOCK_ENTRY("lock_space", VXLIB_LOCK_SPACE),
    VXLIB_LOCK_ENTRY("lock_ttys1", VXLIB_LOCK_TTYS1),
    VXLIB_LOCK_ENTRY("lock_srvmgr", VXLIB_LOCK_SRVMGR),
    VXLIB_LOCK_ENTRY("lock_vexomount", VXLIB_LOCK_VEXOMOUNT),
    VXLIB_LOCK_ENTRY("lock_lunbkptask", VXLIB_LOCK_LUNBKPTASK),
    VXLIB_LOCK_ENTRY("lock_lunbkp_env", VXLIB_LOCK_LUNBKP_ENV),
    VXLIB_LOCK_ENTRY("lock_pkg", VXLIB_LOCK_PKG),
    VXLIB_LOCK_ENTRY("lock_ftp_currlog", VXLIB_LOCK_FTP_CURRLOG),
    VXLIB_LOCK_ENTRY("lock_sshd_refernce", VXLIB_LOCK_SSHD_REFERNCE),
    VXLIB_LOCK_ENTRY("lock_sftp_currlog", VXLIB_LOCK_SFTP_CURRLOG),
    {nullptr, nullptr, 0, 0, 0},
};

#undef VXLIB_LOCK_ENTRY

struct LockTable {
    VXLIBFileLockEntry entries[VXLIB_LOCK_TABLE_SIZE + 1];
};

constexpr LockTable MakeTable() {
    LockTable t{};
    for (int i = 0; i <= VXLIB_LOCK_TABLE_SIZE; ++i) {
        t.entries[i] = kTable[i];
    }
    return t;
}

// Constant-initialised, so reaching it never runs code.
thread_local LockTable tTable = MakeTable();

// Closes the stream of `e` and forgets the hold; false when the close failed.
bool CloseEntry(VXLIBFileLockEntry *e) {
    int rc = std::fclose(e->stream);
    e->stream = nullptr;
    e->count = 0;
    e->mode = 0;
    return rc == 0;
}

// Gives up whatever a thread still holds when it ends, however deeply nested; without this its
// lock files would stay open, and the locks held, until the whole process exits. Constructed
// (and its destructor armed) by the first lock a thread takes.
struct ThreadExitRelease {
    bool armed = false;
    ~ThreadExitRelease() {
        for (VXLIBFileLockEntry *e = tTable.entries; e->bit != 0; ++e) {
            if (e->stream != nullptr) {
                flock(fileno(e->stream), LOCK_UN);
                CloseEntry(e);
            }
        }
    }
};
thread_local ThreadExitRelease tExitRelease;

void ForkChildRelease() {
    VXLIBFileLockTableRelease();
}

// Registered once when the library is loaded: every child of a fork starts without the lock
// files of the thread that forked.
[[maybe_unused]] const bool kForkHandlerRegistered = [] {
    int rc = pthread_atfork(nullptr, nullptr, ForkChildRelease);
    if (rc != 0) {
        errno = rc;
        VXLIB_LOG("Failed to register fork handler (%m)");
        return false;
    }
    return true;
}();

// The operations a request may carry: shared or exclusive, blocking or not.
bool ValidOperation(int op) {
    int base = op & ~LOCK_NB;
    return base == LOCK_SH || base == LOCK_EX;
}

enum class Attempt { kTaken, kBusy, kRefused };

// Gives back what one pass took: a raised count is lowered, a new hold unlocked and closed.
void GiveBack(VXLIBFileLockEntry *table, const bool *taken) {
    for (int i = 0; table[i].bit != 0; ++i) {
        if (!taken[i]) {
            continue;
        }
        VXLIBFileLockEntry *e = &table[i];
        if (e->count > 1) {
            --e->count;
        } else if (e->stream != nullptr) {
            flock(fileno(e->stream), LOCK_UN);
            CloseEntry(e);
        }
    }
}

// One pass over the table, all or nothing. `taken` records which entries this pass took so that a
// failed pass gives back exactly those.
Attempt TryOnce(VXLIBFileLockEntry *table, uint32_t wanted, int op) {
    bool taken[VXLIB_LOCK_TABLE_SIZE + 1] = {};
    bool all = true;
    for (int i = 0; table[i].bit != 0; ++i) {
        VXLIBFileLockEntry *e = &table[i];
        if ((static_cast<uint32_t>(e->bit) & wanted) == 0) {
            continue;
        }
        if (e->stream != nullptr) {
            // A shared hold cannot be nested under an exclusive request: the caller would
            // believe it excludes others while they can still hold the lock shared.
            if ((e->mode & LOCK_SH) != 0 && (op & LOCK_EX) != 0) {
                GiveBack(table, taken);
                return Attempt::kRefused;
            }
            ++e->count;
            taken[i] = true;
            continue;
        }
        tExitRelease.armed = true;
        e->stream = std::fopen(e->path, "re");
        if (e->stream == nullptr) {
            all = false;
            continue;
        }
        e->count = 1;
        if (flock(fileno(e->stream), op) != 0) {
            CloseEntry(e);
            GiveBack(table, taken);
            return Attempt::kBusy;
        }
        e->mode = op;
        taken[i] = true;
    }
    if (!all) {
        GiveBack(table, taken);
        return Attempt::kBusy;
    }
    return Attempt::kTaken;
}

}  // namespace

namespace vxlib {

void SleepHundredths(int hundredths) {
    timespec left{hundredths / 100, (hundredths % 100) * 10000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace vxlib

extern "C" {

VXLIBFileLockEntry *VXLIBFileLockTableGet(void) {
    return tTable.entries;
}

int VXLIBFileLockCheckDir(void) {
    for (const VXLIBFileLockEntry *e = kTable; e->bit != 0; ++e) {
        struct stat st;
        if (stat(e->path, &st) == 0 && S_ISREG(st.st_mode)) {
            continue;
        }
        // Non-blocking so that a FIFO in the way fails instead of hanging the caller.
        int fd = open(e->path, O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0444);
        if (fd < 0) {
            VXLIB_ERR_SET(ERR_OPEN_FAILED);
            return -1;
        }
        if (fchmod(fd, 0444) != 0) {
            VXLIB_LOG("fchmod failed, %m");
        }
        close(fd);
    }
    return 0;
}

int VXLIBFileLock(int request, int timeoutSeconds) {
    uint32_t wanted = static_cast<uint32_t>(request) & ~static_cast<uint32_t>(VXLIB_LOCK_OP_MASK);
    int op = request & VXLIB_LOCK_OP_MASK;
    // Anything else would either never succeed (and spin for ever with timeout -1) or, with
    // LOCK_UN, report an unlock as a lock taken.
    if (!ValidOperation(op)) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return -1;
    }
    VXLIBFileLockEntry *table = VXLIBFileLockTableGet();
    if (VXLIBFileLockCheckDir() != 0) {
        return -1;
    }
    // Elapsed time in hundredths of a second; 64 bits so that no timeout can overflow it.
    const int64_t limit = static_cast<int64_t>(timeoutSeconds) * 100;
    int64_t elapsed = 0;
    for (;;) {
        Attempt a = TryOnce(table, wanted, op);
        if (a == Attempt::kTaken) {
            return 0;
        }
        if (a == Attempt::kRefused || timeoutSeconds == 0) {
            break;
        }
        vxlib::SleepHundredths(5);
        elapsed += 5;
        if (timeoutSeconds != -1 && elapsed > limit) {
            break;
        }
    }
    VXLIB_ERR_SET(ERR_LOCK_FAILED);
    return -1;
}

int VXLIBFileUnlock(int bits) {
    int result = 0;
    VXLIBFileLockEntry *table = VXLIBFileLockTableGet();
    for (VXLIBFileLockEntry *e = table; e->bit != 0; ++e) {
        if (e->stream == nullptr ||
            (static_cast<uint32_t>(e->bit) & static_cast<uint32_t>(bits)) == 0) {
            continue;
        }
        if (e->count > 1) {
            --e->count;
            continue;
        }
        if (flock(fileno(e->stream), LOCK_UN) != 0) {
            VXLIB_ERR_SET(ERR_UNLOCK_FAILED);
            result = -1;
        }
        if (!CloseEntry(e)) {
            VXLIB_ERR_SET(ERR_CLOSE_FAILED);
            result = -1;
        }
    }
    return result;
}

int VXLIBFileLockTableRelease(void) {
    int result = 0;
    for (VXLIBFileLockEntry *e = VXLIBFileLockTableGet(); e->bit != 0; ++e) {
        if (e->stream == nullptr) {
            e->count = 0;
            e->mode = 0;
            continue;
        }
        // No LOCK_UN: in a forked child the descriptor shares its lock with the parent's, and
        // unlocking here would take the lock away from the parent.
        if (!CloseEntry(e)) {
            VXLIB_ERR_SET(ERR_CLOSE_FAILED);
            result = -1;
        }
    }
    return result;
}

}  // extern "C"
