/* The enclosure-services device of a simulated expander, behind its SCSI generic node
 * "/dev/sgN" (character major 21, see sas_topology.h). Opening the node opens the expander's
 * handle file /sandbox/sas/<address>/ses; SG_IO (the sg v3 interface, struct sg_io_hdr) on that
 * descriptor runs the command against the expander's folder:
 *
 *   TEST UNIT READY   good.
 *   REQUEST SENSE     no sense.
 *   INQUIRY           standard data (enclosure services device; vendor, product, product_rev
 *                     files), VPD pages 0x00, 0x80 (the serial file; without it the page is not
 *                     supported) and 0x83 (NAA designator of the ses_address).
 *   RECEIVE DIAGNOSTIC RESULTS
 *                     page 0x00 (supported pages), 0x01 configuration (one enclosure
 *                     descriptor, one type descriptor header per line "TYPE COUNT" of the file
 *                     elements, TYPE in hex), 0x02 enclosure status (the file status: every
 *                     type's overall element, then its individual elements, 4 bytes each).
 *                     A file page.XX (XX the page code in two lowercase hex digits) is answered
 *                     instead, byte for byte; a file page.any for every page.
 *   SEND DIAGNOSTIC   an enclosure control page (0x02) changes the status of the elements whose
 *                     SELECT bit is set; a power cycle request on the enclosure element resets
 *                     the expander (SasReset).
 *   WRITE BUFFER      modes 0x05, 0x07 (activate at once), 0x0D, 0x0E (deferred), 0x02
 *                     (data), buffer IDs 0 (firmware) and 1 (configuration): the data goes to
 *                     buffer.<ID> at its buffer offset (offset 0 starts a new image). A deferred
 *                     download leaves pending.<ID> until the next reset.
 *   anything else     CHECK CONDITION, ILLEGAL REQUEST, invalid command operation code.
 *
 * Every command is logged as a line of "commands" ("<n> <COMMAND> <fields> -> <outcome>");
 * the data of every command that sends data is kept as out.<n>. The file fault.ses fails
 * commands before they run (see preload.c). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <scsi/sg.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sim/preload/sas_sim.h"
#include "sim/preload/sim.h"

#define PAGE_MAX 8192

static const char *CommandName(uint8_t opcode) {
    switch (opcode) {
        case 0x00:
            return "TEST_UNIT_READY";
        case 0x03:
            return "REQUEST_SENSE";
        case 0x12:
            return "INQUIRY";
        case 0x1C:
            return "RECEIVE_DIAGNOSTIC";
        case 0x1D:
            return "SEND_DIAGNOSTIC";
        case 0x3B:
            return "WRITE_BUFFER";
        default:
            return NULL;
    }
}

static void CheckCondition(sg_io_hdr_t *h, unsigned key, unsigned asc, unsigned ascq) {
    uint8_t sense[18] = {0x70,
                         0,
                         (uint8_t)(key & 0x0F),
                         0,
                         0,
                         0,
                         0,
                         10,
                         0,
                         0,
                         0,
                         0,
                         (uint8_t)asc,
                         (uint8_t)ascq,
                         0,
                         0,
                         0,
                         0};
    h->status = 0x02;        /* CHECK CONDITION */
    h->masked_status = 0x01; /* CHECK CONDITION, shifted */
    h->driver_status = 0x08; /* DRIVER_SENSE */
    h->info |= SG_INFO_CHECK;
    size_t n = h->mx_sb_len < sizeof sense ? h->mx_sb_len : sizeof sense;
    if (h->sbp != NULL && n > 0) {
        memcpy(h->sbp, sense, n);
        h->sb_len_wr = (unsigned char)n;
    }
    h->resid = (int)h->dxfer_len;
}

/* Copies `len` bytes of an answer to the caller's buffer, cut to the allocation length. */
static void DataIn(sg_io_hdr_t *h, const uint8_t *data, size_t len, size_t alloc) {
    if (len > alloc) {
        len = alloc;
    }
    if (len > h->dxfer_len) {
        len = h->dxfer_len;
    }
    if (len > 0 && h->dxferp != NULL) {
        memcpy(h->dxferp, data, len);
    }
    h->resid = (int)(h->dxfer_len - len);
}

