/* Process-wide settings of the updater, set during start-up and option parsing and read by the
 * steps, checks and hooks. */
#ifndef VEXO_UPDATER_UPDATER_SETTINGS_H
#define VEXO_UPDATER_UPDATER_SETTINGS_H

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_UPDATE_LOG "/var/log/vexoupdate.log"
#define UPDT_VERSION_FILE "/etc.defaults/VERSION"
#define UPDT_MESSAGE_KEY "extramsg"
#define UPDT_MESSAGE_FORMAT "%s=\"%s\"\n"

typedef struct UpdaterSettings {
    char volumePath[32];    /* staging volume, "/volume1" unless an option names another */
    char updateDir[256];    /* absolute path of the unpacked package */
    char langCode[8];       /* the user's language for reasons, "enu" by default */
    char programPath[1024]; /* the program's first command-line word, for the precheck */
    int isGroupUpdate;
    int supportEmmcBoot;
    int isNetworkInstall; /* running in the installer's environment (no "/initrd") */
    int smallUpdate;      /* "-r": only the tool folder is staged, boot files not verified */
} UpdaterSettings;

extern UpdaterSettings gUpdater;

#ifdef __cplusplus
}
#endif

#endif
