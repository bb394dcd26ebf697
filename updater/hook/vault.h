/* The key vault of the certificate and key infrastructure: a small secret sealed on boot
 * partition 2 with a key that the unit derives from its own hardware identity whenever it needs
 * it; nothing of the key is stored. Two derivations exist: the legacy one hashes the text of
 * "/proc/cpuinfo", the current one the processor's identification. Units up to build 23722
 * re-seal their vault under the current key before they are updated (UpdateVexoPKIVaultKey, a
 * soft pre-update hook).
 *
 * Keys and nonces are derived into libsodium's guarded memory and wiped after use. The routines
 * that read or write the vault expect boot partition 2 mounted at "/tmp/bootmnt" (PKIVaultOpen).
 * Their messages go to the system log as they stand: at critical priority for problems with the
 * file, at error priority for problems with the key, the nonce, reading and decryption. */
#ifndef VEXO_UPDATER_VAULT_H
#define VEXO_UPDATER_VAULT_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PKI_VAULT_FILE "/tmp/bootmnt/Dido.9"
/* The sealed vault is written here first and renamed over the vault once it is on the disk. */
#define PKI_VAULT_TMP_FILE "/tmp/bootmnt/Dido.9.tmp"
#define PKI_VAULT_PARTITION 2

#define PKI_VAULT_FILE_SIZE 512 /* the Poly1305 tag, then the sealed secret */
#define PKI_VAULT_DATA_SIZE 496 /* the secret: opaque, only unsealed and sealed again */
#define PKI_VAULT_KEY_SIZE 32
#define PKI_VAULT_NONCE_SIZE 24
#define PKI_VAULT_PART_SIZE 16 /* each identity digest that goes into a key */

/* Unkeyed BLAKE2b digests of the unit's identity into `out` of `len` bytes (16 to 64, else
 * false):
 * - SerialDigest: the serial number text (the high-availability pair's query when the model has
 *   "support_xa", else the kernel's entry);
 * - MacDigest: the raw 6-byte addresses of the "vexo_internal_netif_num" first lines of
 *   "/proc/sys/kernel/vexo_mac_addresses" (twelve hex digits and a line end each);
 * - CpuDigest: the processor signature (identification leaf 1, first register, in memory order)
 *   and the brand string (leaves 0x80000002 to 0x80000004, up to its terminator);
 * - CpuinfoDigest: the lines of "/proc/cpuinfo" apart from those holding "cpu MHz\t\t:" or
 *   "bogomips\t:", whose values change while the unit runs. */
bool SerialDigest(unsigned char *out, size_t len);
bool MacDigest(unsigned char *out, size_t len);
bool CpuDigest(unsigned char *out, size_t len);
bool CpuinfoDigest(unsigned char *out, size_t len);

/* The current key: a 32-byte BLAKE2b over the 16-byte serial, MAC and processor digests in this
 * order. The legacy key has the "/proc/cpuinfo" digest in place of the processor digest. The
 * nonce of both is the 24-byte serial digest. */
bool PKIVaultDeriveKey(unsigned char out[PKI_VAULT_KEY_SIZE]);
bool PKIVaultDeriveLegacyKey(unsigned char out[PKI_VAULT_KEY_SIZE]);
bool PKIVaultDeriveNonce(unsigned char out[PKI_VAULT_NONCE_SIZE]);

/* Takes boot partition 2 (up to 5 attempts): true when it is mounted at "/tmp/bootmnt" under the
 * boot device lock. PKIVaultClose releases it again (up to 5 attempts); call it only after a
 * successful PKIVaultOpen. */
bool PKIVaultOpen(void);
bool PKIVaultClose(void);

/* True when the vault exists and unseals with the current key (quiet about a missing, foreign
 * or wrongly sized file and a tag that does not verify). */
bool PKIVaultIsCurrent(void);

/* Unseal the vault with the current or the legacy key into `buf` of `size` bytes, which must be
 * 496. False when it cannot be read or does not unseal; `buf` is then left as it was. */
bool PKIVaultLoad(unsigned char *buf, size_t size);
bool PKIVaultLoadLegacy(unsigned char *buf, size_t size);

/* Seals the 496 bytes of `buf` with the current key and replaces the vault by them: written
 * with mode 0400 to a file of its own, synced and renamed over the vault, so that the vault is
 * always the old one or the new one. False on any failure, the old vault left as it was. */
bool PKIVaultFlush(const unsigned char *buf, size_t size);

/* The pre-update hook: re-seals a vault sealed with the legacy key under the current key, then
 * removes the private copies of the key infrastructure library that some add-on packages carry.
 * 0 when the vault is sealed with the current key now (also when it already was), -1 on
 * failure. */
int UpdateVexoPKIVaultKey(void);

#ifdef __cplusplus
}
#endif

#endif