static void Padded(uint8_t *dst, const char *text, size_t width) {
    size_t n = strlen(text);
    for (size_t i = 0; i < width; ++i) {
        dst[i] = i < n ? (uint8_t)text[i] : ' ';
    }
}

static void PutBe64(uint8_t *dst, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        dst[i] = (uint8_t)v;
        v >>= 8;
    }
}

/* Vendor (8), product (16) and revision (4), blank-padded, as INQUIRY and the enclosure
 * descriptor carry them. */
static void Identification(const char *dir, uint8_t *dst) {
    char text[72];
    SasReadLine(dir, "vendor", text, sizeof text);
    Padded(dst, text, 8);
    SasReadLine(dir, "product", text, sizeof text);
    Padded(dst + 8, text, 16);
    SasReadLine(dir, "product_rev", text, sizeof text);
    Padded(dst + 24, text, 4);
}

static uint64_t AddressFile(const char *dir, const char *name) {
    char text[32];
    uint64_t v = 0;
    if (SasReadLine(dir, name, text, sizeof text) < 0 || !SimParseUnsigned(text, UINT64_MAX, &v)) {
        return 0;
    }
    return v;
}

static void Inquiry(const char *dir, sg_io_hdr_t *h, const uint8_t *cdb, SasLogLine *log) {
    int evpd = cdb[1] & 1;
    unsigned page = cdb[2];
    size_t alloc = (size_t)cdb[3] << 8 | cdb[4];
    SasLogNumber(log, "INQUIRY evpd=", (uint64_t)evpd);
    SasLogHex(log, " page=0x", page, 2);
    SasLogNumber(log, " alloc=", alloc);
    uint8_t d[96];
    memset(d, 0, sizeof d);
    char text[72];
    size_t len = 0;
    d[0] = 0x0D; /* enclosure services device */
    if (!evpd) {
        if (page != 0) {
            CheckCondition(h, 0x5, 0x24, 0x00);
            return;
        }
        d[2] = 0x06; /* SPC-4 */
        d[3] = 0x02;
        d[4] = 31;
        d[6] = 0x40; /* ENCSERV */
        Identification(dir, d + 8);
        len = 36;
    } else if (page == 0x00) {
        d[1] = 0x00;
        len = 4;
        d[len++] = 0x00;
        if (SasExists(dir, "serial")) {
            d[len++] = 0x80;
        }
        d[len++] = 0x83;
        d[3] = (uint8_t)(len - 4);
    } else if (page == 0x80 && SasReadLine(dir, "serial", text, sizeof text) >= 0) {
        size_t n = strlen(text);
        d[1] = 0x80;
        d[3] = (uint8_t)n;
        memcpy(d + 4, text, n);
        len = 4 + n;
    } else if (page == 0x83) {
        d[1] = 0x83;
        d[3] = 12;
        d[4] = 0x61; /* SAS, binary */
        d[5] = 0x93; /* PIV, target port, NAA */
        d[7] = 8;
        PutBe64(d + 8, AddressFile(dir, "ses_address"));
        len = 16;
    } else {
        CheckCondition(h, 0x5, 0x24, 0x00);
        return;
    }
    DataIn(h, d, len, alloc);
}

/* One element type of the configuration: its code and number of elements. */
typedef struct ElementType {
    uint8_t type;
    uint8_t count;
} ElementType;

/* The lines "TYPE COUNT" of the file elements. */
static int ReadElementTypes(const char *dir, ElementType *types, int max) {
    char text[2048];
    if (SasRead(dir, "elements", text, sizeof text) < 0) {
        return 0;
    }
    int n = 0;
    char *p = text;
    while (*p != '\0' && n < max) {
        char *nl = strchr(p, '\n');
        if (nl != NULL) {
            *nl = '\0';
        }
        char *space = strchr(p, ' ');
        if (space != NULL) {
            *space = '\0';
            char hex[8] = "0x";
            uint64_t type = 0, count = 0;
            if (strlen(p) <= 2 && SimAppend(hex + 2, hex + sizeof hex, p) != NULL &&
                SimParseUnsigned(hex, 255, &type) && SimParseUnsigned(space + 1, 255, &count)) {
                types[n].type = (uint8_t)type;
                types[n].count = (uint8_t)count;
                ++n;
            }
        }
        if (nl == NULL) {
            break;
        }
        p = nl + 1;
    }
    return n;
}

