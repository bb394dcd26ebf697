#include "sim/profile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef VEXO_PROFILE_DIR
#error "VEXO_PROFILE_DIR must name the folder of the project's profiles"
#endif

namespace {

bool IsDir(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReadWhole(const std::string &path, std::string *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

}  // namespace

unsigned long long ParseSize(const std::string &text) {
    char *end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (end == text.c_str()) {
        return 0;
    }
    switch (*end) {
        case '\0':
            return v;
        case 'K':
            return v << 10;
        case 'M':
            return v << 20;
        case 'G':
            return v << 30;
        default:
            return 0;
    }
}

namespace {

// Bases of bases are followed this deep, which also ends a profile that names itself.
constexpr int kMaxBaseDepth = 8;

bool LoadInto(const std::string &nameOrDir, Profile *p, std::string *err, int depth) {
    std::string dir = nameOrDir.find('/') != std::string::npos
                          ? nameOrDir
                          : std::string(VEXO_PROFILE_DIR) + "/" + nameOrDir;
    if (!IsDir(dir)) {
        *err = "no such profile folder " + dir;
        return false;
    }
    std::string where = dir + "/profile.conf:";
    std::ifstream conf(dir + "/profile.conf");
    std::string line;
    int lineNo = 0;
    bool settings = false;  // a setting other than "base" has been read
    while (conf && std::getline(conf, line)) {
        ++lineNo;
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word[0] == '#') {
            continue;
        }
        std::string at = where + std::to_string(lineNo) + ": ";
        if (word == "base") {
            std::string base;
            if (!(words >> base) || settings) {
                *err = at + "base NAME, before every other setting";
                return false;
            }
            if (depth >= kMaxBaseDepth) {
                *err = at + "bases nested too deep";
                return false;
            }
            if (!LoadInto(base, p, err, depth + 1)) {
                return false;
            }
            continue;
        }
        settings = true;
        if (word == "nodisks") {
            p->disks.clear();
            p->nodes.clear();
        } else if (word == "volume") {
            ProfileVolume v;
            if (!(words >> v.path >> v.size) || v.path.empty() || v.path[0] != '/') {
                *err = at + "volume PATH SIZE";
                return false;
            }
            p->volumes.push_back(v);
        } else if (word == "disk") {
            ProfileDisk d;
            std::string size;
            if (!(words >> d.name >> size) || (d.bytes = ParseSize(size)) == 0) {
                *err = at + "disk NAME SIZE";
                return false;
            }
            p->disks.push_back(d);
        } else if (word == "partition") {
            std::string disk, type;
            ProfilePartition part;
            if (!(words >> disk >> part.number >> part.start >> part.sectors >> type)) {
                *err = at + "partition DISK N START SECTORS TYPE [FSTYPE [DIR]]";
                return false;
            }
            part.type = static_cast<unsigned>(std::stoul(type, nullptr, 16));
            words >> part.fsType >> part.content;
            if (!part.content.empty()) {
                part.content = dir + "/" + part.content;
            }
            bool placed = false;
            for (auto &d : p->disks) {
                if (d.name == disk) {
                    // sfdisk numbers the lines of its script: they must come in order
                    int expected = d.partitions.empty() ? 1 : d.partitions.back().number + 1;
                    if (part.number != expected) {
                        *err = at + "partitions of a disk are numbered 1, 2, ... in order";
                        return false;
                    }
                    d.partitions.push_back(part);
                    placed = true;
                }
            }
            if (!placed) {
                *err = at + "no disk " + disk + " yet";
                return false;
            }
        } else if (word == "node") {
            ProfileNode n;
            if (!(words >> n.path >> n.disk) || n.path.rfind("/dev/", 0) != 0) {
                *err = at + "node /dev/PATH DISK [N]";
                return false;
            }
            words >> n.partition;
            p->nodes.push_back(n);
        } else {
            *err = at + "unknown setting " + word;
            return false;
        }
    }
    for (auto [sub, dirs] : {std::pair{"/root", &p->rootDirs}, std::pair{"/run", &p->runDirs},
                             std::pair{"/proc", &p->procDirs}}) {
        if (IsDir(dir + sub)) {
            dirs->push_back(dir + sub);
        }
    }
    std::string kdir = dir + "/kernel";
    if (DIR *d = opendir(kdir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n == "." || n == "..") {
                continue;
            }
            ProfileKernelEntry k{n, {}};
            if (!ReadWhole(kdir + "/" + n, &k.value)) {
                closedir(d);
                *err = "cannot read " + kdir + "/" + n;
                return false;
            }
            // this profile's entry replaces its base's
            std::erase_if(p->kernelEntries,
                          [&](const ProfileKernelEntry &old) { return old.name == n; });
            p->kernelEntries.push_back(k);
        }
        closedir(d);
    }
    p->dir = dir;
    p->name = dir.substr(dir.find_last_of('/') + 1);
    return true;
}

}  // namespace

bool LoadProfile(const std::string &nameOrDir, Profile *out, std::string *err) {
    Profile p;
    if (!LoadInto(nameOrDir, &p, err, 0)) {
        return false;
    }
    *out = p;
    return true;
}
