/*
 * The HECI PPI: the message interface to the management engine. Message buffers are arrays of
 * 32-bit words; lengths are in bytes.
 */
#ifndef FIRMWARE_INCLUDE_PPI_HECI_H_
#define FIRMWARE_INCLUDE_PPI_HECI_H_

#include "PiPei.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HECI_PPI_GUID                                      \
    {                                                      \
        0xB2AEA087, 0x1445, 0x4569, {                      \
            0xB6, 0x17, 0x6F, 0xBD, 0xAD, 0x03, 0x1A, 0xCC \
        }                                                  \
    }

/* Values of GetMeStatus (plus HECI_ME_STATUS_INIT_COMPLETE when the engine finished its start). */
#define HECI_ME_STATUS_READY 0x00u
#define HECI_ME_STATUS_IN_RECOVERY 0x02u
#define HECI_ME_STATUS_NOT_READY 0x0Fu
#define HECI_ME_STATUS_INIT_COMPLETE 0x80u

/* Values of GetMeMode. */
#define HECI_ME_MODE_NORMAL 0u
#define HECI_ME_MODE_DEBUG 2u
#define HECI_ME_MODE_TEMP_DISABLED 3u
#define HECI_ME_MODE_SECURITY_OVERRIDE 4u
#define HECI_ME_MODE_FAILED 6u

/*
 * Sends Length bytes of Message, then reads the reply into the same buffer: *ReplyLength is the
 * buffer size in bytes on entry and the reply length on return (0 after a failure).
 */
typedef EFI_STATUS(EFIAPI *HECI_SEND_WITH_ACK)(IN OUT UINT32 *Message, IN UINT32 Length,
                                               IN OUT UINT32 *ReplyLength, IN UINT8 HostAddress,
                                               IN UINT8 MeAddress);
/*
 * Reads one message: *Length is the buffer size in bytes on entry and the message length on
 * return (0 after a failure). Without Blocking an empty interface gives EFI_NOT_READY at once.
 */
typedef EFI_STATUS(EFIAPI *HECI_READ_MESSAGE)(IN UINT32 Blocking, OUT UINT32 *MessageBody,
                                              IN OUT UINT32 *Length);
typedef EFI_STATUS(EFIAPI *HECI_SEND_MESSAGE)(IN CONST UINT32 *Message, IN UINT32 Length,
                                              IN UINT8 HostAddress, IN UINT8 MeAddress);
typedef EFI_STATUS(EFIAPI *HECI_INITIALIZE)(OUT UINT32 *RegisterBase);
typedef EFI_STATUS(EFIAPI *HECI_GET_ME_STATUS)(OUT UINT32 *MeStatus);
typedef EFI_STATUS(EFIAPI *HECI_GET_ME_MODE)(OUT UINT32 *MeMode);

typedef struct {
    HECI_SEND_WITH_ACK SendWithAck;
    HECI_READ_MESSAGE ReadMsg;
    HECI_SEND_MESSAGE SendMsg;
    HECI_INITIALIZE InitializeHeci;
    HECI_GET_ME_STATUS GetMeStatus;
    HECI_GET_ME_MODE GetMeMode;
} HECI_PPI;

#if defined(__i386__)
PI_STATIC_ASSERT(sizeof(HECI_PPI) == 24, "HECI PPI is six services");
#endif

#ifdef __cplusplus
}
#endif

#endif /* FIRMWARE_INCLUDE_PPI_HECI_H_ */
