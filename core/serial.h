/* The unit's serial number, as the kernel publishes it, and as a high-availability pair shares
 * it. */
#ifndef VEXO_CORE_SERIAL_H
#define VEXO_CORE_SERIAL_H

#ifdef __cplusplus
extern "C" {
#endif

#define VEXO_SERIAL_FILE "/proc/sys/kernel/vexo_serial"
#define VEXO_CUSTOM_SERIAL_FILE "/proc/sys/kernel/vexo_custom_serial"
#define VEXO_SERIAL_MAX 35 /* characters read from the kernel's entry */

/* Copies the serial number (at most 35 characters, without its line end) into `buf` of `size`
 * bytes. 0, or -1: bad arguments, an unreadable entry, or a buffer too small for the serial
 * number (`buf` is then all zeros, ERR_BAD_PARAMETER). */
int VEXOSerialNumberGet(char *buf, int size);

/* The same with the custom serial number. */
int VEXOSerialNumberCustomGet(char *buf, int size);

/* The serial number of the high-availability pair when the pair runs; -1 on a dual-head unit
 * whose pair does not run; otherwise VEXOSerialNumberGet. It is the pair's code (ha/ha.h):
 * programs of this tree link the cluster library for it, and the installed libvexocore carries
 * the cluster library's code, so that the appliance's programs find it where they always did. */
int VEXOSerialNumberGetHA(char *buf, int size);

#ifdef __cplusplus
}
#endif

#endif
