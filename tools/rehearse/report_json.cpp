// The facts of a rehearsal as one JSON document (its schema is in the README, "The rehearsal's
// JSON"). Every text from the package, the units or their logs is made valid UTF-8 first.
#include <json-c/json.h>

#include <cstdio>
#include <map>

#include "tools/rehearse/rehearse.h"

namespace rehearse {
namespace {

// The view need not end in a NUL, since the length goes along with the data. json-c copies the
// bytes, so the local string may go when this returns. The caller owns the new object until it
// hands it to an array or to Put.
json_object *Str(std::string_view s) {
    std::string u = Utf8(s);
    return json_object_new_string_len(u.data(), static_cast<int>(u.size()));
}

// json-c writes a null pointer as JSON null, so an empty text comes out as null rather than as "".
json_object *StrOrNull(std::string_view s) {
    return s.empty() ? nullptr : Str(s);
}

json_object *Strings(const std::vector<std::string> &v) {
    json_object *a = json_object_new_array();
    for (const auto &s : v) {
        json_object_array_add(a, Str(s));
    }
    return a;
}

// Cuts a space-separated list into an array of strings. Empty pieces are dropped, so "a  b" with
// two spaces gives ["a", "b"], and an empty text gives [] instead of [""].
json_object *Words(const std::string &text) {
    std::vector<std::string> w;
    for (const auto &s : Split(text, ' ')) {
        if (!s.empty()) {
            w.push_back(s);
        }
    }
    return Strings(w);
}

// Seconds, to the millisecond.
json_object *Seconds(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    // The formatted text is kept with the number and used when the document is printed: 1.23456
    // appears as 1.235, where json-c's own format would show many more digits.
    return json_object_new_double_s(v, text);
}

// Ownership of the value passes to the object, so callers must not release it afterwards. A null
// value still adds the key, shown as null, which keeps the set of keys the same from run to run.
// json-c copies the key, so a temporary string will do.
void Put(json_object *o, const char *key, json_object *v) {
    json_object_object_add(o, key, v);
}

json_object *BootJson(const Boot &b) {
    json_object *o = json_object_new_object();
    Put(o, "state", Str(b.state));
    Put(o, "release", StrOrNull(b.release));
    Put(o, "mismatches", Words(b.bad));
    json_object *files = json_object_new_object();
    for (const auto &f : Split(b.files, ' ')) {
        // The last colon divides name from state, so a name may hold colons itself: "a:b:ok" gives
        // the key "a:b" with the value "ok". A word without a colon is left out.
        size_t colon = f.rfind(':');
        if (colon != std::string::npos) {
            Put(files, f.substr(0, colon).c_str(), Str(f.substr(colon + 1)));
        }
    }
    Put(o, "files", files);
    return o;
}

json_object *StepJson(const Step &s) {
    json_object *o = json_object_new_object();
    Put(o, "name", Str(s.name));
    // A negative status means there is none to report and becomes null, which keeps it apart from
    // 0, a step that succeeded.
    Put(o, "status", s.status >= 0 ? json_object_new_int(s.status) : nullptr);
    Put(o, "begin", Seconds(s.begin));
    Put(o, "end", Seconds(s.end));
    // A step whose end lies before its begin, such as begin 12.5 and end 0, counts as 0 seconds
    // instead of a negative time.
    Put(o, "seconds", Seconds(s.end >= s.begin ? s.end - s.begin : 0));
    Put(o, "outcome", Str(s.outcome));
    Put(o, "message", StrOrNull(s.message));
    json_object *progress = json_object_new_array();
    for (const auto &[t, rec] : s.progress) {
        json_object *p = json_object_new_object();
        Put(p, "t", Seconds(t));
        Put(p, "record", Str(rec));
        json_object_array_add(progress, p);
    }
    Put(o, "progress", progress);
    Put(o, "calls", Strings(s.calls));
    Put(o, "hooks", Strings(HooksSeen(s)));
    return o;
}

// Gives null when no matrix was asked for. One that was asked for but did not run still gets an
// object, so that the reason in "skipped" reaches the reader.
json_object *MatrixJson(const ProfileRun &r, const Options &opt) {
    if (opt.matrix.empty()) {
        return nullptr;
    }
    const Matrix &m = r.matrix;
    json_object *o = json_object_new_object();
    Put(o, "form", Str(opt.matrix));
    Put(o, "ran", json_object_new_boolean(m.ran));
    Put(o, "skipped", StrOrNull(m.skipped));
    Put(o, "events", json_object_new_int(m.events));
    // Null for a matrix that did not run: false is kept for one that ran and ended with a status
    // other than 0.
    Put(o, "ok", m.ran ? json_object_new_boolean(m.status == 0) : nullptr);
    json_object *rows = json_object_new_array();
    // per crash point: its event and how its rows ended
    std::map<int, std::pair<std::string, std::pair<int, int>>> points;
    for (const auto &row : m.rows) {
        json_object *j = json_object_new_object();
        Put(j, "kind", Str(row.kind));
        Put(j, "point", Str(row.point));
        Put(j, "mode", Str(row.mode));
        Put(j, "retry", Str(row.retry));
        Put(j, "last_event", Str(row.last));
        Put(j, "status", Str(row.rc2));
        Put(j, "boot", Str(row.boot));
        // "-" stands for nothing left and becomes an empty array, not a list holding "-".
        Put(j, "left", row.left == "-" ? json_object_new_array() : Words(row.left));
        Put(j, "note", StrOrNull(row.note));
        Put(j, "ok", json_object_new_boolean(row.ok()));
        // The path is relative to the report directory, where RunAll made it: key 3 of profile p
        // gives "matrix/p/3". Without a report directory nothing is kept, hence null.
        Put(j, "kept",
            opt.report.empty() ? nullptr : Str("matrix/" + r.target.name + "/" + row.key));
        json_object_array_add(rows, j);
        // Rows of other kinds, such as "pair", are listed in "rows" but do not count in the
        // summary.
        if (row.kind == "point") {
            // A point seen for the first time starts with an empty event and both counts at 0. The
            // integer key sorts the summary by number, so point 2 comes before point 10.
            auto &p = points[std::atoi(row.point.c_str())];
            // A "-" never replaces an event already found: rows ending in "-", "write", "-" leave
            // "write". Of several real events the last row's stays.
            if (p.first.empty() || row.last != "-") {
                p.first = row.last;
            }
            // The first number counts the point's rows, the second those that broke a rule: three
            // rows with one failure give 3 and 1.
            p.second.first += 1;
            p.second.second += row.ok() ? 0 : 1;
        }
    }
    Put(o, "rows", rows);
    json_object *summary = json_object_new_array();
    for (const auto &[point, p] : points) {
        json_object *j = json_object_new_object();
        Put(j, "point", json_object_new_int(point));
        Put(j, "event", Str(p.first));
        Put(j, "rows", json_object_new_int(p.second.first));
        Put(j, "failed", json_object_new_int(p.second.second));
        json_object_array_add(summary, j);
    }
    Put(o, "summary", summary);
    return o;
}

json_object *ProfileJson(const ProfileRun &r, const Options &opt) {
    json_object *o = json_object_new_object();
    Put(o, "name", Str(r.target.name));
    Put(o, "pair", json_object_new_boolean(r.target.pair));
    Put(o, "language", Str(r.target.language));
    Put(o, "outcome", Str(r.outcome));
    // Follows from the list of problems alone, not from the outcome's text.
    Put(o, "ok", json_object_new_boolean(r.problems.empty()));
    Put(o, "problems", Strings(r.problems));
    json_object *faults = json_object_new_array();
    for (const auto &a : r.faults) {
        json_object *f = json_object_new_object();
        Put(f, "spec", Str(a.spec));
        Put(f, "state", Str(a.state));
        Put(f, "note", StrOrNull(a.note));
        json_object_array_add(faults, f);
    }
    Put(o, "faults", faults);
    json_object *verdict = json_object_new_object();
    const Step *pre = r.FindStep("precheck");
    // Without a precheck step there is no status to show, so the key holds null.
    Put(verdict, "status", pre != nullptr ? json_object_new_int(pre->status) : nullptr);
    // All three keys are written in every case. One the verdict lacks is null, while one present
    // with an empty text stays "".
    for (const char *key : {"can_continue", "reason", "leading_note"}) {
        auto it = r.verdict.find(key);
        Put(verdict, key, it == r.verdict.end() ? nullptr : Str(it->second));
    }
    Put(o, "verdict", verdict);
    json_object *steps = json_object_new_array();
    for (const auto &s : r.steps) {
        json_object_array_add(steps, StepJson(s));
    }
    Put(o, "steps", steps);
    json_object *boot = json_object_new_object();
    Put(boot, "before", BootJson(r.before));
    Put(boot, "after", BootJson(r.after));
    Put(o, "boot_partition2", boot);
    json_object *staged = json_object_new_array();
    for (const auto &[name, bytes] : r.staged) {
        json_object *s = json_object_new_object();
        Put(s, "name", Str(name));
        // Sizes are written as 64-bit integers, since an int could not hold 2 GiB or more.
        Put(s, "bytes", json_object_new_int64(bytes));
        json_object_array_add(staged, s);
    }
    Put(o, "staged", staged);
    Put(o, "staging", Str(r.staging.empty() ? "none" : r.staging));
    json_object *rec = json_object_new_object();
    Put(rec, "state", Str(r.recovery));
    Put(rec, "files", json_object_new_int(r.recoveryFiles));
    Put(rec, "mismatches", Words(r.recoveryBad));
    Put(o, "recovery_copy", rec);
    json_object *units = json_object_new_array();
    for (const auto &u : r.units) {
        json_object *j = json_object_new_object();
        Put(j, "label", Str(u.label));
        Put(j, "address", Str(u.address));
        Put(j, "product", Str(u.product));
        Put(j, "serial", Str(u.serial));
        Put(j, "revision_before", Str(u.revBefore));
        Put(j, "revision_after", Str(u.revAfter));
        json_object *images = json_object_new_array();
        for (const auto &img : u.images) {
            json_object *i = json_object_new_object();
            Put(i, "buffer", json_object_new_int(img.buffer));
            Put(i, "bytes", json_object_new_int64(img.bytes));
            // In an image's fields "-" marks a value that is not there, and it is turned into null
            // here and in the two lines below.
            Put(i, "revision", img.rev == "-" ? nullptr : Str(img.rev));
            Put(i, "address", img.address == "-" ? nullptr : Str(img.address));
            Put(i, "serial", img.serial == "-" ? nullptr : Str(img.serial));
            json_object_array_add(images, i);
        }
        Put(j, "images", images);
        json_object_array_add(units, j);
    }
    Put(o, "expansion_units", units);
    Put(o, "update_record", Strings(r.record));
    Put(o, "fail_list", Strings(r.failList));
    json_object *hooks = json_object_new_object();
    json_object *peer = json_object_new_object();
    Put(peer, "messages", Strings(r.peerMessages));
    std::vector<std::string> cases;
    // Empty pieces are skipped, so a profile with no handler text gets an empty list.
    for (const auto &c : Split(r.peerHandler, ',')) {
        if (!c.empty()) {
            cases.push_back(c);
        }
    }
    Put(peer, "handler_cases", Strings(cases));
    Put(peer, "mitigation", StrOrNull(r.peerKpti));
    Put(peer, "error", StrOrNull(r.peerError));
    // The peer object is built for every profile but belongs only in a pair's report. Otherwise
    // nothing takes it over, so it is released here, and the comma expression then yields the null
    // for the key.
    Put(hooks, "peer", r.target.pair ? peer : (json_object_put(peer), nullptr));
    Put(hooks, "mitigation_before", StrOrNull(r.kptiBefore));
    Put(hooks, "mitigation_after", StrOrNull(r.kptiAfter));
    Put(o, "hooks", hooks);
    json_object *log = json_object_new_array();
    // Flattens the steps' log lines into one list in step order, each line carrying its step's
    // name.
    for (const auto &s : r.steps) {
        for (const auto &line : s.log) {
            json_object *l = json_object_new_object();
            Put(l, "step", Str(s.name));
            Put(l, "line", Str(line));
            json_object_array_add(log, l);
        }
    }
    Put(o, "log_errors", log);
    Put(o, "left", r.left.empty() || r.left == "-" ? json_object_new_array() : Words(r.left));
    if (r.crashSeen) {
        json_object *c = json_object_new_object();
        Put(c, "events", json_object_new_int(r.crashEvents));
        Put(c, "last_event", Str(r.crashLast));
        Put(c, "reached", json_object_new_boolean(r.crashReached));
        Put(c, "programs_left", Words(r.crashProcs));
        Put(o, "crash", c);
    } else {
        // The key stays in the document even when no crash was seen.
        Put(o, "crash", nullptr);
    }
    Put(o, "seconds", Seconds(r.duration));
    Put(o, "kept", StrOrNull(r.kept));
    Put(o, "matrix", MatrixJson(r, opt));
    return o;
}

}  // namespace

// Everything built below ends up owned by the root, so a single release at the end frees the whole
// tree.
std::string JsonReport(const Package &pkg, const Options &o, const std::vector<ProfileRun> &runs,
                       const std::vector<Fault> &faults, bool ok, double seconds) {
    json_object *root = json_object_new_object();
    Put(root, "schema", json_object_new_int(1));
    Put(root, "ok", json_object_new_boolean(ok));
    Put(root, "seconds", Seconds(seconds));
    json_object *p = json_object_new_object();
    Put(p, "path", Str(pkg.given));
    Put(p, "form", Str(pkg.form));
    Put(p, "unique", Str(pkg.unique));
    Put(p, "version", Str(pkg.version));
    Put(p, "build", Str(pkg.build));
    json_object *fw = json_object_new_object();
    for (const auto &[model, rev] : pkg.firmware) {
        Put(fw, model.c_str(), StrOrNull(rev));
    }
    Put(p, "expander_firmware", fw);
    Put(root, "package", p);
    json_object *fl = json_object_new_array();
    for (const auto &f : faults) {
        json_object *j = json_object_new_object();
        Put(j, "spec", Str(f.spec));
        Put(j, "profile", StrOrNull(f.profile));
        Put(j, "kind", Str(f.kind));
        Put(j, "args", Strings(f.args));
        json_object_array_add(fl, j);
    }
    Put(root, "faults", fl);
    Put(root, "matrix", StrOrNull(o.matrix));
    json_object *profiles = json_object_new_array();
    // Profiles appear in the order of the caller's list, whichever of the parallel runs ended
    // first.
    for (const auto &r : runs) {
        json_object_array_add(profiles, ProfileJson(r, o));
    }
    Put(root, "profiles", profiles);
    // The returned characters belong to the root object, so they must be copied into the string
    // before the root is released. The second flag keeps paths readable, as "/" would otherwise be
    // written "\/".
    std::string text = json_object_to_json_string_ext(
        root, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_NOSLASHESCAPE);
    json_object_put(root);
    return text + "\n";
}

}  // namespace rehearse