static size_t ConfigPage(const char *dir, uint8_t *d, size_t size) {
    ElementType types[64];
    int n = ReadElementTypes(dir, types, 64);
    size_t len = 48 + 4 * (size_t)n;
    if (len > size) {
        return 0;
    }
    memset(d, 0, len);
    d[0] = 0x01;
    d[1] = 0; /* no secondary subenclosures */
    d[2] = (uint8_t)((len - 4) >> 8);
    d[3] = (uint8_t)(len - 4);
    uint8_t *enc = d + 8;
    enc[0] = 0x11; /* one enclosure services process, this one */
    enc[2] = (uint8_t)n;
    enc[3] = 36; /* a 40-byte descriptor */
    PutBe64(enc + 4, AddressFile(dir, "address"));
    Identification(dir, enc + 12);
    for (int i = 0; i < n; ++i) {
        d[48 + 4 * i] = types[i].type;
        d[48 + 4 * i + 1] = types[i].count;
    }
    return len;
}

/* The raw bytes of the file `name` into `buf`: their count, -1 when it cannot be read. */
static int ReadRaw(const char *dir, const char *name, uint8_t *buf, size_t size) {
    char path[SAS_PATH_MAX];
    if (SasPath(path, dir, name) == NULL) {
        return -1;
    }
    int saved = errno;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        errno = saved;
        return -1;
    }
    size_t total = 0;
    while (total < size) {
        ssize_t n = read(fd, buf + total, size - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        total += (size_t)n;
    }
    close(fd);
    errno = saved;
    return (int)total;
}

static void ReceiveDiagnostic(const char *dir, sg_io_hdr_t *h, const uint8_t *cdb,
                              SasLogLine *log) {
    unsigned page = (cdb[1] & 1) ? cdb[2] : 0;
    size_t alloc = (size_t)cdb[3] << 8 | cdb[4];
    SasLogNumber(log, "RECEIVE_DIAGNOSTIC pcv=", cdb[1] & 1u);
    SasLogHex(log, " page=0x", page, 2);
    SasLogNumber(log, " alloc=", alloc);
    uint8_t d[PAGE_MAX];
    char name[16] = "page.";
    SasAppendHex(name + 5, name + sizeof name, page, 2);
    int n = ReadRaw(dir, "page.any", d, sizeof d);
    if (n < 0) {
        n = ReadRaw(dir, name, d, sizeof d);
    }
    if (n >= 0) {
        SasLogAdd(log, " (as written)");
        DataIn(h, d, (size_t)n, alloc);
        return;
    }
    size_t len = 0;
    if (page == 0x00) {
        static const uint8_t kSupported[] = {0x00, 0, 0, 3, 0x00, 0x01, 0x02};
        memcpy(d, kSupported, sizeof kSupported);
        len = sizeof kSupported;
    } else if (page == 0x01) {
        len = ConfigPage(dir, d, sizeof d);
    } else if (page == 0x02) {
        int s = ReadRaw(dir, "status", d + 8, sizeof d - 8);
        if (s < 0) {
            s = 0;
        }
        memset(d, 0, 8);
        d[0] = 0x02;
        d[2] = (uint8_t)((unsigned)(s + 4) >> 8);
        d[3] = (uint8_t)(s + 4);
        len = 8 + (size_t)s;
    }
    if (len == 0) {
        CheckCondition(h, 0x5, 0x24, 0x00);
        return;
    }
    DataIn(h, d, len, alloc);
}

