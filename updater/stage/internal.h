// Helpers shared by the staging modules.
#pragma once

#include <cstddef>

// Writes "`dir`/`name`" quoted for the shell into `out`. False when it does not fit.
bool StageQuotePath(const char *dir, const char *name, char *out, size_t size);

// A name the staging leaves on the volume for the next start.
struct StagedName {
    const char *name;
    bool folder;
};

// Every staged name, in the order RemoveStagedFiles removes them. The volume's checksum
// manifest (StagedManifestName) is not among them: it stays when they are removed.
extern const StagedName kStagedNames[6];
extern const char *const kStagedManifestName;

// Removes a folder with everything in it; false (logged) when rm fails.
bool StageRemoveFolder(const char *path);
