// vexo-rehearse: the rehearsal of an update package on simulated units (see main.cpp). The
// parts, one file each: the package (package.cpp), the faults (faults.cpp), the runs of the
// sandboxes with the progress on the terminal (runs.cpp), the facts a unit's run printed and
// the judgement of them (facts.cpp), the crash matrix (matrix.cpp), the JSON and HTML reports
// (report_json.cpp, report_html.cpp), and the small helpers they share (util.cpp).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace rehearse {

// The package as the rehearsal got it and the folder its files are read from.
struct Package {
    std::string given;  // PACKAGE as given on the command line
    std::string form;   // "folder", or the packed form: "tar", "tar.gz", "tar.xz", ...
    std::string dir;    // the unpacked package folder (the given folder itself, or a copy)
    std::string unique, version, build;  // from its VERSION
    // expander model -> the revision its firmware image names (VEXOSIM-REV=), "" unknown
    std::map<std::string, std::string> firmware;
};

// Checks PACKAGE and unpacks a packed one into `work`; false with `*err` for anything that is
// not a package (the message names the file and why).
bool OpenPackage(const std::string &given, const std::string &work, Package *out, std::string *err);

// A profile to rehearse on, as the sandbox's profile files describe it.
struct Target {
    std::string name;     // what the report calls it: the profile's name, or its folder's
    std::string profile;  // what the runner gets: a profile's name or its folder
    bool pair = false;
    std::string language;
    std::vector<std::string> expanders;  // the labels of its sas.conf
    std::vector<std::string> volumes;
};

// The fault of one --faults SPEC as it goes to the profiles.
struct Fault {
    std::string spec;     // as given
    std::string profile;  // empty: every profile
    std::string kind;     // the name of the fault table
    std::vector<std::string> args;
};

// The name table of the faults, for --help and the README.
std::string FaultHelp();
// Parses SPEC; false with `*err`.
bool ParseFault(const std::string &spec, const std::vector<std::string> &profiles, Fault *out,
                std::string *err);
// What `f` becomes on `t`: the argument of unit.sh, or empty with `*why` when it does not apply.
std::string FaultForUnit(const Fault &f, const Target &t, std::string *why);

struct Step {
    std::string name;  // precheck, pre, update, retry, post
    double begin = -1, end = -1;
    int status = -1;  // -1: still running
    std::vector<std::pair<double, std::string>> progress;
    std::vector<std::string> log, calls;
    std::string message;  // "extramsg" of the message file after it
    std::string outcome;  // ok, warnings, blocked, failed, killed
};

struct Boot {
    std::string state = "none";  // ok, BAD, none
    std::string release;         // new, old, mixed
    std::string bad;             // names that do not match the manifest
    std::string files;           // "zImage:new rd.gz:new ..."
};

struct Image {
    int buffer = 0;
    long long bytes = 0;
    std::string rev, address, serial;
};

struct ExpansionUnit {
    std::string label, address, product, serial, revBefore, revAfter;
    std::vector<Image> images;
};

// A fault on one profile: what became of it.
struct AppliedFault {
    std::string spec;
    std::string state;  // armed, error, not applicable, not reached
    std::string note;
};

// One row of the crash matrix on a profile.
struct MatrixRow {
    std::string kind;  // point or pair
    std::string point, mode, retry, last, rc2, boot, left, note, key;
    bool ok() const { return note.empty(); }
};

struct Matrix {
    bool ran = false;
    std::string skipped;  // why it did not run on this profile
    int events = 0;
    int status = -1;
    std::string table;  // as matrix.sh prints it
    std::vector<MatrixRow> rows;
};

