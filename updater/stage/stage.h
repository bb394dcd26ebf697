/* Staging of the update package: the space analysis that guards the update, the root archive,
 * add-on packages and archives left on the volume for the next start, their removal when the
 * update is abandoned, the tool folder of small updates and the recovery copy on the installed
 * system. Paths are those of the process-wide settings (volume path, update directory). */
#ifndef VEXO_UPDATER_UPDATER_STAGE_H
#define VEXO_UPDATER_UPDATER_STAGE_H

#include <stdint.h>

#include "lib/sign/sign.h"
#include "updater/precheck/version_info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Where the installed system's root partition is mounted while it is read or written. */
#define UPDT_SYSTEM_ROOT_MOUNT "/tmpRoot"

/* The package's root archive, staged as "VexoUpgrade.tar" or "VexoUpgrade.tar.gz". */
#define UPDT_ROOT_ARCHIVE "hda1.tgz"

/* KiB kept free on top of every size compared with free space. */
#define UPDT_SPACE_RESERVE_KIB 10240

/* Systems up to this build stage the add-on packages on a volume and need room there: an
 * internal volume must have more than twice the packages' size free. */
#define UPDT_VOLUME_RULE_LAST_BUILD 7277

/* The system partition of "/dev/sda" and the partition after it, by the "ali_qor" flag. */
#define UPDT_SYSTEM_PARTITION(aliQor) ((aliQor) ? 5 : 1)
#define UPDT_SYSTEM_NEXT_PARTITION(aliQor) ((aliQor) ? 7 : 3)

/* Reads the package record of the update directory into `patch` and checks that the package
 * fits this unit: room on the system partition, versions, model identifier, on old systems the
 * space of an internal volume, and in the installer environment the system on disk. 0, or the
 * number that ends the update (5, 12, 16 or a version-record error number). */
int CheckPackageSize(int isNetworkInstall, PatchVersionInfo *patch);

/* 1 when the system partition holds `needKiB` plus the reserve, else 0 (logged). */
int SystemPartitionHasRoom(int64_t needKiB);

/* 1 when a system partition of `sectors` can be grown on this disk layout, else 0. */
int SystemPartitionResizable(long long sectors);

/* What the space analysis counts a system partition of `sectors` (not on RAID) as, in KiB,
 * when the partition after it starts at sector `nextStart`: the grown size on a layout the next
 * release grows, else its own size. No log line. */
unsigned long UPDTSystemPartitionCapacityKiB(long long sectors, unsigned long long nextStart);

/* Geometry of partition `n` of `disk` ("/dev/sda" or "sda") from the partition lister: the
 * size in sectors, with its first sector in `*start` and its type in `*type` (either may be
 * null). -1 when it cannot be told. */
long long RCPartitionConfigs(int n, const char *disk, unsigned long long *start, unsigned *type);

/* Mounts `device` at "/tmpRoot" unless it is mounted there already. 0, or the non-zero exit
 * status of the failing command. */
int MountSystemRoot(const char *device);

/* Stages the root archive (extracted with `extract`, or when the volume has room for all the
 * package's sizes; moved otherwise) with its checksum manifest, then the add-on packages,
 * archives and tool folder. 0, or -1 after removing whatever was staged. */
int MoveOrExtractPackage(const PatchVersionInfo *patch, int extract);

/* What the package's signature check read of the root archive: its CRC-32 from
 * the same read as its BLAKE2b, and which content that was (`crc` as SignPackageCheckCrc left
 * it; null or not known: nothing). A moved archive that is still that content gets its
 * manifest line from it instead of a second read by the checksum tool. */
void UPDTStageSetCheckedRootArchive(const SignFileCrc *crc);

/* Removes the staged files from the volume (the volume's checksum manifest stays). */
void RemoveStagedFiles(void);

/* What an earlier update staged, kept aside while this one may still be undone (in the backup
 * folder, by renames on the volume). `UPDTStagedSetAside` moves whatever stands at the staged
 * names (and the volume's manifest) aside, after the backup's index is written; -1 (logged, all
 * put back) on failure. `UPDTStagedPutBack` removes what this update staged and puts the earlier
 * files back (a rollback); it can be repeated after a crash; 0 or -1 (logged; what could not be
 * put back stays aside). A success drops them with the backup folder. `UPDTStagedAsideExists`:
 * 1 while files are kept aside. */
int UPDTStagedSetAside(void);
int UPDTStagedPutBack(void);
int UPDTStagedAsideExists(void);

/* Small updates: replaces the volume's tool folder with the package's. Failures are logged. */
void CopyToolFolder(void);

/* Copies the package's extra files with their manifest lines to "/.vexo/patch" on the
 * installed system. The working directory must be the update directory. 0 or -1. The copy is
 * made beside the folder and takes its place only when it is complete, so a failed copy leaves
 * the previous one as it was; the previous one is kept aside until the update ends
 * (`UPDTRecoveryCopyEnd`). */
int MakeRecoveryCopy(void);

/* The end of an update that made a recovery copy: `keepNew` (success) drops the previous copy
 * kept aside; otherwise (a rolled-back update) the previous copy takes its place again, since
 * the unit keeps its release. Without a previous copy aside nothing happens. 0 or -1 (logged). */
int UPDTRecoveryCopyEnd(int keepNew);

/* Puts a previous recovery copy left aside by an interrupted update back in place. 0 or -1. */
int UPDTRecoveryCopyRestorePrevious(void);

#ifdef __cplusplus
}
#endif

#endif
