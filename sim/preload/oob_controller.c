/* The out-of-band management controller, reached through the private request of its network
 * interface's driver: SIOCDEVPRIVATE + 1 on any socket, with a struct ifreq that names the
 * interface and points (ifr_data) at four 32-bit words {command, register, 0, value}. The
 * command 12 reads a register into the fourth word.
 *
 * An interface is the controller's when the folder /sandbox/oob/<interface>/ exists; register
 * R reads the number in the file /sandbox/oob/<interface>/R (see preload.c). */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/stat.h>

#include "sim/preload/sim.h"

#define OOB_REQUEST (SIOCDEVPRIVATE + 1)
#define OOB_COMMAND_REG_READ 12u
#define OOB_DIR SIM_DIR "/oob/"

/* Writes the interface's folder into `dir` and returns the end of that text, or null when the
 * name cannot be an interface's (empty, holding "/", "." or "..") or the path does not fit. */
static char *InterfaceDir(const struct ifreq *ifr, char *dir, size_t size) {
    char name[IFNAMSIZ + 1];
    size_t n = 0;
    for (; n < IFNAMSIZ && ifr->ifr_name[n] != '\0'; ++n) {
        if (ifr->ifr_name[n] == '/') {
            return NULL;
        }
        name[n] = ifr->ifr_name[n];
    }
    name[n] = '\0';
    if (n == 0 || (name[0] == '.' && (n == 1 || (n == 2 && name[1] == '.')))) {
        return NULL;
    }
    return SimAppend(SimAppend(dir, dir + size, OOB_DIR), dir + size, name);
}

static int Fail(int err, int *result) {
    errno = err;
    *result = -1;
    return SIM_HANDLED;
}

static int OobIoctl(int fd, unsigned long request, void *arg, int *result) {
    if (request != OOB_REQUEST || arg == NULL) {
        return SIM_PASS;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return SIM_PASS; /* the kernel answers requests on anything but a socket */
    }
    const struct ifreq *ifr = (const struct ifreq *)arg;
    char path[128];
    char *end = InterfaceDir(ifr, path, sizeof path);
    if (end == NULL || !SimIsDirectory(path)) {
        return SIM_PASS;
    }
    uint32_t *words = (uint32_t *)(void *)ifr->ifr_data;
    if (words == NULL) {
        return Fail(EFAULT, result);
    }
    if (words[0] != OOB_COMMAND_REG_READ) {
        return Fail(EOPNOTSUPP, result);
    }
    char text[32];
    uint64_t value = 0;
    end = SimAppendUnsigned(SimAppend(end, path + sizeof path, "/"), path + sizeof path, words[1]);
    if (end == NULL || SimReadFile(path, text, sizeof text) < 0 ||
        !SimParseUnsigned(text, UINT32_MAX, &value)) {
        return Fail(EIO, result);
    }
    words[3] = (uint32_t)value;
    *result = 0;
    return SIM_HANDLED;
}

const SimDevice gSimOobController = {
    .name = "oob-controller",
    .ioctl = OobIoctl,
};
