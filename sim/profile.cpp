#include "sim/profile.h"

#include <dirent.h>
#include <sys/stat.h>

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
