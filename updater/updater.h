#ifndef VEXO_UPDATER_UPDATER_H
#define VEXO_UPDATER_UPDATER_H

#ifdef __cplusplus
extern "C" {
#endif

/* The whole program: parses the command line, runs one job and returns the exit status. */
int UpdaterMain(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