/* A control element's request applied to the element's status, by element type. */
static void ApplyControl(uint8_t type, const uint8_t *c, uint8_t *s, int *powerCycle) {
    s[0] = (uint8_t)((s[0] & ~0x60) | (c[0] & 0x60)); /* PRDFAIL, DISABLE */
    switch (type) {
        case 0x17: /* array device slot: do not remove, insert, remove, identify; fault, off */
            s[2] = (uint8_t)((s[2] & ~0x4E) | (c[2] & 0x4E));
            s[3] = (uint8_t)((s[3] & ~0x30) | (c[3] & 0x30));
            break;
        case 0x0E: /* enclosure: identify; failure and warning requested; power cycle */
            s[1] = (uint8_t)((s[1] & ~0x80) | (c[1] & 0x80));
            s[3] = (uint8_t)((s[3] & ~0x03) | (c[3] & 0x03));
            if ((c[2] & 0xC0) == 0x40) {
                *powerCycle = 1;
            }
            break;
        case 0x03: /* cooling: identify; failure, on/off and speed code */
            s[1] = (uint8_t)((s[1] & ~0x80) | (c[1] & 0x80));
            s[3] = (uint8_t)((c[3] & 0x60) | ((c[3] & 0x20) ? (c[3] & 0x07) : 0x10));
            break;
        case 0x06: /* audible alarm: mute, remind, tone */
            s[3] = (uint8_t)(c[3] & 0x5F);
            break;
        case 0x0C: /* display: mode and the two characters */
            s[1] = (uint8_t)(c[1] & 0x03);
            s[2] = c[2];
            s[3] = c[3];
            break;
        default:
            s[1] = c[1];
            s[2] = c[2];
            s[3] = c[3];
            break;
    }
}

static void SendDiagnostic(const char *dir, sg_io_hdr_t *h, const uint8_t *cdb, unsigned seq,
                           SasLogLine *log) {
    size_t plen = (size_t)cdb[3] << 8 | cdb[4];
    const uint8_t *data = (const uint8_t *)h->dxferp;
    size_t len = h->dxfer_direction == SG_DXFER_TO_DEV && data != NULL ? h->dxfer_len : 0;
    if (len > plen) {
        len = plen;
    }
    SasLogNumber(log, "SEND_DIAGNOSTIC pf=", (cdb[1] >> 4) & 1u);
    SasLogNumber(log, " selftest=", (cdb[1] >> 2) & 1u);
    if (len > 0) {
        SasLogHex(log, " page=0x", data[0], 2);
    }
    SasLogNumber(log, " length=", len);
    if (len > 0) {
        char name[24] = "out.";
        SimAppendUnsigned(name + 4, name + sizeof name, seq);
        SasWrite(dir, name, data, len);
        SasLogAdd(log, " data=");
        SasLogAdd(log, name);
    }
    if (len < 4 || data[0] != 0x02) {
        return; /* a self-test or another page: accepted */
    }
    uint8_t status[4096];
    int s = ReadRaw(dir, "status", status, sizeof status);
    ElementType types[64];
    int n = ReadElementTypes(dir, types, 64);
    size_t pageLen = ((size_t)data[2] << 8 | data[3]) + 4;
    if (s < 0 || pageLen > len || len < 8 + (size_t)s) {
        CheckCondition(h, 0x5, 0x1A, 0x00); /* parameter list length error */
        return;
    }
    int powerCycle = 0;
    size_t at = 0;
    for (int t = 0; t < n; ++t) {
        at += 4; /* the type's overall element */
        for (int i = 0; i < types[t].count && at + 4 <= (size_t)s; ++i, at += 4) {
            const uint8_t *c = data + 8 + at;
            if (c[0] & 0x80) { /* SELECT */
                ApplyControl(types[t].type, c, status + at, &powerCycle);
            }
        }
    }
    SasWrite(dir, "status", status, (size_t)s);
    if (powerCycle) {
        SasLogAdd(log, " power-cycle");
    }
    if (powerCycle) {
        SasReset(dir);
    }
}

