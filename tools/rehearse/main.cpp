// vexo-rehearse: rehearses an update package on simulated units before it ships.
//
//   vexo-rehearse PACKAGE [--profile NAME]... [--faults SPEC]... [--matrix[=full|short]]
//                 [--report DIR] [--json] [--jobs N]
//
// For every profile (default: every unit profile of the sandbox, the pair included) a fresh
// simulated unit runs the installer's sequence with the package's own updater, faults armed
// below the product as asked; optionally the crash matrix of the package on each profile. It
// tells what each unit ended with, on the terminal as it goes and at the end, and as a JSON
// document and a self-contained HTML page. The exit status is 0 when every unit ended whole and
// as expected, 1 when not (the end of the output says which and why), 2 for a usage error or a
// PACKAGE that is no package.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>

#include "core/file_io.h"
#include "core/owner.h"
#include "sim/profile.h"
#include "sim/sas_topology.h"
#include "tools/rehearse/rehearse.h"

using namespace rehearse;

namespace {

// Shared by Help and UsageError, so an option added to ParseOptions has to be added here too.
constexpr const char *kUsage =
    "usage: vexo-rehearse PACKAGE [--profile NAME]... [--faults SPEC]... "
    "[--matrix[=full|short]] [--report DIR] [--json] [--jobs N]\n"
    "       vexo-rehearse --sandbox\n";

// The two %s are the usage and the list of faults, in that order; the list comes from the table in
// faults.cpp and needs no upkeep here.
void Help() {
    std::printf(
        "%s\n"
        "Rehearses the update package PACKAGE on simulated units: on each a fresh appliance\n"
        "runs the installer's sequence with the package's own updater (\"updater -p -l LANG\"\n"
        "and the operator's verdict, then, when it may go on, \"-k pre\", the update, \"-k "
        "post\"),\n"
        "and what the unit ended with is told: boot partition 2, staging and recovery copy,\n"
        "the expansion units' images and revisions, the pair's hooks, the error log lines.\n"
        "\n"
        "PACKAGE    a package folder, or the packed file the installer receives: a tar archive\n"
        "           (plain, gzip, xz, bzip2 or zstd) of the package folder's files\n"
        "--profile NAME\n"
        "           a profile of the sandbox, or a profile folder (repeatable; default: every\n"
        "           unit profile, the pair included)\n"
        "--faults SPEC\n"
        "           a fault below the product, on every profile or one: [PROFILE:]KIND[:ARG]...\n"
        "           (repeatable); a fault that does not apply to a profile is said so\n"
        "--matrix[=full|short]\n"
        "           also the crash x failing-retry matrix of the package on each profile whose\n"
        "           update ran (default full; short: the suite's short form)\n"
        "--report DIR\n"
        "           writes DIR/report.html (one self-contained page), DIR/report.json and what\n"
        "           each unit and matrix row left (DIR/units/, DIR/matrix/)\n"
        "--json     the facts as JSON: on standard output, or DIR/report.json with --report\n"
        "--jobs N   runs at once (default: half as many again as the cores this process may\n"
        "           use; a pair counts as one run)\n"
        "--sandbox  prints where the sandbox's parts were found, and exits\n"
        "\n"
        "Faults:\n%s\n"
        "Exit status: 0 every unit ended whole and as expected; 1 a unit ended not whole, a\n"
        "step failed unexpectedly (without faults: anything but a blocking verdict of the\n"
        "precheck; with faults: anything but a clean refusal or rollback) or something was left\n"
        "behind; 2 a usage error or a PACKAGE that is no package.\n",
        kUsage, FaultHelp().c_str());
}

// Leaves through std::exit, which does not unwind main: once the work folder exists, the caller
// has to remove it before calling this.
[[noreturn]] void UsageError(const std::string &what) {
    std::fprintf(stderr, "vexo-rehearse: %s\n%s", what.c_str(), kUsage);
    std::exit(2);
}

// The options as a table: name, whether it takes a value, where it goes.
bool ParseOptions(int argc, char **argv, Options *o) {
    // The lambdas capture nothing, so they convert to plain function pointers; each gets the
    // Options and the value, which is empty for an option that takes none.
    const struct {
        const char *name;
        bool value;
        void (*take)(Options *, const std::string &);
    } kOptions[] = {
        {"--profile", true, [](Options *p, const std::string &v) { p->profiles.push_back(v); }},
        {"--faults", true, [](Options *p, const std::string &v) { p->faults.push_back(v); }},
        {"--report", true, [](Options *p, const std::string &v) { p->report = v; }},
        {"--jobs", true, [](Options *p, const std::string &v) { p->jobs = std::atoi(v.c_str()); }},
        {"--json", false, [](Options *p, const std::string &) { p->json = true; }},
        {"--matrix", false, [](Options *p, const std::string &) { p->matrix = "full"; }},
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            Help();
            std::exit(0);
        }
        if (a == "--sandbox") {
            o->sandbox = true;
            continue;
        }
        // Has to come before the table: there "--matrix=short" would be cut at the "=" and match
        // the "--matrix" row, which sets "full".
        if (a.rfind("--matrix=", 0) == 0) {
            o->matrix = a.substr(9);
            if (o->matrix != "full" && o->matrix != "short") {
                UsageError("--matrix takes full or short");
            }
            continue;
        }
        // Whatever does not begin with two dashes is the PACKAGE, a word with a single dash
        // included, except "-h" above.
        if (a.rfind("--", 0) != 0) {
            if (!o->package.empty()) {
                UsageError("one PACKAGE only");
            }
            o->package = a;
            continue;
        }
        std::string value;
        // Allows "--report=DIR" beside "--report DIR". The cut is at the first "=", so a value may
        // hold more of them: "--faults=crash:a=b" passes on "crash:a=b".
        size_t eq = a.find('=');
        if (eq != std::string::npos) {
            value = a.substr(eq + 1);
            a = a.substr(0, eq);
        }
        const auto *opt = std::find_if(std::begin(kOptions), std::end(kOptions),
                                       [&](const auto &k) { return a == k.name; });
        if (opt == std::end(kOptions)) {
            UsageError("unknown option " + a);
        }
        // Asks for the "=" and not for an empty value, so "--report=" hands on an empty value
        // instead of swallowing the next argument.
        if (opt->value && eq == std::string::npos) {
            if (i + 1 >= argc) {
                UsageError(a + " needs a value");
            }
            // Moves `i` past the value, which the loop would otherwise take for the PACKAGE or an
            // option.
            value = argv[++i];
        }
        opt->take(o, value);
    }
    if (o->package.empty() && !o->sandbox) {
        UsageError("no PACKAGE");
    }
    if (o->jobs < 0) {
        UsageError("--jobs takes a number");
    }
    // Errors do not come back to the caller: they end the process in UsageError.
    return true;
}

