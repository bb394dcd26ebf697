// sas-topology FILE: replaces the SAS hardware of the running appliance with the one FILE
// describes (sas.conf format, sim/sas_topology.h): the kernel's SAS transport folders in /sys,
// the nodes in /dev and the simulated devices under /sandbox/sas. Run as root inside
// appliance-run, e.g. by a test that needs a topology of its own.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sim/sas_topology.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sas-topology FILE\n");
        return 2;
    }
    struct stat st;
    if (stat(kSasStateDir, &st) != 0 && stat("/sandbox", &st) != 0) {
        std::fprintf(stderr, "sas-topology: not inside a simulated appliance (no /sandbox)\n");
        return 2;
    }
    SasTopology topology;
    std::string err;
    if (!LoadSasTopology(argv[1], &topology, &err)) {
        std::fprintf(stderr, "sas-topology: %s: %s\n", argv[1], err.c_str());
        return 1;
    }
    // The host's sysfs stays readable at a private place while tmpfs folders go over /sys.
    char hostSys[] = "/tmp/sas-topology.XXXXXX";
    if (mkdtemp(hostSys) == nullptr ||
        mount("/sys", hostSys, nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        std::fprintf(stderr, "sas-topology: cannot reach the host's sysfs: %s\n",
                     std::strerror(errno));
        return 1;
    }
    bool ok = BuildSasTree(topology, "", hostSys, kSasStateDir, &err);
    umount2(hostSys, MNT_DETACH);
    rmdir(hostSys);
    if (!ok) {
        std::fprintf(stderr, "sas-topology: %s\n", err.c_str());
        return 1;
    }
    return 0;
}
