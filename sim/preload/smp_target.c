/* The SMP target of a simulated expander, behind its bsg node "/dev/bsg/expander-H:N"
 * (character major 239, see sas_topology.h). Opening the node opens the expander's handle file
 * /sandbox/sas/<address>/smp; SG_IO with a struct sg_io_v4 (linux/bsg.h, SCSI transport
 * sub-protocol) on that descriptor carries an SMP request frame out (dout) and its response
 * frame back (din), each with its 4-byte CRC, as the kernel's SAS transport passes them.
 *
 * DISCOVER LIST (function 0x20, SAS-2) is answered with short-format descriptors from the
 * expander's file "phys", one line per phy in phy order:
 *     phy=N [result=R] [type=T] [address=A] [attached=P] [initiator=I] [target=G]
 *           [routing=R] [rate=R] [virtual]
 * (function result, attached device type, attached SAS address and phy identifier, attached
 * initiator and target protocol bits, routing attribute, negotiated link rate; absent fields
 * are 0). Phy filter 1 keeps phys with an attached expander, 2 phys with anything attached.
 * Other functions get the result 0x01 (unknown SMP function). Every request is logged in
 * "commands"; the file fault.smp spoils answers (see preload.c). */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/bsg.h>
#include <scsi/sg.h>
#include <stddef.h>
#include <string.h>

#include "sim/preload/sas_sim.h"
#include "sim/preload/sim.h"

#define RESPONSE_MAX 1032
#define DESCRIPTOR_LEN 24
#define HEADER_LEN 48

typedef struct Phy {
    uint64_t phy, result, type, address, attached, initiator, target, routing, rate;
    int isVirtual;
} Phy;

/* Parses one line of "phys"; 0 when it names no phy. */
static int ParsePhy(char *line, Phy *p) {
    memset(p, 0, sizeof *p);
    int named = 0;
    char *word = line;
    while (*word != '\0') {
        while (*word == ' ' || *word == '\t' || *word == '\r') {
            ++word;
        }
        char *next = word;
        while (*next != '\0' && *next != ' ' && *next != '\t' && *next != '\r') {
            ++next;
        }
        char saved = *next;
        *next = '\0';
        static const struct {
            const char *key;
            size_t offset;
        } kFields[] = {
            {"phy=", offsetof(Phy, phy)},           {"result=", offsetof(Phy, result)},
            {"type=", offsetof(Phy, type)},         {"address=", offsetof(Phy, address)},
            {"attached=", offsetof(Phy, attached)}, {"initiator=", offsetof(Phy, initiator)},
            {"target=", offsetof(Phy, target)},     {"routing=", offsetof(Phy, routing)},
            {"rate=", offsetof(Phy, rate)},
        };
        if (strcmp(word, "virtual") == 0) {
            p->isVirtual = 1;
        }
        for (size_t i = 0; i < sizeof kFields / sizeof kFields[0]; ++i) {
            size_t klen = strlen(kFields[i].key);
            if (strncmp(word, kFields[i].key, klen) == 0) {
                uint64_t *field = (uint64_t *)(void *)((char *)p + kFields[i].offset);
                if (SimParseUnsigned(word + klen, UINT64_MAX, field) && i == 0) {
                    named = 1;
                }
            }
        }
        *next = saved;
        word = next;
    }
    return named;
}

static void PutBe64(uint8_t *dst, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        dst[i] = (uint8_t)v;
        v >>= 8;
    }
}

