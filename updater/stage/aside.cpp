// What an earlier update staged on the volume, kept aside while this one may still be undone.
//
// Between a completed update and the restart that takes its staging, a second update may run.
// When that one is rolled back (or killed and undone by the next run), boot partition 2 gets
// back the first run's boot files, so the volume must get back the first run's staging too:
// removing "the staged files" would leave new boot files without the root they belong to. So
// right after its backup, an update moves whatever stands at the staged names into the backup
// folder (a rename on the same volume: nothing is copied, no room is needed), and its ending
// puts it back (rollback) or drops it with the backup folder (success: the staging is then the
// new release's alone, as the boot files are).
//
// On disk: the folder "staged" in the backup folder, and in it ".index", the names found at the
// staged places, written (synced) before the first of them is moved. It means something only
// while the backup's index is there; without it, it is what an ended run failed to remove.
// Every step can be repeated after a crash and comes to the same end: a name of the index whose
// copy is still aside goes back over whatever stands at its place; one whose copy is gone was
// never moved or is back already, and stays; a name not in the index was staged by this run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file_io.h"
#include "updater/boot_image/boot_image.h"
#include "updater/updater_settings.h"
#include "updater/stage/stage.h"
#include "updater/stage/internal.h"

namespace {

constexpr const char *kAsideFolder = "staged";
constexpr const char *kAsideIndex = ".index";

struct Name {
    const char *name;
    bool folder;
    bool removable;  // a name of this run that is not in the index goes (the manifest stays)
};

std::vector<Name> Names() {
    std::vector<Name> names;
    for (const StagedName &s : kStagedNames) {
        names.push_back({s.name, s.folder, true});
    }
    names.push_back({kStagedManifestName, false, false});
    return names;
}

std::string OnVolume(const char *name) {
    return std::string(gUpdater.volumePath) + "/" + name;
}

std::string AsideFolder() {
    return std::string(gUpdater.volumePath) + "/" + BOOT_IMAGE_BACKUP_DIR + "/" + kAsideFolder;
}

std::string Aside(const char *name) {
    return AsideFolder() + "/" + name;
}

bool Present(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool Remove(const std::string &path, bool folder) {
    if (!Present(path)) {
        return true;
    }
    if (folder) {
        return StageRemoveFolder(path.c_str());
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        VXLIB_LOG("unlink %s fail [%m]", path.c_str());
        return false;
    }
    return true;
}

void SyncVolume() {
    int fd = open(gUpdater.volumePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}

// The names of the index; false when it cannot be read.
bool ReadIndex(std::vector<std::string> *names) {
    FILE *fp = std::fopen((AsideFolder() + "/" + kAsideIndex).c_str(), "re");
    if (fp == nullptr) {
        return false;
    }
    char line[256];
    while (std::fgets(line, sizeof line, fp) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        names->push_back(line);
    }
    bool ok = !std::ferror(fp);
    std::fclose(fp);
    return ok;
}

bool Listed(const std::vector<std::string> &index, const char *name) {
    for (const std::string &n : index) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

bool WriteIndex(const std::string &text) {
    const std::string index = AsideFolder() + "/" + kAsideIndex;
    vxlib::FileReplace file;
    if (!file.Create(index.c_str(), 0600, (index + ".new").c_str()) || !file.Write(text) ||
        !file.Commit()) {
        VXLIB_LOG("failed to write %s [%m]", index.c_str());
        return false;
    }
    return true;
}

// The index and the folder go once everything of theirs is settled.
bool Forget() {
    SyncVolume();
    const std::string index = AsideFolder() + "/" + kAsideIndex;
    if (unlink(index.c_str()) != 0 && errno != ENOENT) {
        VXLIB_LOG("failed to remove %s [%m]", index.c_str());
        return false;
    }
    return StageRemoveFolder(AsideFolder().c_str());
}

// Moves the copy aside of `n` back to its place, over whatever stands there.
bool MoveBack(const Name &n) {
    const std::string from = Aside(n.name);
    const std::string to = OnVolume(n.name);
    if (!Remove(to, n.folder)) {
        return false;
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        VXLIB_LOG("failed to put %s back as %s [%m]", from.c_str(), to.c_str());
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

int UPDTStagedSetAside(void) {
    const std::string folder = AsideFolder();
    // One left by an ended run belongs to no backup any more.
    if (Present(folder) && !StageRemoveFolder(folder.c_str())) {
        return -1;
    }
    if (mkdir(folder.c_str(), 0700) != 0) {
        VXLIB_LOG("failed to create %s [%m]", folder.c_str());
        return -1;
    }
    std::string text;
    std::vector<Name> found;
    for (const Name &n : Names()) {
        if (Present(OnVolume(n.name))) {
            text += n.name;
            text += '\n';
            found.push_back(n);
        }
    }
    if (!WriteIndex(text)) {
        return -1;
    }
    for (const Name &n : found) {
        const std::string from = OnVolume(n.name);
        if (rename(from.c_str(), Aside(n.name).c_str()) != 0) {
            VXLIB_LOG("failed to keep %s aside in %s [%m]", from.c_str(), folder.c_str());
            UPDTStagedPutBack();
            return -1;
        }
    }
    SyncVolume();
    if (!found.empty()) {
        VXLIB_LOG("kept %zu staged files of an earlier update aside in %s", found.size(),
                  folder.c_str());
    }
    return 0;
}

int UPDTStagedAsideExists(void) {
    return Present(AsideFolder() + "/" + kAsideIndex) ? 1 : 0;
}

int UPDTStagedPutBack(void) {
    std::vector<std::string> index;
    if (!ReadIndex(&index)) {
        VXLIB_LOG("failed to read %s/%s [%m]", AsideFolder().c_str(), kAsideIndex);
        return -1;
    }
    bool ok = true;
    for (const Name &n : Names()) {
        if (Listed(index, n.name)) {
            if (Present(Aside(n.name)) && !MoveBack(n)) {
                ok = false;
            }
        } else if (n.removable && !Remove(OnVolume(n.name), n.folder)) {
            ok = false;
        }
    }
    if (!ok) {
        VXLIB_LOG("the staged files of an earlier update stay in %s", AsideFolder().c_str());
        return -1;
    }
    VXLIB_LOG("the staged files of an earlier update are back");
    return Forget() ? 0 : -1;
}

}  // extern "C"
