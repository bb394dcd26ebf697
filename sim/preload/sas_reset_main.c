/* sas-reset [--unplug] EXPANDER...: resets simulated expanders as a power cycle does, so that
 * firmware downloaded with deferred activation starts running, or with --unplug unplugs them
 * (see preload.c). EXPANDER is the label of sas.conf, the SAS address (16 hex digits, as the
 * folder under /sandbox/sas is named) or the folder itself. Runs inside the appliance, where
 * the layer is preloaded. */
#include <stdio.h>
#include <string.h>

int VexoSimSasReset(const char *dir);
int VexoSimSasUnplug(const char *dir);

int main(int argc, char **argv) {
    int first = 1;
    int (*act)(const char *) = VexoSimSasReset;
    if (argc > 1 && strcmp(argv[1], "--unplug") == 0) {
        act = VexoSimSasUnplug;
        first = 2;
    }
    if (argc <= first) {
        fprintf(stderr, "usage: sas-reset [--unplug] EXPANDER...\n");
        return 2;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        char dir[256];
        const char *arg = argv[i];
        if (arg[0] == '/') {
            snprintf(dir, sizeof dir, "%s", arg);
        } else if (strlen(arg) == 16 && strspn(arg, "0123456789abcdef") == 16) {
            snprintf(dir, sizeof dir, "/sandbox/sas/%s", arg);
        } else {
            snprintf(dir, sizeof dir, "/sandbox/sas/by-name/%s", arg);
        }
        if (act(dir) != 0) {
            fprintf(stderr, "sas-reset: no simulated expander %s\n", arg);
            status = 1;
        }
    }
    return status;
}
