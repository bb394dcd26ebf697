/*
 * Turns profile folders on disk into Profile and PairProfile values, after finding the sandbox's
 * own folders through a sandbox.paths file near the running program. LoadProfile resolves a name
 * or path, and LoadProfileAt applies profile.conf line by line through the kSettings table, then
 * adds the profile's own folders, sas.conf and kernel entries. A base line leads through LoadBase
 * back into LoadProfileAt, one level deeper, and merges the result at that point, so the order of
 * lines matters. LoadPairProfile reads pair.conf and loads each member as a profile of its own.
 * Plain names rest on Layout(), which is worked out once per process and ends the program when it
 * cannot be.
 */
#include "sim/profile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <utility>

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
    // An empty file sets the failbit of ss, which is not looked at: the result is then an empty
    // string and still true.
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

// A name with a slash is a path and is used as it stands, without needing the layout; a plain name
// such as "a" becomes a folder under the layout's profiles folder.
std::string ProfileDir(const std::string &nameOrDir) {
    return nameOrDir.find('/') != std::string::npos ? nameOrDir
                                                    : Layout().profiles + "/" + nameOrDir;
}

bool IsFile(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the layout file `path`; its relative paths are taken from its folder.
bool ReadLayout(const std::string &path, SandboxLayout *out, std::string *err) {
    std::ifstream in(path);
    if (!in) {
        *err = "cannot read " + path;
        return false;
    }
    SandboxLayout l;
    l.runnerDir = path.substr(0, path.find_last_of('/'));
    // The table serves twice: to find the field for a line's key, and after the last line to check
    // that no key was left out. Its pointers lead into the local `l`, so `*out` stays untouched
    // until everything has passed.
    const std::pair<const char *, std::string *> keys[] = {
        {"profiles", &l.profiles}, {"standins", &l.standins}, {"tools", &l.tools},
        {"sim", &l.sim},           {"scripts", &l.scripts},
    };
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        size_t eq = line.find('=');
        // The text before the first '=' must be the whole key: "sim=/x" matches "sim", while
        // "simx=/x" and a line without '=' match nothing.
        const auto *key = std::find_if(std::begin(keys), std::end(keys), [&](const auto &k) {
            return eq != std::string::npos && line.compare(0, eq, k.first) == 0 &&
                   eq == std::strlen(k.first);
        });
        // Refusing an empty value here also means that value[0] below has a character to test.
        if (key == std::end(keys) || eq + 1 == line.size()) {
            *err = path + ": not a KEY=PATH line of a known key: " + line;
            return false;
        }
        std::string value = line.substr(eq + 1);
        value = value[0] == '/' ? value : l.runnerDir + "/" + value;
        // Canonical, so that a part is found inside a run by the path it was bound at (the
        // run's own /tmp and /run hide the folders of a tree there, and a path through
        // "bin/../libexec" would need the run to hold "bin" as well).
        if (char *real = realpath(value.c_str(), nullptr)) {
            // realpath allocates its result with malloc, hence the copy and then the free. A path
            // that does not resolve keeps its joined form and is no error at this point.
            value = real;
            std::free(real);
        }
        *key->second = value;
    }
    for (const auto &[name, value] : keys) {
        if (value->empty()) {
            *err = path + ": no " + name + "=";
            return false;
        }
    }
    *out = l;
    return true;
}

// Bases are followed at most this deep, which also ends a loop of bases.
constexpr int kMaxBaseDepth = 8;

// Declared ahead because it and LoadBase call each other. `depth` is 0 for the profile asked for
// and grows by one with each base.
bool LoadProfileAt(const std::string &dir, int depth, Profile *out, std::string *err);

