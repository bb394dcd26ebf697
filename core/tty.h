/* Serial-line setup for the hardware controllers attached to the appliance's UARTs. */
#ifndef VEXO_CORE_TTY_H
#define VEXO_CORE_TTY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Puts the terminal `fd` in raw mode at 9600 baud, 8 data bits, no parity, one stop bit, no
 * hardware flow control, receiver on, modem lines ignored; input and output flags stay as they
 * were. 0, or -1 with ERR_BAD_PARAMETER (negative fd) or ERR_SYSTEM_CALL (the attributes could
 * not be applied, e.g. `fd` is not a terminal). */
int VXLIBTtySetRaw(int fd);

#ifdef __cplusplus
}
#endif

#endif
