// The rehearsal as one self-contained HTML page: inline CSS and SVG, no script, nothing fetched.
// Every text from the package, the units or their logs is escaped; the operator's verdict is
// shown as the installer shows it, with the only markup the precheck adds (line breaks and
// list items) and everything else as text, so a package's dictionary cannot inject markup.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "tools/rehearse/rehearse.h"

namespace rehearse {
namespace {

// The result goes into element text and into double-quoted attributes alike, so quotes have to
// come out as entities too. Verdict below also relies on the exact spelling of these entities.
std::string E(std::string_view s) {
    return HtmlEscape(s);
}

// The verdict's HTML as the installer renders it, reduced to the precheck's own markup.
std::string Verdict(std::string_view reason) {
    // Escaping comes first and only the listed tags are turned back afterwards, so markup that is
    // not in the table stays text. A "<br>" becomes "&lt;br&gt;" and then "<br>" again, while
    // "<b>" stays "&lt;b&gt;". A text that already reads "&lt;br&gt;" has its ampersands escaped
    // once more and no longer matches.
    std::string html = E(reason);
    // The left side is the tag as E() writes it, matched character for character: a "<br/>" or a
    // list item without this style attribute is not restored. The style itself is dropped from the
    // page's "<li>".
    const std::pair<const char *, const char *> kAllowed[] = {
        {"&lt;br&gt;", "<br>"},
        {"&lt;li style=&quot;list-style-position: inside;&quot;&gt;", "<li>"},
        {"&lt;/li&gt;", "</li>"},
    };
    for (const auto &[from, to] : kAllowed) {
        std::string f = from;
        for (size_t at = html.find(f); at != std::string::npos; at = html.find(f, at)) {
            html.replace(at, f.size(), to);
            // The search goes on behind the inserted tag, so each pass moves forward and the loop
            // ends.
            at += std::string(to).size();
        }
    }
    return html;
}

// A number for an SVG attribute with one decimal, so 33.333 becomes 33.3. snprintf cuts a text
// that would not fit the buffer instead of writing past it.
std::string Num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

// The class names are put together elsewhere in the code: "step-" plus Step::outcome in Timeline,
// "cell" with ok, fail or none in MatrixGrid, good and bad in HtmlReport. Renaming one here
// without its user loses the colour silently.
constexpr const char *kStyle = R"(
body { font: 14px/1.4 sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.2em; margin-top: 2em; } h3 { font-size: 1em; }
table { border-collapse: collapse; margin: .5em 0; }
td, th { border: 1px solid #ccc; padding: 2px 6px; text-align: left; vertical-align: top; }
.summary { padding: .5em; font-weight: bold; }
.good { background: #d8f0d8; } .bad { background: #f6d0d0; }
.step-ok { fill: #3a9a3a; } .step-warnings { fill: #d9a21b; } .step-blocked { fill: #5a7fbf; }
.step-failed { fill: #c83232; } .step-killed { fill: #8a3ab9; }
.legend span { display: inline-block; padding: 0 6px; margin-right: 4px; color: #fff; }
.verdict { border: 1px solid #999; padding: .5em; max-width: 48em; background: #fafafa; }
td.cell.ok { background: #d8f0d8; } td.cell.fail { background: #f6a0a0; font-weight: bold; }
td.cell.none { background: #eee; }
pre, .log { font: 12px monospace; white-space: pre-wrap; }
)";

// Draws one profile's steps as bars on a strip 600 units wide. `total` is the latest end over all
// profiles, not this one's, so the strips in the table share one scale. With a total of 60 s, a
// step from 15 s to 30 s starts at 150 and is 150 wide.
std::string Timeline(const ProfileRun &r, double total) {
    const int width = 600;
    std::string svg = "<svg class=\"timeline\" width=\"" + std::to_string(width) +
                      "\" height=\"22\" viewBox=\"0 0 " + std::to_string(width) +
                      " 22\" xmlns=\"http://www.w3.org/2000/svg\">";
    svg += "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(width) +
           "\" height=\"22\" fill=\"#f2f2f2\"/>";
    for (const auto &s : r.steps) {
        // An end below 0 marks a step that never finished and so has no length to draw; a total of
        // 0 would divide by zero below.
        if (s.end < 0 || total <= 0) {
            continue;
        }
        // The lower bound of 3 keeps very short steps visible: 0.1 s of 60 s would otherwise be a
        // bar only 1 wide.
        double x = s.begin / total * width, w = std::max(3.0, (s.end - s.begin) / total * width);
        svg += "<rect class=\"step step-" + E(s.outcome) + "\" data-step=\"" + E(s.name) +
               "\" x=\"" + Num(x) + "\" y=\"2\" width=\"" + Num(w) + "\" height=\"18\"><title>" +
               E(s.name) + ": status " + std::to_string(s.status) + ", " +
               FormatSeconds(s.end - s.begin) + ", " + E(s.outcome) + "</title></rect>";
        // The name is written only into bars wide enough to hold a short word; narrower ones still
        // name themselves through the title element, which browsers show as a tooltip.
        if (w > 40) {
            svg += "<text x=\"" + Num(x + 3) + "\" y=\"15\" font-size=\"11\" fill=\"#fff\">" +
                   E(s.name) + "</text>";
        }
    }
    return svg + "</svg>";
}

// Every field of Boot may still hold its default: an empty release drops the slash, an empty `bad`
// drops the mismatch line, and an untouched Boot reads "none".
std::string BootCell(const Boot &b) {
    std::string s = E(b.state) + (b.release.empty() ? "" : " / " + E(b.release));
    if (!b.bad.empty()) {
        s += "<br>not matching the manifest: " + E(b.bad);
    }
    return s + "<br><small>" + E(b.files) + "</small>";
}

// Turns the flat list of matrix rows into a grid in two passes: the first collects the distinct
// row and column headings and files each row under its pair of them, the second prints every
// combination. The cells point into r.matrix.rows, which must stay unchanged until the table is
// done.
std::string MatrixGrid(const ProfileRun &r, const Options &o) {
    const Matrix &m = r.matrix;
    std::string h = "<h3>Crash matrix</h3>";
    if (!m.ran) {
        return h + "<p>Not run: " + E(m.skipped) + "</p>";
    }
    // rows: crash points (with their mode), columns: retries
    std::vector<std::string> retries;
    std::vector<std::pair<std::string, std::string>> points;  // point/mode, event
    std::map<std::pair<std::string, std::string>, const MatrixRow *> cells;
    for (const auto &row : m.rows) {
        // The mode is part of the heading unless it is "at", so point p in mode m reads "p/m" and
        // in mode "at" just "p". The "pair+" prefix keeps a run with two updaters apart from a
        // plain crash at the same point.
        std::string point = row.kind == "pair"
                                ? "pair+" + row.point
                                : row.point + (row.mode == "at" ? "" : "/" + row.mode);
        // Pair rows share a single column, whatever their retry field holds.
        std::string retry = row.kind == "pair" ? "two updaters" : row.retry;
        // A vector with a linear search keeps the columns in the order the rows first name them; a
        // set would sort them.
        if (std::find(retries.begin(), retries.end(), retry) == retries.end()) {
            retries.push_back(retry);
        }
        if (std::none_of(points.begin(), points.end(),
                         [&](const auto &p) { return p.first == point; })) {
            // The event shown beside a point is that of its first row; later rows of the same
            // point do not change it.
            points.emplace_back(point, row.last);
        }
        // When two rows come to the same point and retry headings, the later one takes the cell.
        cells[{point, retry}] = &row;
    }
    h += "<table class=\"matrix\" data-profile=\"" + E(r.target.name) +
         "\"><tr><th>crash point</th><th>killed before</th>";
    for (const auto &rt : retries) {
        h += "<th>" + E(rt) + "</th>";
    }
    h += "</tr>";
    for (const auto &[point, event] : points) {
        h += "<tr><th>" + E(point) + "</th><td><small>" + E(event) + "</small></td>";
        for (const auto &rt : retries) {
            // find() and not operator[]: a combination that was never run would otherwise be added
            // as a null pointer and read below. It gets an empty grey cell instead.
            auto it = cells.find({point, rt});
            if (it == cells.end()) {
                h += "<td class=\"cell none\"></td>";
                continue;
            }
            const MatrixRow &row = *it->second;
            // These parts are escaped here, so the text goes into the cell as it is. A `left` of
            // "-" is not printed.
            std::string text =
                E(row.rc2) + " " + E(row.boot) + (row.left == "-" ? "" : " " + E(row.left));
            // The path is relative to the page and is built only when there is a report folder;
            // without one the cell holds plain text. It is still unescaped here and passes through
            // E() where it is used.
            std::string link =
                o.report.empty() ? "" : "matrix/" + r.target.name + "/" + row.key + "/";
            // The colour follows MatrixRow::ok(), which means an empty note, and the note is also
            // the tooltip, so a failed cell tells its reason. The data attributes carry the row's
            // own fields, not the headings: a pair row has its bare point there, without "pair+".
            h += "<td class=\"cell " + std::string(row.ok() ? "ok" : "fail") +
                 "\" data-profile=\"" + E(r.target.name) + "\" data-key=\"" + E(row.key) +
                 "\" data-point=\"" + E(row.point) + "\" data-mode=\"" + E(row.mode) +
                 "\" data-retry=\"" + E(row.retry) + "\" title=\"" + E(row.note) + "\">" +
                 (link.empty() ? text : "<a href=\"" + E(link) + "\">" + text + "</a>") + "</td>";
        }
        h += "</tr>";
    }
    return h + "</table>";
}

std::string UnitSection(const ProfileRun &r, const Options &o) {
    // The id is what the links in HtmlReport's profile table lead to, so both must form it from
    // the target's name in the same way.
    std::string h = "<section class=\"unit\" id=\"unit-" + E(r.target.name) + "\" data-profile=\"" +
                    E(r.target.name) + "\">";
    h += "<h2>" + E(r.target.name) + (r.target.pair ? " (high-availability pair)" : "") + ": " +
         E(r.outcome) + "</h2>";
    if (!r.problems.empty()) {
        h += "<ul class=\"problems bad\">";
        for (const auto &p : r.problems) {
            h += "<li>" + E(p) + "</li>";
        }
        h += "</ul>";
    }
    // the verdict, as the installer shows it
    const Step *pre = r.FindStep("precheck");
    h += "<h3>What the operator reads (language " + E(r.target.language) + ")</h3>";
    // The run is const, so the map is searched with find(); a missing key reads as empty text, the
    // same as an empty value.
    auto get = [&](const char *k) {
        auto it = r.verdict.find(k);
        return it == r.verdict.end() ? std::string() : it->second;
    };
    std::string cc = get("can_continue");
    // Only "yes" and "no" count as a verdict; anything else, a missing key included, is reported
    // with the precheck's status. That is -1 both when the step was not found and when it never
    // finished. A "yes" with a reason is worded as a warning, and the reason follows below.
    h += "<div class=\"verdict\"><p><b>" +
         E(cc == "no"    ? "The update cannot go on."
           : cc == "yes" ? (get("reason").empty() ? "The update may go on."
                                                  : "The update may go on after these warnings.")
                         : "No verdict (the precheck ended with " +
                               std::to_string(pre != nullptr ? pre->status : -1) + ").") +
         "</b></p>";
    // The note and the reason go through Verdict and not E, which would show their line breaks and
    // list items as literal tags.
    if (!get("leading_note").empty()) {
        h += "<p>" + Verdict(get("leading_note")) + "</p>";
    }
    if (!get("reason").empty()) {
        h += "<div class=\"reason\">" + Verdict(get("reason")) + "</div>";
    }
    h += "</div>";
    // steps
    h += "<h3>Steps</h3><table><tr><th>step</th><th>status</th><th>time</th><th>outcome</th>"
         "<th>progress</th><th>message</th></tr>";
    for (const auto &s : r.steps) {
        std::string progress;
        for (const auto &[t, rec] : s.progress) {
            progress += E(rec) + " ";
        }
        h += "<tr><td>" + E(s.name) + "</td><td>" + std::to_string(s.status) + "</td><td>" +
             FormatSeconds(s.end - s.begin) + "</td><td>" + E(s.outcome) + "</td><td><small>" +
             progress + "</small></td><td>" + E(s.message) + "</td></tr>";
    }
    h += "</table>";
    // boot partition and staging
    h += "<h3>Boot partition 2</h3><table><tr><th>before</th><th>after</th></tr><tr><td>" +
         BootCell(r.before) + "</td><td>" + BootCell(r.after) + "</td></tr></table>";
    h += "<p>Staging: " + E(r.staging) + ". ";
    for (const auto &[name, bytes] : r.staged) {
        h += E(name) + " (" + std::to_string(bytes) + " bytes) ";
    }
    h += "<br>Recovery copy: " + E(r.recovery) + ", " + std::to_string(r.recoveryFiles) + " files" +
         (r.recoveryBad.empty() ? "" : ", not matching: " + E(r.recoveryBad)) + "</p>";
    // The fail list belongs to this block, so a profile without expansion units shows neither the
    // table nor the list.
    if (!r.units.empty()) {
        h += "<h3>Expansion units</h3><table><tr><th>unit</th><th>product</th><th>address</th>"
             "<th>serial</th><th>firmware before</th><th>images received</th>"
             "<th>firmware after its reset</th></tr>";
        for (const auto &u : r.units) {
            std::string images;
            for (const auto &img : u.images) {
                // A "-" in rev, address or serial leaves that part out: an image of 1000 bytes for
                // buffer 2 with "-" in all three reads "buffer 2: 1000 bytes".
                images += "buffer " + std::to_string(img.buffer) + ": " +
                          std::to_string(img.bytes) + " bytes" +
                          (img.rev != "-" ? ", revision " + E(img.rev) : "") +
                          (img.address != "-" ? ", address " + E(img.address) : "") +
                          (img.serial != "-" ? ", serial " + E(img.serial) : "") + "<br>";
            }
            h += "<tr><td>" + E(u.label) + "</td><td>" + E(u.product) + "</td><td>" + E(u.address) +
                 "</td><td>" + E(u.serial) + "</td><td>" + E(u.revBefore) + "</td><td>" +
                 (images.empty() ? "none" : images) + "</td><td>" + E(u.revAfter) + "</td></tr>";
        }
        h += "</table>";
        if (!r.failList.empty()) {
            h += "<p>Fail list:</p><pre>";
            for (const auto &l : r.failList) {
                h += E(l) + "\n";
            }
            h += "</pre>";
        }
    }
    if (r.target.pair) {
        h += "<h3>Hooks and the passive server</h3><p>";
        for (const char *name : {"pre", "post"}) {
            // A step that did not run gets no line at all, while one that ran without a trace of a
            // hook says "none seen". HooksSeen judges by the step's calls and log lines.
            if (const Step *s = r.FindStep(name)) {
                std::string hooks;
                for (const auto &hk : HooksSeen(*s)) {
                    hooks += E(hk) + " ";
                }
                h += "-k " + std::string(name) + ": " + (hooks.empty() ? "none seen" : hooks) +
                     "<br>";
            }
        }
        h += "Messages delivered to the passive server: ";
        for (const auto &m : r.peerMessages) {
            h += E(m) + "; ";
        }
        h += "<br>Its handler's cases: " + E(r.peerHandler) + "<br>Mitigation setting: here " +
             E(r.kptiBefore) + " to " + E(r.kptiAfter) + ", on the passive server " +
             E(r.peerKpti) + (r.peerError.empty() ? "" : "<br>" + E(r.peerError)) + "</p>";
    }
    if (!r.faults.empty()) {
        h += "<h3>Faults</h3><ul>";
        for (const auto &a : r.faults) {
            h += "<li>" + E(a.spec) + ": " + E(a.state) +
                 (a.note.empty() ? "" : " (" + E(a.note) + ")") + "</li>";
        }
        h += "</ul>";
    }
    h += "<details><summary>System log lines at error priority</summary><div class=\"log\">";
    for (const auto &s : r.steps) {
        for (const auto &l : s.log) {
            // The line break shows because the style sheet gives .log white-space: pre-wrap.
            h += E(s.name) + ": " + E(l) + "\n";
        }
    }
    h += "</div></details>";
    if (!r.kept.empty()) {
        h += "<p><a href=\"" + E(r.kept) + "/\">What the unit was left with</a></p>";
    }
    // An empty option means no matrix was asked for, and the section is left out. If one was asked
    // for but did not run on this profile, MatrixGrid prints why.
    if (!o.matrix.empty()) {
        h += MatrixGrid(r, o);
    }
    return h + "</section>";
}

}  // namespace

// Puts the page together from the top: heading, overall result, one table row per profile, then a
// section for each. `ok` comes from the caller and decides only the summary; the rows take their
// colour from their own problems.
std::string HtmlReport(const Package &pkg, const Options &o, const std::vector<ProfileRun> &runs,
                       bool ok, double seconds) {
    std::string h =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>Rehearsal of " +
        E(pkg.given) + "</title><style>" + kStyle + "</style></head><body>";
    h += "<h1>Rehearsal of " + E(pkg.given) + "</h1><p>" + E(pkg.form) + ", " + E(pkg.unique) +
         " " + E(pkg.version) + " build " + E(pkg.build) + "; " + std::to_string(runs.size()) +
         " profiles in " + FormatSeconds(seconds) + "</p>";
    // The std::string in front is needed because two character pointers cannot be added.
    h += std::string("<p class=\"summary ") +
         (ok ? "good\">Every unit ended whole and as expected."
             : "bad\">Some units did not end as expected: see below.") +
         "</p>";
    // Finds the common time scale for the strips. Unfinished steps have an end of -1 and cannot
    // raise it; if no step finished, it stays 0 and Timeline draws only the background.
    double total = 0;
    for (const auto &r : runs) {
        for (const auto &s : r.steps) {
            total = std::max(total, s.end);
        }
    }
    h += "<table class=\"profiles\"><tr><th>profile</th><th>steps over " + FormatSeconds(total) +
         "</th><th>outcome</th><th>boot partition 2 before / after</th>"
         "<th>expander firmware before / after</th></tr>";
    for (const auto &r : runs) {
        std::string fw;
        for (const auto &u : r.units) {
            fw += E(u.label) + " " + E(u.revBefore) + " / " + E(u.revAfter) + "<br>";
        }
        // Good or bad depends on the list of problems, not on the outcome: a blocked profile
        // without problems is green.
        h += "<tr class=\"profile " + std::string(r.problems.empty() ? "good" : "bad") +
             "\" data-profile=\"" + E(r.target.name) + "\" data-outcome=\"" + E(r.outcome) +
             "\" data-ok=\"" + (r.problems.empty() ? "true" : "false") + "\"><th><a href=\"#unit-" +
             E(r.target.name) + "\">" + E(r.target.name) + "</a></th><td>" + Timeline(r, total) +
             "</td><td>" + E(r.outcome) + "</td><td>" + E(r.before.state) + "/" +
             E(r.before.release) + " &rarr; " + E(r.after.state) + "/" + E(r.after.release) +
             "</td><td>" + (fw.empty() ? "-" : fw) + "</td></tr>";
    }
    // The legend repeats the colours of the step classes in kStyle, because those set the fill of
    // SVG shapes and would not colour a span. A colour has to be changed in both places.
    h += "</table><p class=\"legend\"><span class=\"good\" style=\"color:#222\">steps:</span>"
         "<span style=\"background:#3a9a3a\">done</span><span style=\"background:#d9a21b\">"
         "warnings</span><span style=\"background:#5a7fbf\">blocked</span>"
         "<span style=\"background:#c83232\">failed</span><span style=\"background:#8a3ab9\">"
         "killed</span></p>";
    for (const auto &r : runs) {
        h += UnitSection(r, o);
    }
    return h + "</body></html>\n";
}

}  // namespace rehearse