// Adds the settings of the base profile `base` (named in the profile at `dir`) to `p`.
bool LoadBase(const std::string &dir, const std::string &base, int depth, Profile *p,
              std::string *err) {
    // A chain may reach depth 8, but a base line in the profile at that depth fails. A profile
    // that names itself as its base therefore ends with this error instead of recursing forever.
    if (depth >= kMaxBaseDepth) {
        *err = "bases nested too deep at " + dir;
        return false;
    }
    // A base with a slash is taken from the folder of the profile naming it, so "../x" is its
    // neighbour; a plain name is looked up among the installed profiles.
    std::string baseDir = base.find('/') != std::string::npos ? dir + "/" + base : ProfileDir(base);
    Profile b;
    // The base is loaded into a separate Profile, so a base that fails adds nothing to `p`.
    if (!LoadProfileAt(baseDir, depth + 1, &b, err)) {
        return false;
    }
    auto append = [](auto &to, const auto &from) { to.insert(to.end(), from.begin(), from.end()); };
    // Base items go behind what `p` has gathered so far, and several bases stack in the order of
    // their lines.
    append(p->rootDirs, b.rootDirs);
    append(p->runDirs, b.runDirs);
    append(p->tmpDirs, b.tmpDirs);
    append(p->procDirs, b.procDirs);
    append(p->sysDirs, b.sysDirs);
    // A base without a sas.conf leaves the one from an earlier base in place.
    if (!b.sasConf.empty()) {
        p->sasConf = b.sasConf;
    }
    append(p->volumes, b.volumes);
    append(p->kernelEntries, b.kernelEntries);
    append(p->disks, b.disks);
    append(p->nodes, b.nodes);
    append(p->standIns, b.standIns);
    // Taken over unconditionally, so a language line has effect only below the last base line. The
    // base's `unit` is deliberately absent from this merge: each profile answers for that itself.
    p->language = b.language;
    return true;
}

std::string StandInProgram(const std::string &program) {
    return program[0] == '/' ? program : Layout().standins + "/" + program;
}

}  // namespace

bool FindSandboxLayout(SandboxLayout *out, std::string *err) {
    char exe[4096];
    // readlink writes no terminating zero, so one byte is kept free for the one added below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        *err = "cannot tell where this program lies (/proc/self/exe)";
        return false;
    }
    exe[n] = '\0';
    // Keeps what precedes the last slash: "/opt/x/bin/run" gives "/opt/x/bin", and the last place
    // tried is then "/opt/x/bin/../libexec/vexo-sim/sandbox.paths".
    std::string dir(exe, std::string_view(exe, static_cast<size_t>(n)).find_last_of('/'));
    for (const char *where : {"/", "/../sim/", "/../libexec/vexo-sim/"}) {
        std::string path = dir + where + "sandbox.paths";
        // The first file found decides. If it is faulty, its error is returned and the later
        // places are not tried.
        if (IsFile(path)) {
            return ReadLayout(path, out, err);
        }
    }
    *err = "no sandbox.paths beside " + std::string(exe) +
           ", in ../sim/ or in ../libexec/vexo-sim/: the sandbox is not there";
    return false;
}

// The layout is found on the first call and kept for the life of the process. Callers get no error
// to handle, as a failure prints the reason and exits with 125; call FindSandboxLayout directly to
// handle it otherwise.
const SandboxLayout &Layout() {
    static const SandboxLayout layout = [] {
        SandboxLayout l;
        std::string err;
        if (!FindSandboxLayout(&l, &err)) {
            std::fprintf(stderr, "%s\n", err.c_str());
            std::exit(125);
        }
        return l;
    }();
    return layout;
}

std::vector<std::string> ListProfiles() {
    std::vector<std::string> names;
    const std::string &root = Layout().profiles;
    // A profiles folder that cannot be opened gives an empty list, not an error.
    if (DIR *d = opendir(root.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n[0] != '.' && (IsFile(root + "/" + n + "/profile.conf") ||
                                IsFile(root + "/" + n + "/pair.conf"))) {
                names.push_back(n);
            }
        }
        closedir(d);
    }
    // readdir returns names in no particular order; sorting makes the list repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Reads a decimal number with an optional binary unit: "512K" is 512 << 10 = 524288. 0 stands for
// unreadable text, so a caller cannot tell it from a real size of 0.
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

// One line of profile.conf being read: the words after its keyword and the profile so far.
struct SettingLine {
    std::istringstream &words;
    // Parsers change the profile directly, even on a line that then fails. That does no harm
    // because LoadProfileAt hands its profile out only on success.
    Profile &p;
    int depth;
    std::string what;  // set by a parser: what is wrong with the line, when not its usage
};

using SettingParser = bool (*)(SettingLine &line, std::string *err);

bool ParseVolume(SettingLine &l, std::string *) {
    ProfileVolume v;
    if (!(l.words >> v.path >> v.size) || v.path.empty() || v.path[0] != '/') {
        return false;
    }
    l.p.volumes.push_back(v);
    return true;
}

