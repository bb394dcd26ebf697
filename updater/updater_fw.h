/* Firmware beside the boot partitions: the BIOS (flashed by the vendor's tool that the update
 * package carries) and the out-of-band controller (its image staged on the volume when newer),
 * the unit's hardware model, and the factory-partition step. File names without a directory
 * are relative to the working directory, the update directory. */
#ifndef VEXO_UPDATER_UPDATER_FW_H
#define VEXO_UPDATER_UPDATER_FW_H

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_HW_VERSION_FILE "/proc/sys/kernel/vexo_hw_version"

/* Flashes "bios.ROM" when the package has it. 0 (also when there is no image) or -1; the flash
 * tool's kernel module is unloaded in every case. */
int UpdateBios(void);

/* Stages "oob.ROM" on the volume when the unit has the controller and the image is newer than
 * the running firmware (or the running version cannot be read). 0 or -1. */
int UpdateOobFirmware(void);

/* The hardware model: the first line of the kernel's entry, cut before "-j" when it holds
 * that (else with its line feed), at most `size` - 1 characters. 0 or -1. */
int HwVersionGet(char *buf, int size);

/* Reports the hardware model; no model needs a factory-partition upgrade. Always 0. */
int VEXOFactoryPartitionUpdate(void);

#ifdef __cplusplus
}
#endif

#endif