/* Builds the DISCOVER LIST response for `req` into `rsp`; its length without the CRC. */
static size_t DiscoverList(const char *dir, const uint8_t *req, uint8_t *rsp, int *count) {
    unsigned start = req[8];
    unsigned max = req[9];
    unsigned filter = req[10] & 0x0F;
    unsigned type = req[11] & 0x0F;
    memset(rsp, 0, RESPONSE_MAX);
    rsp[0] = 0x41;
    rsp[1] = 0x20;
    rsp[8] = (uint8_t)start;
    rsp[10] = (uint8_t)filter;
    rsp[11] = (uint8_t)type;
    rsp[12] = DESCRIPTOR_LEN / 4;
    *count = 0;
    if (type != 1) {
        rsp[2] = 0x02; /* SMP function failed: only short descriptors here */
        return 4;
    }
    char text[8192];
    int n = SasRead(dir, "phys", text, sizeof text);
    char *line = n < 0 ? NULL : text;
    size_t limit = (RESPONSE_MAX - 4 - HEADER_LEN) / DESCRIPTOR_LEN;
    while (line != NULL && *line != '\0' && (unsigned)*count < max && (size_t)*count < limit) {
        char *nl = strchr(line, '\n');
        if (nl != NULL) {
            *nl = '\0';
        }
        Phy p;
        if (ParsePhy(line, &p) && p.phy >= start &&
            (filter == 0 || (filter == 1 && (p.type == 2 || p.type == 3)) ||
             (filter == 2 && p.type != 0))) {
            uint8_t *d = rsp + HEADER_LEN + DESCRIPTOR_LEN * (size_t)*count;
            d[0] = (uint8_t)p.phy;
            d[1] = (uint8_t)p.result;
            if (p.result == 0) {
                d[2] = (uint8_t)((p.type & 7) << 4);
                d[3] = (uint8_t)(p.rate & 0x0F);
                d[4] = (uint8_t)p.initiator;
                d[5] = (uint8_t)p.target;
                d[6] = (uint8_t)((p.isVirtual ? 0x80 : 0) | (p.routing & 0x0F));
                d[10] = (uint8_t)p.attached;
                PutBe64(d + 12, p.address);
            }
            ++*count;
        }
        line = nl == NULL ? NULL : nl + 1;
    }
    size_t len = HEADER_LEN + DESCRIPTOR_LEN * (size_t)*count;
    rsp[3] = (uint8_t)((len - 4) / 4);
    rsp[9] = (uint8_t)*count;
    return len;
}

/* Fails the call with `err`. */
static int Refuse(int err, int *result) {
    errno = err;
    *result = -1;
    return SIM_HANDLED;
}

/* The response to the request `req` in `rsp` (RESPONSE_MAX bytes): its length with the CRC,
 * and in `*count` the descriptors of a DISCOVER LIST. */
static size_t Respond(const char *dir, const uint8_t *req, size_t reqLen, uint8_t *rsp, int *count,
                      SasLogLine *log) {
    size_t len = 0;
    if (req[0] == 0x40 && req[1] == 0x20 && reqLen >= 16) {
        SasLogAdd(log, " DISCOVER_LIST");
        SasLogHex(log, " start=0x", req[8], 2);
        SasLogHex(log, " max=0x", req[9], 2);
        SasLogHex(log, " filter=0x", req[10] & 0x0Fu, 2);
        SasLogHex(log, " type=0x", req[11] & 0x0Fu, 2);
        len = DiscoverList(dir, req, rsp, count);
    } else {
        SasLogHex(log, " SMP frame=0x", req[0], 2);
        SasLogHex(log, " function=0x", req[1], 2);
        memset(rsp, 0, 8);
        rsp[0] = 0x41;
        rsp[1] = req[1];
        rsp[2] = 0x01; /* unknown SMP function */
        len = 4;
    }
    /* the allocated response length (in dwords) cuts what goes back */
    if (req[2] != 0 && len > 4 + 4 * (size_t)req[2]) {
        len = 4 + 4 * (size_t)req[2];
    }
    return len + 4; /* CRC, left 0 */
}

/* A fault set for the function, applied to the response of length `*len` (or to the call:
 * "errno" and "unplug", which return 1 with the errno to fail with in `*err`). */