bool ParseDisk(SettingLine &l, std::string *) {
    ProfileDisk d;
    std::string size;
    // ParseSize gives 0 for bad text, so this one test refuses both an unreadable size and an
    // empty disk.
    if (!(l.words >> d.name >> size) || (d.bytes = ParseSize(size)) == 0) {
        return false;
    }
    l.p.disks.push_back(d);
    return true;
}

bool ParsePartition(SettingLine &l, std::string *) {
    std::string disk, type;
    ProfilePartition part;
    if (!(l.words >> disk >> part.number >> part.start >> part.sectors >> type)) {
        return false;
    }
    part.type = static_cast<unsigned>(std::stoul(type, nullptr, 16));
    // Both words are optional; one that is absent leaves its field as it was.
    l.words >> part.fsType >> part.content;
    if (!part.content.empty()) {
        // Resolved against the folder of the profile holding this line, so a partition inherited
        // from a base still finds its content in the base's folder.
        part.content = l.p.dir + "/" + part.content;
    }
    bool placed = false;
    for (auto &d : l.p.disks) {
        if (d.name == disk) {
            // sfdisk numbers the lines of its script: they must come in order
            int expected = d.partitions.empty() ? 1 : d.partitions.back().number + 1;
            // Numbering goes on from whatever the disk holds, including partitions brought by a
            // base: after 1 and 2 only 3 is accepted.
            if (part.number != expected) {
                l.what = "partitions of a disk are numbered 1, 2, ... in order";
                return false;
            }
            d.partitions.push_back(part);
            placed = true;
        }
    }
    if (!placed) {
        // The disk must come from a disk line or a base line further up.
        l.what = "no disk " + disk + " yet";
        return false;
    }
    return true;
}

bool ParseBase(SettingLine &l, std::string *err) {
    std::string base;
    // A missing word leaves `*err` empty and so gets the usage text, while a failure inside the
    // base arrives with its own message, which ReadSettings passes on unchanged.
    return (l.words >> base) && LoadBase(l.p.dir, base, l.depth, &l.p, err);
}

// Drops the disks and nodes gathered so far, from bases and from lines above alike; those on later
// lines are kept. Nodes go too because they refer to disks by name.
bool ParseNoDisks(SettingLine &l, std::string *) {
    l.p.disks.clear();
    l.p.nodes.clear();
    return true;
}

bool ParseStandIn(SettingLine &l, std::string *) {
    ProfileStandIn s;
    if (!(l.words >> s.path) || s.path[0] != '/') {
        return false;
    }
    if (!(l.words >> s.program)) {
        // Only a line without PROGRAM sets `copy`; naming scripted_tool.sh explicitly does not.
        s.program = "scripted_tool.sh";
        s.copy = true;
    }
    s.program = StandInProgram(s.program);
    l.p.standIns.push_back(s);
    return true;
}

bool ParseLanguage(SettingLine &l, std::string *) {
    std::string code;
    // the updater takes at most 7 characters of "-l"
    if (!(l.words >> code) || code.size() > 7 || code.find('/') != std::string::npos) {
        return false;
    }
    l.p.language = code;
    return true;
}

bool ParseNoUnit(SettingLine &l, std::string *) {
    // only the profile's own file says so: a unit may build on a profile that is none
    if (l.depth == 0) {
        l.p.unit = false;
    }
    return true;
}

bool ParseNode(SettingLine &l, std::string *) {
    ProfileNode n;
    // The rfind from position 0 is a prefix test. The disk name is not looked up here, unlike in
    // ParsePartition.
    if (!(l.words >> n.path >> n.disk) || n.path.rfind("/dev/", 0) != 0) {
        return false;
    }
    l.words >> n.partition;
    l.p.nodes.push_back(n);
    return true;
}

// The settings of profile.conf. A parser that fails leaves `*err` empty for the line's usage
// (or SettingLine::what) to be reported with its place, or sets it to a whole message.
constexpr struct {
    const char *keyword;
    const char *usage;
    SettingParser parse;
} kSettings[] = {
    {"volume", "volume PATH SIZE", ParseVolume},
    {"disk", "disk NAME SIZE", ParseDisk},
    {"partition", "partition DISK N START SECTORS TYPE [FSTYPE [DIR]]", ParsePartition},
    {"base", "base PROFILE", ParseBase},
    {"nodisks", "nodisks", ParseNoDisks},
    {"standin", "standin /PATH [PROGRAM]", ParseStandIn},
    {"node", "node /dev/PATH DISK [N]", ParseNode},
    {"language", "language CODE (at most 7 characters)", ParseLanguage},
    {"nounit", "nounit", ParseNoUnit},
};