static void WriteBuffer(const char *dir, sg_io_hdr_t *h, const uint8_t *cdb, unsigned seq,
                        SasLogLine *log) {
    unsigned mode = cdb[1] & 0x1F;
    unsigned id = cdb[2];
    uint64_t offset = (uint64_t)cdb[3] << 16 | (uint64_t)cdb[4] << 8 | cdb[5];
    size_t plen = (size_t)cdb[6] << 16 | (size_t)cdb[7] << 8 | cdb[8];
    const uint8_t *data = (const uint8_t *)h->dxferp;
    size_t len = h->dxfer_direction == SG_DXFER_TO_DEV && data != NULL ? h->dxfer_len : 0;
    if (len > plen) {
        len = plen;
    }
    SasLogHex(log, "WRITE_BUFFER mode=0x", mode, 2);
    SasLogNumber(log, " id=", id);
    SasLogNumber(log, " offset=", offset);
    SasLogNumber(log, " length=", len);
    char name[24] = "out.";
    if (len > 0) {
        SimAppendUnsigned(name + 4, name + sizeof name, seq);
        SasWrite(dir, name, data, len);
        SasLogAdd(log, " data=");
        SasLogAdd(log, name);
    }
    int deferred = mode == 0x0D || mode == 0x0E;
    int immediate = mode == 0x05 || mode == 0x07;
    if ((!deferred && !immediate && mode != 0x02) || id > 1) {
        CheckCondition(h, 0x5, 0x24, 0x00);
        return;
    }
    char buffer[16] = "buffer.0";
    buffer[7] = (char)('0' + id);
    if (SasWriteAt(dir, buffer, data, len, offset) != 0) {
        CheckCondition(h, 0x3, 0x0C, 0x00); /* medium error, write error */
        return;
    }
    char pending[16] = "pending.0";
    pending[8] = (char)('0' + id);
    if (deferred || immediate) {
        SasWrite(dir, pending, "", 0);
    }
    if (immediate) {
        SasReset(dir);
    }
}

/* Fails the call with `err`. */
static int Refuse(int err, int *result) {
    errno = err;
    *result = -1;
    return SIM_HANDLED;
}

/* A fault set for the command, applied instead of running it: logged as the command with the
 * fault, it fails the call, ends the command with an error status, or kills the program. */
static int ApplyFault(const char *dir, sg_io_hdr_t *h, const SasFault *fault, SasLogLine *log,
                      int *result) {
    const uint8_t *cdb = h->cmdp;
    if (CommandName(cdb[0]) != NULL) {
        SasLogAdd(log, CommandName(cdb[0]));
    } else {
        SasLogHex(log, "OPCODE_0x", cdb[0], 2);
    }
    SasLogFault(log, fault, 3, 1);
    if (strcmp(fault->kind, "crash") == 0) {
        /* the program dies before the command reaches the device */
        SasLogEnd(log, dir);
        kill(getpid(), SIGKILL);
    }
    if (strcmp(fault->kind, "sense") == 0 && fault->argCount >= 1) {
        CheckCondition(h, (unsigned)fault->args[0], (unsigned)fault->args[1],
                       (unsigned)fault->args[2]);
    } else if (strcmp(fault->kind, "errno") == 0 && fault->argCount == 1) {
        SasLogEnd(log, dir);
        return Refuse((int)fault->args[0], result);
    } else if (strcmp(fault->kind, "host") == 0 && fault->argCount == 1) {
        h->host_status = (unsigned short)fault->args[0];
        h->info |= SG_INFO_CHECK;
        h->resid = (int)h->dxfer_len;
    } else if (strcmp(fault->kind, "status") == 0 && fault->argCount == 1) {
        h->status = (unsigned char)fault->args[0];
        h->masked_status = (unsigned char)(fault->args[0] >> 1);
        h->info |= SG_INFO_CHECK;
        h->resid = (int)h->dxfer_len;
    }
    SasLogEnd(log, dir);
    return SIM_HANDLED;
}

