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

bool LoadProfile(const std::string &nameOrDir, Profile *out, std::string *err) {
    Profile p;
    p.dir = nameOrDir.find('/') != std::string::npos
                ? nameOrDir
                : std::string(VEXO_PROFILE_DIR) + "/" + nameOrDir;
    p.name = p.dir.substr(p.dir.find_last_of('/') + 1);
    if (!IsDir(p.dir)) {
        *err = "no such profile folder " + p.dir;
        return false;
    }
    if (IsDir(p.dir + "/root")) {
        p.rootDir = p.dir + "/root";
    }
    if (IsDir(p.dir + "/run")) {
        p.runDir = p.dir + "/run";
    }
    if (IsDir(p.dir + "/sys")) {
        p.sysDir = p.dir + "/sys";
    }
    std::ifstream conf(p.dir + "/profile.conf");
    std::string line;
    int lineNo = 0;
    while (conf && std::getline(conf, line)) {
        ++lineNo;
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word[0] == '#') {
            continue;
        }
        if (word == "volume") {
            ProfileVolume v;
            if (!(words >> v.path >> v.size) || v.path.empty() || v.path[0] != '/') {
                *err = "profile.conf:" + std::to_string(lineNo) + ": volume PATH SIZE";
                return false;
            }
            p.volumes.push_back(v);
        } else if (word == "disk") {
            ProfileDisk d;
            std::string size;
            if (!(words >> d.name >> size) || (d.bytes = ParseSize(size)) == 0) {
                *err = "profile.conf:" + std::to_string(lineNo) + ": disk NAME SIZE";
                return false;
            }
            p.disks.push_back(d);
        } else if (word == "partition") {
            std::string disk, type;
            ProfilePartition part;
            if (!(words >> disk >> part.number >> part.start >> part.sectors >> type)) {
                *err = "profile.conf:" + std::to_string(lineNo) +
                       ": partition DISK N START SECTORS TYPE [FSTYPE [DIR]]";
                return false;
            }
            part.type = static_cast<unsigned>(std::stoul(type, nullptr, 16));
            words >> part.fsType >> part.content;
            if (!part.content.empty()) {
                part.content = p.dir + "/" + part.content;
            }
            bool placed = false;
            for (auto &d : p.disks) {
                if (d.name == disk) {
                    // sfdisk numbers the lines of its script: they must come in order
                    int expected = d.partitions.empty() ? 1 : d.partitions.back().number + 1;
                    if (part.number != expected) {
                        *err = "profile.conf:" + std::to_string(lineNo) +
                               ": partitions of a disk are numbered 1, 2, ... in order";
                        return false;
                    }
                    d.partitions.push_back(part);
                    placed = true;
                }
            }
            if (!placed) {
                *err = "profile.conf:" + std::to_string(lineNo) + ": no disk " + disk + " yet";
                return false;
            }
        } else if (word == "node") {
            ProfileNode n;
            if (!(words >> n.path >> n.disk) || n.path.rfind("/dev/", 0) != 0) {
                *err = "profile.conf:" + std::to_string(lineNo) + ": node /dev/PATH DISK [N]";
                return false;
            }
            words >> n.partition;
            p.nodes.push_back(n);
        } else if (word == "standin") {
            std::string path;
            if (!(words >> path) || path.empty() || path[0] != '/') {
                *err = "profile.conf:" + std::to_string(lineNo) + ": standin /PATH";
                return false;
            }
            p.standIns.push_back(path);
        } else {
            *err = "profile.conf:" + std::to_string(lineNo) + ": unknown setting " + word;
            return false;
        }
    }
    std::string kdir = p.dir + "/kernel";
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
            p.kernelEntries.push_back(k);
        }
        closedir(d);
    }
    *out = p;
    return true;
}
