// Reading and unsealing the vault file, and sealing and replacing it.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "core/error.h"
#include "core/file_io.h"
#include "updater/hook/vault.h"
#include "updater/hook/vault_internal.h"

static_assert(PKI_VAULT_KEY_SIZE == crypto_secretbox_KEYBYTES);
static_assert(PKI_VAULT_NONCE_SIZE == crypto_secretbox_NONCEBYTES);
static_assert(PKI_VAULT_FILE_SIZE == PKI_VAULT_DATA_SIZE + crypto_secretbox_MACBYTES);

namespace {

enum class Unseal {
    kCurrent,
    kLegacy,
    kProbe,  // the current key, quiet about a vault that is missing or sealed otherwise
};

// The key of `how` and the nonce into `secret`, with the messages of a failed derivation.
bool DeriveSecret(Unseal how, vault::Guarded<vault::Secret> &secret) {
    if (!secret) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
    }
    bool keyOk = secret && (how == Unseal::kLegacy ? PKIVaultDeriveLegacyKey(secret->key)
                                                   : PKIVaultDeriveKey(secret->key));
    if (!keyOk) {
        // The probe reports its key failure with the legacy key's words.
        syslog(LOG_ERR, how == Unseal::kCurrent ? "fail to get key" : "fail to get legacy key");
        return false;
    }
    if (!PKIVaultDeriveNonce(secret->nonce)) {
        syslog(LOG_ERR, "fail to get nonce");
        return false;
    }
    // Nothing writes the secret from here until it is wiped.
    secret.ReadOnly();
    return true;
}

bool ReadSealed(int fd, bool quiet, unsigned char (&sealed)[PKI_VAULT_FILE_SIZE]) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        syslog(LOG_CRIT, "unable to load the Vault (stat), %m");
        VXLIB_ERR_SET(ERR_STAT_FAILED);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (!quiet) {
            syslog(LOG_CRIT, "invalid Vault: !S_ISREG");
        }
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return false;
    }
    if (st.st_size != PKI_VAULT_FILE_SIZE) {
        if (!quiet) {
            syslog(LOG_CRIT, "invalid Vault: st_size");
        }
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        return false;
    }
    if (vxlib::ReadFull(fd, sealed, sizeof sealed) != static_cast<ssize_t>(sizeof sealed)) {
        syslog(LOG_ERR, "unable to read the Vault");
        VXLIB_ERR_SET(ERR_READ_FAILED);
        return false;
    }
    return true;
}

// Unseals the vault into `out` (496 bytes). `out` is written only when the tag verifies.
bool Load(Unseal how, unsigned char *out) {
    const bool quiet = how == Unseal::kProbe;
    vault::Guarded<vault::Secret> secret;
    if (!DeriveSecret(how, secret)) {
        return false;
    }
    // O_NONBLOCK: a special file put in the vault's place must not stop the update in open.
    int fd = open(PKI_VAULT_FILE, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (!quiet || errno != ENOENT) {
            syslog(LOG_CRIT, "unable to load the Vault (open), %m");
        }
        VXLIB_ERR_SET(ERR_OPEN_FAILED);
        return false;
    }
    unsigned char sealed[PKI_VAULT_FILE_SIZE];
    bool ok = ReadSealed(fd, quiet, sealed);
    if (ok &&
        crypto_secretbox_open_easy(out, sealed, sizeof sealed, secret->nonce, secret->key) != 0) {
        if (!quiet) {
            syslog(LOG_ERR, "fail to decrypt vault");
        }
        VXLIB_ERR_SET(ERR_BAD_FORMAT);
        ok = false;
    }
    if (close(fd) != 0) {
        syslog(LOG_CRIT, "unable to load the Vault (close), %m");
    }
    return ok;
}

bool FlushFailed(const char *step) {
    syslog(LOG_CRIT, "unable to flush the Vault (%s), %m", step);
    VXLIB_ERR_SET(ERR_WRITE_FAILED);
    return false;
}

// Writes the sealed vault to a file of its own, puts it on the disk and renames it over the
// vault, then puts the rename on the disk: a crash at any moment leaves the old vault or the
// new one, whole. A new file left by a crash before the rename is replaced.
bool ReplaceVault(const unsigned char (&sealed)[PKI_VAULT_FILE_SIZE]) {
    vxlib::FileReplace vault;
    if (!vault.Create(PKI_VAULT_FILE, 0400, PKI_VAULT_TMP_FILE)) {
        return FlushFailed("open");
    }
    if (!vxlib::WriteAll(vault.Get(), sealed, sizeof sealed)) {
        return FlushFailed("write");
    }
    if (!vault.Commit()) {
        switch (vault.Failed()) {
            case vxlib::FileReplace::kClose:
                return FlushFailed("close");
            case vxlib::FileReplace::kRename:
                return FlushFailed("rename");
            default:
                return FlushFailed("fsync");
        }
    }
    // The update goes on only with the new vault's name on the disk too.
    return vault.FolderSynced() || FlushFailed("fsync");
}

}  // namespace

extern "C" {

bool PKIVaultIsCurrent(void) {
    vault::GuardedBytes plain(PKI_VAULT_DATA_SIZE);
    if (!plain) {
        VXLIB_ERR_SET(ERR_OUT_OF_MEMORY);
        return false;
    }
    return Load(Unseal::kProbe, plain.data());
}

bool PKIVaultLoad(unsigned char *buf, size_t size) {
    if (buf == nullptr || size != PKI_VAULT_DATA_SIZE) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return false;
    }
    return Load(Unseal::kCurrent, buf);
}

bool PKIVaultLoadLegacy(unsigned char *buf, size_t size) {
    if (buf == nullptr || size != PKI_VAULT_DATA_SIZE) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return false;
    }
    return Load(Unseal::kLegacy, buf);
}

bool PKIVaultFlush(const unsigned char *buf, size_t size) {
    if (buf == nullptr || size != PKI_VAULT_DATA_SIZE) {
        VXLIB_ERR_SET(ERR_BAD_PARAMETER);
        return false;
    }
    unsigned char sealed[PKI_VAULT_FILE_SIZE];
    {
        vault::Guarded<vault::Secret> secret;
        if (!DeriveSecret(Unseal::kCurrent, secret)) {
            return false;
        }
        if (crypto_secretbox_easy(sealed, buf, size, secret->nonce, secret->key) != 0) {
            syslog(LOG_ERR, "unable to flush the Vault (encrypt)");
            VXLIB_ERR_SET(ERR_SYSTEM_CALL);
            return false;
        }
    }  // the key and nonce are wiped before the file is touched
    return ReplaceVault(sealed);
}

}  // extern "C"