/* Runs the command of `h` on the expander of `dir`. */
static void Execute(const char *dir, sg_io_hdr_t *h, unsigned seq, SasLogLine *log) {
    const uint8_t *cdb = h->cmdp;
    switch (cdb[0]) {
        case 0x00:
            SasLogAdd(log, CommandName(cdb[0]));
            break;
        case 0x03: {
            /* nothing pending: no sense */
            static const uint8_t kNoSense[18] = {0x70, 0, 0, 0, 0, 0, 0, 10};
            SasLogAdd(log, CommandName(cdb[0]));
            DataIn(h, kNoSense, sizeof kNoSense, cdb[4]);
            break;
        }
        case 0x12:
            Inquiry(dir, h, cdb, log);
            break;
        case 0x1C:
            ReceiveDiagnostic(dir, h, cdb, log);
            break;
        case 0x1D:
            SendDiagnostic(dir, h, cdb, seq, log);
            break;
        case 0x3B:
            if (h->cmd_len < 10) {
                CheckCondition(h, 0x5, 0x24, 0x00);
                break;
            }
            WriteBuffer(dir, h, cdb, seq, log);
            break;
        default:
            SasLogHex(log, "OPCODE_0x", cdb[0], 2);
            CheckCondition(h, 0x5, 0x20, 0x00);
            break;
    }
}

/* How the command ended: " -> good", or " -> check" with the sense key, ASC and ASCQ. */
static void LogOutcome(const sg_io_hdr_t *h, SasLogLine *log) {
    if (h->info & SG_INFO_CHECK) {
        const uint8_t *sense = h->sbp;
        if (h->sb_len_wr >= 14 && sense != NULL) {
            SasLogHex(log, " -> check 0x", sense[2] & 0x0Fu, 1);
            SasLogHex(log, "/0x", sense[12], 2);
            SasLogHex(log, "/0x", sense[13], 2);
        } else {
            SasLogAdd(log, " -> check");
        }
    } else {
        SasLogAdd(log, " -> good");
    }
}

static void ClearOutcome(sg_io_hdr_t *h) {
    h->status = 0;
    h->masked_status = 0;
    h->msg_status = 0;
    h->sb_len_wr = 0;
    h->host_status = 0;
    h->driver_status = 0;
    h->resid = 0;
    h->duration = 0;
    h->info = 0;
}

static int SesIoctl(int fd, unsigned long request, void *arg, int *result) {
    if (request != SG_IO && request != SG_GET_VERSION_NUM) {
        return SIM_PASS;
    }
    char dir[SAS_PATH_MAX];
    if (!SasDeviceOfFd(fd, "ses", dir, sizeof dir)) {
        return SIM_PASS;
    }
    if (arg == NULL) {
        return Refuse(EFAULT, result);
    }
    if (request == SG_GET_VERSION_NUM) {
        *(int *)arg = 30536; /* the sg driver 3.5.36 */
        *result = 0;
        return SIM_HANDLED;
    }
    sg_io_hdr_t *h = (sg_io_hdr_t *)arg;
    if (h->interface_id != 'S') {
        return Refuse(ENOSYS, result);
    }
    if (h->iovec_count != 0 || h->cmdp == NULL || h->cmd_len < 6 || h->cmd_len > 16) {
        return Refuse(EINVAL, result);
    }
    if (SasExists(dir, "gone")) {
        return Refuse(ENODEV, result);
    }
    ClearOutcome(h);
    const uint8_t *cdb = h->cmdp;
    SasLogLine log;
    unsigned seq = SasLogStart(&log, dir);
    SasLogAdd(&log, " ");
    *result = 0;

    SasFault fault;
    int bufferId = cdb[0] == 0x3B && h->cmd_len >= 10 ? cdb[2] : -1;
    if (SasTakeFault(dir, "fault.ses", cdb[0], bufferId, &fault)) {
        return ApplyFault(dir, h, &fault, &log, result);
    }
    Execute(dir, h, seq, &log);
    LogOutcome(h, &log);
    SasLogEnd(&log, dir);
    return SIM_HANDLED;
}

static int SesOpen(const char *path, int flags, int *result) {
    return SasOpenNode(path, flags, SAS_SG_MAJOR, "ses", result);
}

const SimDevice gSimSesDevice = {
    .name = "ses-device",
    .open = SesOpen,
    .ioctl = SesIoctl,
};