// Applies the lines from top to bottom. A profile.conf that cannot be opened counts as an empty
// one, so a folder without it still loads.
bool ReadSettings(const std::string &confPath, int depth, Profile *p, std::string *err) {
    std::ifstream conf(confPath);
    std::string line;
    int lineNo = 0;
    while (conf && std::getline(conf, line)) {
        ++lineNo;
        std::istringstream words(line);
        std::string word;
        // Skips blank lines and those whose first word begins with '#'.
        if (!(words >> word) || word[0] == '#') {
            continue;
        }
        std::string where = "profile.conf:" + std::to_string(lineNo) + ": ";
        const auto *setting = std::find_if(std::begin(kSettings), std::end(kSettings),
                                           [&](const auto &s) { return word == s.keyword; });
        if (setting == std::end(kSettings)) {
            *err = where + "unknown setting " + word;
            return false;
        }
        SettingLine l{words, *p, depth, {}};
        if (!setting->parse(l, err)) {
            // An empty `*err` means that the parser left the message to this function, which works
            // only if it was empty on entry; LoadProfile clears it for that reason.
            if (err->empty()) {
                *err = where + (l.what.empty() ? setting->usage : l.what);
            }
            return false;
        }
    }
    return true;
}

// The profile's own folders and sas.conf.
void AddFolders(Profile *p) {
    // Runs after the settings, so the profile's own folders end up behind those of its bases in
    // each list. A folder that does not exist is left out.
    for (const auto &[folder, dirs] :
         {std::pair{"/root", &p->rootDirs}, std::pair{"/run", &p->runDirs},
          std::pair{"/tmp", &p->tmpDirs}, std::pair{"/proc", &p->procDirs},
          std::pair{"/sys", &p->sysDirs}}) {
        if (IsDir(p->dir + folder)) {
            dirs->push_back(p->dir + folder);
        }
    }
    struct stat st;
    // Replaces a sas.conf inherited from a base, which is why this must follow the settings.
    if (stat((p->dir + "/sas.conf").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        p->sasConf = p->dir + "/sas.conf";
    }
}

// The files of the profile's kernel/ folder, each replacing its base's entry of that name.
bool ReadKernelEntries(Profile *p, std::string *err) {
    std::string kdir = p->dir + "/kernel";
    DIR *d = opendir(kdir.c_str());
    // Having no kernel folder is normal: the inherited entries then stay as they are.
    if (d == nullptr) {
        return true;
    }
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
        // Removes every inherited entry of this name, even when several bases brought one, before
        // the profile's own is added at the end.
        std::erase_if(p->kernelEntries, [&](const ProfileKernelEntry &e) { return e.name == n; });
        p->kernelEntries.push_back(k);
    }
    closedir(d);
    return true;
}

bool LoadProfileAt(const std::string &dir, int depth, Profile *out, std::string *err) {
    Profile p;
    // Must be set before the settings are read, as the parsers resolve bases and partition
    // contents against it.
    p.dir = dir;
    p.name = p.dir.substr(p.dir.find_last_of('/') + 1);
    if (!IsDir(p.dir)) {
        *err = "no such profile folder " + p.dir;
        return false;
    }
    // Bases are merged in here, so this comes before the two steps below, which add to or replace
    // what was inherited.
    if (!ReadSettings(p.dir + "/profile.conf", depth, &p, err)) {
        return false;
    }
    AddFolders(&p);
    if (!ReadKernelEntries(&p, err)) {
        return false;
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
    // Unlike profile.conf, this file is required.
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
            // The member's folder lies inside the pair's. The path holds a slash, so ProfileDir
            // leaves it alone; on failure both places are reported, as in "pair.conf:2:
            // profile.conf:5: unknown setting x".
            if (!LoadProfile(pair.dir + "/" + m.name, &m.profile, err)) {
                *err = where + *err;
                return false;
            }
            // The first member listed sets the language of the pair, so this test has to come
            // before the push_back.
            if (pair.members.empty()) {
                pair.language = m.profile.language;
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
    // Checked after the last line, so member and start lines may come in any order.
    if (pair.members.size() != 2 || pair.start.empty()) {
        *err = "pair.conf: two members and a start program are needed";
        return false;
    }
    *out = std::move(pair);
    return true;
}