static int ApplyFault(const char *dir, struct sg_io_v4 *h, const SasFault *fault, uint8_t *rsp,
                      size_t *len, SasLogLine *log, int *err) {
    SasLogFault(log, fault, 1, 2);
    uint64_t v = fault->argCount > 0 ? fault->args[0] : 0;
    if (strcmp(fault->kind, "errno") == 0) {
        *err = (int)v;
        return 1;
    } else if (strcmp(fault->kind, "unplug") == 0) {
        /* the expander goes away as it answers: this command finds it gone */
        SasUnplug(dir);
        *err = ENODEV;
        return 1;
    } else if (strcmp(fault->kind, "transport") == 0) {
        h->transport_status = (uint32_t)v;
        *len = 0;
    } else if (strcmp(fault->kind, "result") == 0) {
        rsp[2] = (uint8_t)v;
        rsp[3] = 0;
        *len = 8;
    } else if (strcmp(fault->kind, "frame") == 0) {
        rsp[0] = (uint8_t)v;
    } else if (strcmp(fault->kind, "function") == 0) {
        rsp[1] = (uint8_t)v;
    } else if (strcmp(fault->kind, "short") == 0) {
        *len = v < *len ? (size_t)v : *len;
    } else if (strcmp(fault->kind, "descriptors") == 0) {
        rsp[9] = (uint8_t)v; /* a descriptor count that the bytes do not hold */
    }
    return 0;
}

static int SmpIoctl(int fd, unsigned long request, void *arg, int *result) {
    if (request != SG_IO) {
        return SIM_PASS;
    }
    char dir[SAS_PATH_MAX];
    if (!SasDeviceOfFd(fd, "smp", dir, sizeof dir)) {
        return SIM_PASS;
    }
    struct sg_io_v4 *h = (struct sg_io_v4 *)arg;
    if (h == NULL) {
        return Refuse(EFAULT, result);
    }
    if (h->guard != 'Q' || h->protocol != BSG_PROTOCOL_SCSI ||
        h->subprotocol != BSG_SUB_PROTOCOL_SCSI_TRANSPORT || h->dout_xferp == 0 ||
        h->dout_xfer_len < 8 || (h->din_xfer_len > 0 && h->din_xferp == 0)) {
        return Refuse(EINVAL, result);
    }
    if (SasExists(dir, "gone")) {
        return Refuse(ENODEV, result);
    }
    const uint8_t *req = (const uint8_t *)(uintptr_t)h->dout_xferp;
    uint8_t *din = (uint8_t *)(uintptr_t)h->din_xferp;
    h->driver_status = 0;
    h->transport_status = 0;
    h->device_status = 0;
    h->response_len = 0;
    h->dout_resid = 0;
    h->din_resid = (int)h->din_xfer_len;
    h->info = 0;

    SasLogLine log;
    SasLogStart(&log, dir);
    uint8_t rsp[RESPONSE_MAX];
    int count = 0;
    size_t len = Respond(dir, req, h->dout_xfer_len, rsp, &count, &log);
    SasFault fault;
    if (SasTakeFault(dir, "fault.smp", req[1], -1, &fault)) {
        int err = 0;
        if (ApplyFault(dir, h, &fault, rsp, &len, &log, &err)) {
            SasLogEnd(&log, dir);
            return Refuse(err, result);
        }
    } else {
        SasLogNumber(&log, " -> descriptors=", (uint64_t)count);
    }
    if (len > h->din_xfer_len) {
        len = h->din_xfer_len;
    }
    if (len > 0) {
        memcpy(din, rsp, len);
    }
    h->din_resid = (int)(h->din_xfer_len - len);
    SasLogEnd(&log, dir);
    *result = 0;
    return SIM_HANDLED;
}

static int SmpOpen(const char *path, int flags, int *result) {
    return SasOpenNode(path, flags, SAS_BSG_MAJOR, "smp", result);
}

const SimDevice gSimSmpTarget = {
    .name = "smp-target",
    .open = SmpOpen,
    .ioctl = SmpIoctl,
};