// The target a profile describes; false with `*err`.
bool LoadTarget(const std::string &name, Target *t, std::string *err) {
    Profile p;
    t->name = name;
    t->profile = name;
    if (IsPairProfile(name)) {
        PairProfile pair;
        if (!LoadPairProfile(name, &pair, err)) {
            return false;
        }
        // The first member speaks for the pair: language, volumes and expansion units below are
        // read from its profile alone.
        t->pair = true;
        p = pair.members[0].profile;
    } else if (!LoadProfile(name, &p, err)) {
        return false;
    } else if (!p.unit) {
        *err = "no unit of its own (\"nounit\" in its profile.conf)";
        return false;
    }
    if (name.find('/') != std::string::npos) {
        // The search starts one before the last character, so a closing slash is not taken for the
        // separator: "/tmp/p/lab/" gives "lab/", and the loop below strips it to "lab". Only the
        // name is shortened; t->profile keeps the path as given.
        t->name = name.substr(name.find_last_of('/', name.size() - 2) + 1);
        while (!t->name.empty() && t->name.back() == '/') {
            t->name.pop_back();
        }
    }
    t->language = p.language;
    for (const auto &v : p.volumes) {
        t->volumes.push_back(v.path);
    }
    // Without a SAS configuration the expander list stays empty, and faults that need an expansion
    // unit do not apply.
    if (!p.sasConf.empty()) {
        SasTopology sas;
        if (!LoadSasTopology(p.sasConf, &sas, err)) {
            return false;
        }
        for (const auto &e : sas.expanders) {
            t->expanders.push_back(e.name);
        }
    }
    return true;
}

// Callback of nftw, which stops at the first result that is not 0; an entry already gone therefore
// counts as removed.
int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path) == 0 || errno == ENOENT ? 0 : -1;
}

