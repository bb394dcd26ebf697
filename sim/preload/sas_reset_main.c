/* sas-reset EXPANDER...: resets simulated expanders as a power cycle does, so that firmware
 * downloaded with deferred activation starts running (see preload.c). EXPANDER is the label
 * of sas.conf, the SAS address (16 hex digits, as the folder under /sandbox/sas is named) or
 * the folder itself. Runs inside the appliance, where the layer is preloaded. */
#include <stdio.h>
#include <string.h>

int VexoSimSasReset(const char *dir);

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sas-reset EXPANDER...\n");
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        char dir[256];
        const char *arg = argv[i];
        if (arg[0] == '/') {
            snprintf(dir, sizeof dir, "%s", arg);
        } else if (strlen(arg) == 16 && strspn(arg, "0123456789abcdef") == 16) {
            snprintf(dir, sizeof dir, "/sandbox/sas/%s", arg);
        } else {
            snprintf(dir, sizeof dir, "/sandbox/sas/by-name/%s", arg);
        }
        if (VexoSimSasReset(dir) != 0) {
            fprintf(stderr, "sas-reset: no simulated expander %s\n", arg);
            status = 1;
        }
    }
    return status;
}
