#include "sim/profile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#ifndef VEXO_PROFILE_DIR
#error "VEXO_PROFILE_DIR must name the folder of the project's profiles"
#endif
#ifndef VEXO_STANDINS_DIR
#error "VEXO_STANDINS_DIR must name the folder of the stand-in tools"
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

std::string ProfileDir(const std::string &nameOrDir) {
    return nameOrDir.find('/') != std::string::npos
               ? nameOrDir
               : std::string(VEXO_PROFILE_DIR) + "/" + nameOrDir;
}

// Bases are followed at most this deep, which also ends a loop of bases.
constexpr int kMaxBaseDepth = 8;

bool LoadProfileAt(const std::string &dir, int depth, Profile *out, std::string *err);

// Adds the settings of the base profile `base` (named in the profile at `dir`) to `p`.
bool LoadBase(const std::string &dir, const std::string &base, int depth, Profile *p,
              std::string *err) {
    if (depth >= kMaxBaseDepth) {
        *err = "bases nested too deep at " + dir;
        return false;
    }
    std::string baseDir = base.find('/') != std::string::npos ? dir + "/" + base : ProfileDir(base);
    Profile b;
    if (!LoadProfileAt(baseDir, depth + 1, &b, err)) {
        return false;
    }
    auto append = [](auto &to, const auto &from) { to.insert(to.end(), from.begin(), from.end()); };
    append(p->rootDirs, b.rootDirs);
    append(p->runDirs, b.runDirs);
    append(p->tmpDirs, b.tmpDirs);
    append(p->procDirs, b.procDirs);
    append(p->sysDirs, b.sysDirs);
    if (!b.sasConf.empty()) {
        p->sasConf = b.sasConf;
    }
    append(p->volumes, b.volumes);
    append(p->kernelEntries, b.kernelEntries);
    append(p->disks, b.disks);
    append(p->nodes, b.nodes);
    append(p->standIns, b.standIns);
    return true;
}

std::string StandInProgram(const std::string &program) {
    return program[0] == '/' ? program : std::string(VEXO_STANDINS_DIR) + "/" + program;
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

bool LoadProfileAt(const std::string &dir, int depth, Profile *out, std::string *err) {
    Profile p;
    p.dir = dir;
    p.name = p.dir.substr(p.dir.find_last_of('/') + 1);
    if (!IsDir(p.dir)) {
        *err = "no such profile folder " + p.dir;
        return false;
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
        } else if (word == "base") {
            std::string base;
            if (!(words >> base) || !LoadBase(p.dir, base, depth, &p, err)) {
                if (err->empty()) {
                    *err = "profile.conf:" + std::to_string(lineNo) + ": base PROFILE";
                }
                return false;
            }
        } else if (word == "nodisks") {
            p.disks.clear();
            p.nodes.clear();
        } else if (word == "standin") {
            ProfileStandIn s;
            if (!(words >> s.path) || s.path[0] != '/') {
                *err = "profile.conf:" + std::to_string(lineNo) + ": standin /PATH [PROGRAM]";
                return false;
            }
            if (!(words >> s.program)) {
                s.program = "scripted_tool.sh";
                s.copy = true;
            }
            s.program = StandInProgram(s.program);
            p.standIns.push_back(s);
        } else if (word == "node") {
            ProfileNode n;
            if (!(words >> n.path >> n.disk) || n.path.rfind("/dev/", 0) != 0) {
                *err = "profile.conf:" + std::to_string(lineNo) + ": node /dev/PATH DISK [N]";
                return false;
            }
            words >> n.partition;
            p.nodes.push_back(n);
        } else {
            *err = "profile.conf:" + std::to_string(lineNo) + ": unknown setting " + word;
            return false;
        }
    }
    for (const auto &[folder, dirs] :
         {std::pair{"/root", &p.rootDirs}, std::pair{"/run", &p.runDirs},
          std::pair{"/tmp", &p.tmpDirs}, std::pair{"/proc", &p.procDirs},
          std::pair{"/sys", &p.sysDirs}}) {
        if (IsDir(p.dir + folder)) {
            dirs->push_back(p.dir + folder);
        }
    }
    struct stat st;
    if (stat((p.dir + "/sas.conf").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        p.sasConf = p.dir + "/sas.conf";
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
            // an entry of the profile replaces its base's
            std::erase_if(p.kernelEntries,
                          [&](const ProfileKernelEntry &e) { return e.name == n; });
            p.kernelEntries.push_back(k);
        }
        closedir(d);
    }
    *out = p;
    return true;
}

}  // namespace

bool LoadProfile(const std::string &nameOrDir, Profile *out, std::string *err) {
    err->clear();
    return LoadProfileAt(ProfileDir(nameOrDir), 0, out, err);
}

bool IsPairProfile(const std::string &nameOrDir) {
    struct stat st;
    return stat((ProfileDir(nameOrDir) + "/pair.conf").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool LoadPairProfile(const std::string &nameOrDir, PairProfile *out, std::string *err) {
    PairProfile pair;
    pair.dir = ProfileDir(nameOrDir);
    pair.name = pair.dir.substr(pair.dir.find_last_of('/') + 1);
    std::ifstream conf(pair.dir + "/pair.conf");
    if (!conf) {
        *err = "cannot read " + pair.dir + "/pair.conf";
        return false;
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(conf, line)) {
        ++lineNo;
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word[0] == '#') {
            continue;
        }
        std::string where = "pair.conf:" + std::to_string(lineNo) + ": ";
        if (word == "member") {
            PairMember m;
            if (!(words >> m.name >> m.hostname >> m.address) ||
                m.address.find('/') == std::string::npos || m.name.find('/') != std::string::npos) {
                *err = where + "member NAME HOSTNAME ADDRESS/PREFIX";
                return false;
            }
            if (!LoadProfile(pair.dir + "/" + m.name, &m.profile, err)) {
                *err = where + *err;
                return false;
            }
            pair.members.push_back(std::move(m));
        } else if (word == "start") {
            if (!(words >> pair.start)) {
                *err = where + "start PROGRAM";
                return false;
            }
            pair.start = StandInProgram(pair.start);
        } else {
            *err = where + "unknown setting " + word;
            return false;
        }
    }
    if (pair.members.size() != 2 || pair.start.empty()) {
        *err = "pair.conf: two members and a start program are needed";
        return false;
    }
    *out = std::move(pair);
    return true;
}