// FTW_DEPTH visits what a folder holds before the folder, which remove() can delete only when
// empty. FTW_PHYS keeps the walk from following symbolic links, so a link goes and its target
// stays. The result is ignored, so a path that does not exist is fine.
void RemoveTree(const std::string &path) {
    nftw(path.c_str(), RemoveEntry, 32, FTW_DEPTH | FTW_PHYS);
}

// Joins text only, without resolving "..", links or the like, so the path need not exist yet.
std::string Absolute(const std::string &path) {
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    char buf[4096];
    return std::string(getcwd(buf, sizeof buf) != nullptr ? buf : ".") + "/" + path;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    ParseOptions(argc, argv, &o);
    // Answered before the check for root, so that any user can ask where the parts are.
    if (o.sandbox) {
        SandboxLayout l;
        std::string why;
        if (!FindSandboxLayout(&l, &why)) {
            std::fprintf(stderr, "vexo-rehearse: %s\n", why.c_str());
            return 2;
        }
        // The first pair is spelled out because the list's type is deduced from it; the bare
        // braces after it have no type of their own.
        for (const auto &[name, dir] : {std::pair{"runner", l.runnerDir},
                                        {"profiles", l.profiles},
                                        {"standins", l.standins},
                                        {"tools", l.tools},
                                        {"sim", l.sim},
                                        {"scripts", l.scripts}}) {
            // Given a null buffer, realpath allocates the result, hence the owner. It gives null
            // for a path it cannot resolve, and then the path is printed as it was found.
            vxlib::Heap<char> real(realpath(dir.c_str(), nullptr));
            std::printf("%s=%s\n", name, real ? real.Get() : dir.c_str());
        }
        return 0;
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "vexo-rehearse: run as root (the simulated units need it)\n");
        return 2;
    }
    SandboxLayout layout;
    std::string err;
    if (!FindSandboxLayout(&layout, &err)) {
        std::fprintf(stderr, "vexo-rehearse: %s\n", err.c_str());
        return 2;
    }
    Sandbox sb;
    sb.runner = layout.runnerDir + "/appliance-run";
    sb.sasReset = layout.sim + "/sas-reset";
    sb.scriptsDir = layout.scripts + "/rehearse";
    sb.unitScript = sb.scriptsDir + "/unit.sh";
    sb.matrixScript = sb.scriptsDir + "/matrix.sh";
    // Looked for now, so that a missing part ends the run with status 2 before any unit starts.
    for (const std::string &f : {sb.runner, sb.sasReset, sb.unitScript, sb.matrixScript}) {
        if (access(f.c_str(), R_OK) != 0) {
            std::fprintf(stderr, "vexo-rehearse: the sandbox lacks %s\n", f.c_str());
            return 2;
        }
    }

    // the profiles
    std::vector<std::string> names = o.profiles;
    // Also the names ParseFault accepts before a kind, so it is needed even when --profile names
    // the profiles.
    std::vector<std::string> all = ListProfiles();
    if (names.empty()) {
        for (const auto &n : all) {
            Profile p;
            // A profile that does not load is silently left out of the default set; named with
            // --profile, the same failure is a usage error in the loop below. A pair is taken by
            // its name here and loaded there.
            if (IsPairProfile(n) || (LoadProfile(n, &p, &err) && p.unit)) {
                names.push_back(n);
            }
        }
    }
    std::vector<ProfileRun> runs;
    for (const auto &n : names) {
        ProfileRun r;
        if (!LoadTarget(n, &r.target, &err)) {
            UsageError("--profile " + n + ": " + err);
        }
        runs.push_back(r);
    }
    std::vector<Fault> faults;
    for (const auto &spec : o.faults) {
        Fault f;
        if (!ParseFault(spec, all, &f, &err)) {
            UsageError(err);
        }
        // Compares with the target's short name. Caught here, the mistake ends the run at once
        // instead of turning up as a problem after all units have run.
        if (!f.profile.empty() && std::none_of(runs.begin(), runs.end(), [&](const ProfileRun &r) {
                return r.target.name == f.profile;
            })) {
            UsageError("--faults " + spec + ": the profile " + f.profile + " is not rehearsed");
        }
        faults.push_back(f);
    }
    // Whatever is added to this list, from here to the point where `ok` is set, makes the exit
    // status 1.
    std::vector<std::string> problems;
    for (const auto &f : faults) {
        bool applies = false;
        for (auto &r : runs) {
            if (!f.profile.empty() && f.profile != r.target.name) {
                continue;
            }
            std::string why;
            std::string unitFault = FaultForUnit(f, r.target, &why);
            if (unitFault.empty()) {
                r.faults.push_back({f.spec, "not applicable", why});
                // The empty entry keeps both lists in step while they are filled; it is taken out
                // again below.
                r.unitFaults.push_back("");
            } else {
                r.faults.push_back({f.spec, "", ""});
                r.unitFaults.push_back(unitFault);
                applies = true;
            }
        }
        // Not applying to some profile is only noted there; applying to none is a problem, since
        // the rehearsal then never tried what was asked.
        if (!applies) {
            problems.push_back("the fault " + f.spec + " applies to none of the profiles");
        }
    }
    for (auto &r : runs) {
        // With faults a, b and c of which b does not apply, unitFaults shrinks from A, "", C to A,
        // C, and faults is reordered to a, c, b: index 0 and 1 match again, and b follows without
        // a partner.
        std::erase(r.unitFaults, std::string());
        std::vector<AppliedFault> kept;
        // unitFaults and faults pair up by index: the ones not applicable go last
        std::vector<AppliedFault> na;
        for (auto &a : r.faults) {
            (a.state == "not applicable" ? na : kept).push_back(a);
        }
        kept.insert(kept.end(), na.begin(), na.end());
        r.faults = kept;
    }

    // the work folder and the report folder
    if (!o.report.empty()) {
        // Made absolute before it is compared, as text, with the package's folder further down.
        o.report = Absolute(o.report);
        MakeDirs(o.report);
        // What an earlier run left for its units and matrices must not mix with this one's; other
        // contents of the folder stay.
        RemoveTree(o.report + "/units");
        RemoveTree(o.report + "/matrix");
    }
    // A TMPDIR that is empty or relative is passed over for /tmp, which keeps the work folder's
    // path absolute.
    const char *tmp = getenv("TMPDIR");
    std::string work =
        std::string(tmp != nullptr && *tmp == '/' ? tmp : "/tmp") + "/vexo-rehearse.XXXXXX";
    // mkdtemp replaces the X's inside the string itself, so from here on `work` holds the real
    // path.
    if (mkdtemp(work.data()) == nullptr) {
        std::fprintf(stderr, "vexo-rehearse: cannot make a work folder %s: %s\n", work.c_str(),
                     std::strerror(errno));
        return 2;
    }
    Package pkg;
    if (!OpenPackage(o.package, work, &pkg, &err)) {
        std::fprintf(stderr, "vexo-rehearse: %s\n", err.c_str());
        RemoveTree(work);
        return 2;
    }
    // The slash added to both sides makes whole folder names compare: for a package "/a/pkg", the
    // report "/a/pkg-report" passes, while "/a/pkg" itself and "/a/pkg/out" are refused.
    if (!o.report.empty() && (o.report + "/").rfind(pkg.dir + "/", 0) == 0) {
        // Comes first because UsageError does not return.
        RemoveTree(work);
        UsageError("--report " + o.report + " lies inside the package, which is only read");
    }

    // When the JSON goes to standard output, progress moves to standard error, so that a reader of
    // the output gets the document alone.
    int progressFd = o.json && o.report.empty() ? 2 : 1;
    auto say = [&](const std::string &s) {
        std::string line = s + "\n";
        vxlib::WriteAll(progressFd, line.data(), line.size());
    };
    say("Rehearsing " + pkg.given + " (" + pkg.form + ", " + pkg.unique + " " + pkg.version +
        " build " + pkg.build + ") on " + std::to_string(runs.size()) + " profile(s)");
    for (const auto &r : runs) {
        for (const auto &a : r.faults) {
            if (a.state == "not applicable") {
                say(Pad(r.target.name, 16) + " fault     " + a.spec + " does not apply: " + a.note);
            }
        }
    }
    // The steady clock does not jump when the system's time is set during the run.
    auto start = std::chrono::steady_clock::now();
    // Fills in `runs`: the outcomes, problems and matrices read from here on are its results.
    RunAll(sb, pkg, o, work, &runs, progressFd);
    for (const ProfileRun &r : runs) {
        // the rows of a matrix dropped after they started (its unit's update did not run, its
        // plan failed) kept what they left in folders the report does not name
        if (!o.matrix.empty() && !o.report.empty() && !r.matrix.ran) {
            RemoveTree(o.report + "/matrix/" + r.target.name);
        }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    for (const auto &r : runs) {
        for (const auto &p : r.problems) {
            problems.push_back(r.target.name + ": " + p);
        }
        // The wording decides: a reason that starts with "the matrix" counts as a problem, another
        // reason for skipping does not. Changing those texts changes the exit status.
        if (!o.matrix.empty() && !r.matrix.ran && r.matrix.skipped.rfind("the matrix", 0) == 0) {
            problems.push_back(r.target.name + ": " + r.matrix.skipped);
        }
        if (!o.matrix.empty() && r.matrix.ran && r.matrix.status != 0) {
            int broken = 0;
            for (const auto &row : r.matrix.rows) {
                if (!row.ok()) {
                    ++broken;
                    problems.push_back(r.target.name + ": matrix row " + row.point + "/" +
                                       row.mode + " retry " + row.retry + ": " + row.note);
                }
            }
            // The matrix reported a failure but no row shows one, so its table is quoted;
            // otherwise the failure would go unmentioned.
            if (broken == 0) {
                problems.push_back(r.target.name + ": the matrix failed: " + Trim(r.matrix.table));
            }
        }
    }
    // Settled before the reports are built, as both carry it; a problem added later would be
    // missing from them.
    bool ok = problems.empty();
    std::string json = JsonReport(pkg, o, runs, faults, ok, seconds);
    if (!o.report.empty()) {
        // With --report both files are written, whether or not --json was given.
        WriteFile(o.report + "/report.json", json);
        WriteFile(o.report + "/report.html", HtmlReport(pkg, o, runs, ok, seconds));
    } else if (o.json) {
        if (!vxlib::WriteAll(1, json.data(), json.size())) {
            return 1;
        }
    }
    say("");
    for (const auto &r : runs) {
        say(Pad(r.target.name, 16) + " " + r.outcome + (r.problems.empty() ? "" : " (see below)"));
    }
    // the matrices, per crash point: the call it kills the updater before, and its rows
    for (const auto &r : runs) {
        if (!r.matrix.ran) {
            continue;
        }
        say("Crash matrix on " + r.target.name + ", per crash point:");
        std::vector<std::string> order;
        // For each point the text shown, then the number of rows and how many of them broke a
        // rule.
        std::map<std::string, std::pair<std::string, std::pair<int, int>>> points;
        for (const auto &row : r.matrix.rows) {
            // Rows of kind "pair" are gathered under one heading, whatever their point is.
            std::string point = row.kind == "pair" ? "pair" : row.point;
            // Must be asked before points[point] below, which creates the entry.
            if (!points.count(point)) {
                order.push_back(point);
            }
            auto &p = points[point];
            if (row.kind == "pair") {
                p.first = "two updaters at once";
            } else if (row.point == "0") {
                p.first = "no crash: a second update that fails";
            } else if (p.first.empty() || row.last != "-") {
                // A "-" fills only an empty text and never replaces a call already found: rows
                // with "-", "tar" and "-" leave "tar".
                p.first = row.last;
            }
            p.second.first += 1;
            p.second.second += row.ok() ? 0 : 1;
        }
        // Numeric, because as text "10" would come before "2"; "pair" is no number and goes last.
        // Two equal entries compare false both ways, as std::sort requires.
        std::sort(order.begin(), order.end(), [](const std::string &a, const std::string &b) {
            if (a == "pair" || b == "pair") {
                return b == "pair" && a != "pair";
            }
            return std::atoi(a.c_str()) < std::atoi(b.c_str());
        });
        for (const auto &point : order) {
            const auto &p = points[point];
            // Room enough: two ints take at most 11 characters each, the text between them 23.
            char counts[64];
            std::snprintf(counts, sizeof counts, "%3d rows, %d breaking a rule", p.second.first,
                          p.second.second);
            say("  " + Pad(point, 5) + " " + counts + "  " + Utf8(p.first));
        }
    }
    if (!o.report.empty()) {
        say("Report: " + o.report + "/report.html");
    }
    if (ok) {
        say("Every unit ended whole and as expected (" + FormatSeconds(seconds) + ").");
    } else {
        say("Problems:");
        for (const auto &p : problems) {
            say("  " + p);
        }
    }
    RemoveTree(work);
    return ok ? 0 : 1;
}
