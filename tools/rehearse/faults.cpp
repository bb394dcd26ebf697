// The faults of a rehearsal by name: "[PROFILE:]KIND[:ARG]...". Each becomes a fault that the
// unit's script (sim/rehearse/unit.sh) arms below the product, through the sandbox's fault
// files and stand-ins, at the moment it belongs to.
#include <algorithm>
#include <iterator>

#include "tools/rehearse/rehearse.h"

namespace rehearse {
namespace {

// The tools a "tool-fail" may name: the text their start is recognised by.
constexpr struct {
    // What the spec writes after "tool-fail:"; FaultForUnit swaps it for the path beside it, so
    // "tool-fail:xz" becomes "tool|/usr/bin/xz".
    const char *name;
    const char *command;
} kTools[] = {
    {"xz", "/usr/bin/xz"},       {"cp", "/bin/cp"},
    {"rsync", "/usr/bin/rsync"}, {"tar", "/bin/tar"},
    {"sed", "/bin/sed"},         {"grep", "/bin/grep"},
    {"mount", "/bin/mount"},     {"rm", "/bin/rm"},
    {"mv", "/bin/mv"},           {"sg_vpd", "/usr/vexo/sbin/sg_vpd"},
};

// What a unit must have for a fault to make sense on it; FaultForUnit holds it against the unit's
// Target.
enum class Needs { kExpander, kVolume, kPair, kNothing };

// One row per kind. A new row shows up in the help by itself, but ParseFault needs a branch that
// checks its arguments and FaultForUnit one that writes its line, since whatever reaches the end
// of FaultForUnit is written as a crash.
constexpr struct {
    const char *kind;
    // Printed by FaultHelp and, when the arguments are wrong, as ParseFault's error text.
    const char *usage;
    const char *help;
    // With kExpander or kVolume, FaultForUnit reads args[0] without asking, so ParseFault must let
    // such a kind through only with a first argument.
    Needs needs;
} kFaults[] = {
    {"ses-error", "ses-error:UNIT[:once|:lasting]",
     "the enclosure-services commands of the expansion unit UNIT (its sas.conf label) fail, "
     "the next one or every one (default once)",
     Needs::kExpander},
    {"smp-error", "smp-error:UNIT[:once|:lasting]",
     "the SMP functions of UNIT's expander fail (function failed), once or lasting",
     Needs::kExpander},
    {"unit-gone", "unit-gone:UNIT", "the expansion unit UNIT vanishes before the update",
     Needs::kExpander},
    {"volume-full", "volume-full[:VOLUME]",
     "the volume (default /volume1) has no free space left once the package is unpacked",
     Needs::kVolume},
    {"volume-readonly", "volume-readonly[:VOLUME]",
     "the volume (default /volume1) is read-only once the package is unpacked", Needs::kVolume},
    {"tool-fail", "tool-fail:TOOL",
     "TOOL cannot be started by the updater from the pre-update hooks on; TOOL is one of xz, cp, "
     "rsync (the copy to the peer), tar, sed, grep, mount, rm, mv, sg_vpd",
     Needs::kNothing},
    {"peer-rsync-error", "peer-rsync-error",
     "the passive server's rsync daemon refuses the files sent to it (a pair)", Needs::kPair},
    {"peer-hung", "peer-hung",
     "the passive server stops answering (a pair; the hooks run with a time warp of 20, so "
     "that the bounds of their waits pass in seconds)",
     Needs::kPair},
    {"crash", "crash:POINT[:alone]",
     "the updater is killed at the POINT-th event of the update (a start of a program or a "
     "write of the progress file), or at the first whose call holds the text POINT; \"alone\" "
     "kills the updater alone and lets that program run; the installer then runs the update "
     "again",
     Needs::kNothing},
};

// Points into kFaults, or to its end for an unknown kind; the end must not be dereferenced.
const auto *FindKind(const std::string &kind) {
    return std::find_if(std::begin(kFaults), std::end(kFaults),
                        [&](const auto &f) { return kind == f.kind; });
}

}  // namespace

std::string FaultHelp() {
    std::string text;
    for (const auto &f : kFaults) {
        text += "  " + std::string(f.usage) + "\n";
        std::string line = "      ";
        for (const std::string &word : Split(f.help, ' ')) {
            // The 1 is the space before the word: a line of 80 still takes a word of 9 characters
            // (90), while one of 10 starts a new line.
            if (line.size() + word.size() + 1 > 90) {
                text += line + "\n";
                line = "      ";
            }
            // The indent alone is 6 long, so a longer line already holds a word and needs a space.
            line += (line.size() > 6 ? " " : "") + word;
        }
        // The loop writes a line only when the next word does not fit, so the last one is still
        // pending here.
        text += line + "\n";
    }
    return text;
}

// Splits the spec at the colons and fills in what was left out, so that FaultForUnit can index the
// arguments unchecked. `*out` is written only on success, `*err` only on failure.
bool ParseFault(const std::string &spec, const std::vector<std::string> &profiles, Fault *out,
                std::string *err) {
    std::vector<std::string> words = Split(spec, ':');
    Fault f;
    f.spec = spec;
    // The kind is tried first, so a first word that is both a kind and a profile counts as the
    // kind. In "NAME:crash:3" the first word is no kind, is looked up in `profiles` and taken off.
    if (FindKind(words[0]) == std::end(kFaults)) {
        if (words.size() > 1 &&
            std::find(profiles.begin(), profiles.end(), words[0]) != profiles.end()) {
            f.profile = words[0];
            words.erase(words.begin());
        } else if (words.size() > 1) {
            *err = "--faults " + spec + ": " + words[0] + " is neither a fault nor a profile";
            return false;
        }
    }
    // Looked up afresh, because taking off a profile moved the next word to the front.
    const auto *kind = FindKind(words[0]);
    if (kind == std::end(kFaults)) {
        *err = "--faults " + spec + ": no fault " + words[0] + " (see --help)";
        return false;
    }
    f.kind = kind->kind;
    f.args.assign(words.begin() + 1, words.end());
    // Returns false so that a branch can report the usage and leave in one statement.
    auto bad = [&] {
        *err = "--faults " + spec + ": " + kind->usage;
        return false;
    };
    if (f.kind == "ses-error" || f.kind == "smp-error") {
        if (f.args.empty() || f.args.size() > 2 ||
            (f.args.size() == 2 && f.args[1] != "once" && f.args[1] != "lasting")) {
            return bad();
        }
        // The default is stored, since FaultForUnit writes args[1] for both kinds.
        if (f.args.size() == 1) {
            f.args.push_back("once");
        }
    } else if (f.kind == "unit-gone") {
        if (f.args.size() != 1 || f.args[0].empty()) {
            return bad();
        }
    } else if (f.kind == "volume-full" || f.kind == "volume-readonly") {
        // Only the start of the path is checked here: "/volume9" passes, "volume9" does not.
        // Whether the unit has that volume is for FaultForUnit to find out.
        if (f.args.size() > 1 || (f.args.size() == 1 && f.args[0].rfind("/volume", 0) != 0)) {
            return bad();
        }
        if (f.args.empty()) {
            f.args.push_back("/volume1");
        }
    } else if (f.kind == "tool-fail") {
        if (f.args.size() != 1 ||
            std::none_of(std::begin(kTools), std::end(kTools),
                         [&](const auto &t) { return f.args[0] == t.name; })) {
            return bad();
        }
    } else if (f.kind == "peer-rsync-error" || f.kind == "peer-hung") {
        if (!f.args.empty()) {
            return bad();
        }
    } else if (f.kind == "crash") {
        // The last word counts as the mode only when another stands before it, so "crash:alone"
        // looks for the text "alone".
        bool alone = f.args.size() > 1 && f.args.back() == "alone";
        if (alone) {
            f.args.pop_back();
        }
        std::string point;
        // POINT may be a text with colons of its own, which Split cut apart: "crash:a:b:alone"
        // gives the point "a:b" and the mode "alone".
        for (const auto &a : f.args) {
            point += (point.empty() ? "" : ":") + a;
        }
        // A "|" would break the line FaultForUnit builds, whose fields it separates; events count
        // from 1, so "0" names none.
        if (point.empty() || point == "0" || point.find('|') != std::string::npos) {
            return bad();
        }
        f.args = {point, alone ? "alone" : "at"};
    }
    *out = f;
    return true;
}

// Turns a parsed fault into the line for one unit, fields separated by "|". An empty result means
// that the fault does not apply and `*why` says why. `f` must come from ParseFault: neither its
// kind nor its number of arguments is checked again.
std::string FaultForUnit(const Fault &f, const Target &t, std::string *why) {
    const auto *kind = FindKind(f.kind);
    switch (kind->needs) {
        case Needs::kExpander:
            if (std::find(t.expanders.begin(), t.expanders.end(), f.args[0]) == t.expanders.end()) {
                *why = t.expanders.empty() ? "it has no expansion units"
                                           : "it has no expansion unit " + f.args[0];
                return "";
            }
            break;
        case Needs::kVolume:
            if (std::find(t.volumes.begin(), t.volumes.end(), f.args[0]) == t.volumes.end()) {
                *why = "it has no volume " + f.args[0];
                return "";
            }
            break;
        case Needs::kPair:
            if (!t.pair) {
                *why = "it is no high-availability pair";
                return "";
            }
            break;
        case Needs::kNothing:
            break;
    }
    if (f.kind == "ses-error") {
        return "ses|" + f.args[0] + "|" + f.args[1];
    }
    if (f.kind == "smp-error") {
        return "smp|" + f.args[0] + "|" + f.args[1];
    }
    if (f.kind == "unit-gone") {
        return "gone|" + f.args[0];
    }
    if (f.kind == "volume-full") {
        return "full|" + f.args[0];
    }
    if (f.kind == "volume-readonly") {
        return "readonly|" + f.args[0];
    }
    if (f.kind == "tool-fail") {
        // ParseFault let only names from kTools through, so for a parsed fault this loop returns.
        for (const auto &tool : kTools) {
            if (f.args[0] == tool.name) {
                return std::string("tool|") + tool.command;
            }
        }
    }
    if (f.kind == "peer-rsync-error") {
        return "peer-rsync";
    }
    if (f.kind == "peer-hung") {
        return "peer-hung";
    }
    // The mode goes before the point, the reverse of their order in args: "crash:3" gives
    // "crash|at|3".
    return "crash|" + f.args[1] + "|" + f.args[0];
}

}  // namespace rehearse