// Everything about one profile's rehearsal.
struct ProfileRun {
    Target target;
    std::vector<std::string> unitFaults;  // what unit.sh got
    std::vector<AppliedFault> faults;
    std::vector<Step> steps;
    std::map<std::string, std::string> verdict;  // can_continue, reason, leading_note
    Boot before, after;
    std::vector<std::pair<std::string, long long>> staged;
    std::string staging;  // whole, broken, none
    std::string recovery = "none";
    int recoveryFiles = 0;
    std::string recoveryBad;
    std::vector<ExpansionUnit> units;
    std::vector<std::string> record, failList, setupLog;
    std::vector<std::string> peerMessages;
    std::string peerHandler, peerKpti, peerError, kptiBefore, kptiAfter;
    std::string left;
    bool crashSeen = false, crashReached = false;
    int crashEvents = 0;
    std::string crashLast, crashProcs;
    std::vector<std::string> notes;
    bool ended = false;
    int runnerStatus = -1;
    std::string runnerErr;
    double duration = 0;
    std::string kept;  // the folder its appliance was kept in, relative to the report folder
    // the judgement
    std::string outcome;  // updated, blocked, refused, failed
    std::vector<std::string> problems;
    Matrix matrix;

    Step *FindStep(std::string_view name);
    const Step *FindStep(std::string_view name) const;
};

// Takes one record line of unit.sh into `run`.
void TakeRecord(ProfileRun *run, const std::string &line);
// Judges a finished run: its outcome and problems.
void Judge(const Package &pkg, ProfileRun *run);

// Options of a rehearsal.
struct Options {
    std::string package;
    std::vector<std::string> profiles;
    std::vector<std::string> faults;
    std::string matrix;  // "", "full" or "short"
    std::string report;  // the report folder, or empty
    bool json = false;
    int jobs = 0;  // 0: the machine's cores
    bool sandbox = false;
};

// The sandbox's programs and scripts for a rehearsal.
struct Sandbox {
    std::string runner, sasReset, unitScript, matrixScript, scriptsDir;
};

// runs.cpp: every profile's run, then the matrix rows, over `jobs` slots (one run each, a
// pair's too), with the progress on `progressFd`.
void RunAll(const Sandbox &sb, const Package &pkg, const Options &o, const std::string &work,
            std::vector<ProfileRun> *runs, int progressFd);

// report_json.cpp, report_html.cpp
std::string JsonReport(const Package &pkg, const Options &o, const std::vector<ProfileRun> &runs,
                       const std::vector<Fault> &faults, bool ok, double seconds);
std::string HtmlReport(const Package &pkg, const Options &o, const std::vector<ProfileRun> &runs,
                       bool ok, double seconds);

// util.cpp
struct ProcResult {
    int status = -1;
    std::string out, err;
};
// Starts argv (by path, no shell) with the file `input` (or nothing) on its standard input and
// the descriptors `out` and `err` on its output and error; with `deathSignal` the child gets
// that signal when the rehearsal dies; with `cores` it runs on those cores only; with `yield`
// it runs only when nothing else wants its cores (idle priority, or nice 19 where that cannot
// be had). The child's id, or -1.
pid_t Spawn(const std::vector<std::string> &argv, const std::string &input, int out, int err,
            int deathSignal = 0, const std::vector<int> &cores = {}, bool yield = false);
// Runs argv as Spawn does and collects its outputs; its status as a shell gives it.
ProcResult RunCapture(const std::vector<std::string> &argv, const std::string &input = "");
std::vector<std::string> Split(std::string_view text, char sep);
bool IsDir(const std::string &path);
bool IsFile(const std::string &path);
// `path` and every missing folder above it (mode 0755).
void MakeDirs(const std::string &path);
bool ReadFile(const std::string &path, std::string *out);
bool WriteFile(const std::string &path, std::string_view content);
// Valid UTF-8 of `text`, invalid bytes replaced by U+FFFD.
std::string Utf8(std::string_view text);
std::string HtmlEscape(std::string_view text);
std::string Trim(std::string_view s);
std::string FormatSeconds(double s);
std::string Pad(const std::string &s, size_t n);
// The calls and log lines by which a hook of the update's tables shows that it ran.
std::vector<std::string> HooksSeen(const Step &s);

}  // namespace rehearse
