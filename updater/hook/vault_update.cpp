// The pre-update hook that re-seals the key vault under the current key, with the take and
// release of the boot partition that holds it.
#include <unistd.h>

#include <cerrno>

#include "boot/boot_lock.h"
#include "core/error.h"
#include "updater/hook/vault.h"
#include "updater/hook/vault_internal.h"

namespace {

// The boot device lock is shared with other programs: a take or release may fail for a moment.
constexpr int kPartitionAttempts = 5;

// Private copies of the key infrastructure library in add-on packages; they only know the
// legacy key, so they go once the vault is sealed with the current one.
constexpr const char *kPackageLibraryCopies[] = {
    "/var/packages/Docker/target/lib/libvexopki.so",
    "/var/packages/Docker/target/lib/libvexopki.so.6",
    "/var/packages/Virtualization/target/lib/libvexopki.so",
    "/var/packages/Virtualization/target/lib/libvexopki.so.6",
    "/var/packages/PostHub-Server/target/lib/libvexopki.so",
    "/var/packages/PostHub-Server/target/lib/libvexopki.so.6",
    "/var/packages/BriskoServer/target/lib/libvexopki.so",
    "/var/packages/BriskoServer/target/lib/libvexopki.so.6",
};

void RemovePackageLibraryCopies() {
    for (const char *path : kPackageLibraryCopies) {
        if (unlink(path) != 0 && errno != ENOENT) {
            VXLIB_LOG("Failed to remove %s [%m]", path);
        }
    }
}

// The migration itself, with boot partition 2 taken: a vault sealed with the current key is
// left alone; a legacy one is unsealed, sealed again with the current key, and the package's
// library copies go.
bool Migrate() {
    if (PKIVaultIsCurrent()) {
        VXLIB_LOG("new vault, skip update");
        return true;
    }
    vault::GuardedBytes secret(PKI_VAULT_DATA_SIZE);
    if (!secret || !PKIVaultLoadLegacy(secret.data(), secret.size())) {
        VXLIB_LOG("UpdateVexoPKIVaultKey fail (load)");
        return false;
    }
    if (!PKIVaultFlush(secret.data(), secret.size())) {
        VXLIB_LOG("UpdateVexoPKIVaultKey fail (flush)");
        return false;
    }
    RemovePackageLibraryCopies();
    return true;
}

}  // namespace

extern "C" {

bool PKIVaultOpen(void) {
    // A failed take has given the lock back and left nothing mounted: nothing to undo here.
    for (int i = 0; i < kPartitionAttempts; ++i) {
        if (VEXOBootPartitionTake(PKI_VAULT_PARTITION) == 0) {
            return true;
        }
    }
    return false;
}

bool PKIVaultClose(void) {
    for (int i = 0; i < kPartitionAttempts; ++i) {
        if (VEXOBootPartitionRelease(PKI_VAULT_PARTITION) == 0) {
            return true;
        }
    }
    return false;
}

int UpdateVexoPKIVaultKey(void) {
    if (sodium_init() < 0) {
        VXLIB_LOG("UpdateVexoPKIVaultKey fail (init)");
        return -1;
    }
    if (!PKIVaultOpen()) {
        // Never taken, so never released: a release would free the lock of another holder.
        VXLIB_LOG("UpdateVexoPKIVaultKey fail (open)");
        return -1;
    }
    bool ok = Migrate();
    if (!PKIVaultClose()) {
        VXLIB_LOG("UpdateVexoPKIVaultKey fail (close)");
    }
    return ok ? 0 : -1;
}

}  // extern "C"
