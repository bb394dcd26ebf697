// The facts that a unit's run printed (sim/rehearse/unit.sh lists its records), and the
// judgement of them: what the unit ended with, and what a release engineer must hear about.
#include <cstdlib>

#include "tools/rehearse/rehearse.h"

namespace rehearse {

// Null when no "step" record has named the step, which the callers take to mean that it did not
// run.
Step *ProfileRun::FindStep(std::string_view name) {
    for (auto &s : steps) {
        if (s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

const Step *ProfileRun::FindStep(std::string_view name) const {
    // Casting const away is harmless here: the search changes nothing and the result goes out as
    // const again.
    return const_cast<ProfileRun *>(this)->FindStep(name);
}

namespace {

// A field the record does not have reads as an empty text, so a short record gives empty values,
// and 0 where a number is taken from it.
std::string Field(const std::vector<std::string> &f, size_t i) {
    return i < f.size() ? f[i] : std::string();
}

// Adds the unit at its first mention, so "unit", "image" and "reset" records of one label may come
// in any order and the result is not null.
ExpansionUnit *FindUnit(ProfileRun *run, const std::string &label) {
    for (auto &u : run->units) {
        if (u.label == label) {
            return &u;
        }
    }
    run->units.push_back({});
    run->units.back().label = label;
    return &run->units.back();
}

// unitFaults and faults run in parallel: entry i of one describes entry i of the other. The search
// stops at the shorter of the two, and the first of equal texts wins.
AppliedFault *FindFault(ProfileRun *run, const std::string &unitFault) {
    for (size_t i = 0; i < run->unitFaults.size() && i < run->faults.size(); ++i) {
        if (run->unitFaults[i] == unitFault) {
            return &run->faults[i];
        }
    }
    return nullptr;
}

}  // namespace

// Files one tab-separated record into `run`; for example "step", "update", "end", "12.5", "0" sets
// the end of the update to 12.5 and its status to 0. Lines must be given in the order they were
// printed, because a log, call, message or progress record is attached to a step that an earlier
// record created. An unknown kind, or a step or progress record with fewer than four fields, is
// ignored.
void TakeRecord(ProfileRun *run, const std::string &line) {
    std::vector<std::string> f = Split(line, '\t');
    const std::string &kind = f[0];
    if (kind == "step" && f.size() >= 4) {
        Step *s = run->FindStep(f[1]);
        if (s == nullptr) {
            run->steps.push_back({});
            s = &run->steps.back();
            s->name = f[1];
        }
        // Any word other than "begin" counts as the end, which alone carries a status.
        if (f[2] == "begin") {
            s->begin = std::atof(f[3].c_str());
        } else {
            s->end = std::atof(f[3].c_str());
            s->status = std::atoi(Field(f, 4).c_str());
        }
    } else if (kind == "progress" && f.size() >= 4) {
        // Kept in order of arrival, as Judge looks at the last one; a record for an unknown step
        // is dropped.
        if (Step *s = run->FindStep(f[1])) {
            s->progress.emplace_back(std::atof(f[2].c_str()), f[3]);
        }
    } else if (kind == "log" || kind == "call" || kind == "message") {
        Step *s = run->FindStep(Field(f, 1));
        // Before the step exists, a log line belongs to the setup; a call or message has no place
        // there and is dropped.
        if (s == nullptr) {
            if (kind == "log") {
                run->setupLog.push_back(Field(f, 2));
            }
            return;
        }
        if (kind == "log") {
            s->log.push_back(Field(f, 2));
        } else if (kind == "call") {
            s->calls.push_back(Field(f, 2));
        } else {
            // A step has one message, so a later record replaces it, while logs and calls add up.
            s->message = Field(f, 2);
        }
    } else if (kind == "verdict") {
        run->verdict[Field(f, 1)] = Field(f, 2);
    } else if (kind == "boot") {
        // Anything but "before" is taken as the state after the run, the one Judge examines.
        Boot &b = Field(f, 1) == "before" ? run->before : run->after;
        b.state = Field(f, 2);
        b.release = Field(f, 3);
        b.bad = Field(f, 4);
        b.files = Field(f, 5);
    } else if (kind == "staged") {
        run->staged.emplace_back(Field(f, 1), std::atoll(Field(f, 2).c_str()));
    } else if (kind == "staging") {
        run->staging = Field(f, 1);
    } else if (kind == "recovery") {
        run->recovery = Field(f, 1);
        run->recoveryFiles = std::atoi(Field(f, 2).c_str());
        run->recoveryBad = Field(f, 3);
    } else if (kind == "unit") {
        ExpansionUnit *u = FindUnit(run, Field(f, 1));
        u->address = Field(f, 2);
        // Judge compares this text with the address in the unit's configuration image, which is
        // kept as printed, so "0x500a" has to become "500a" here.
        if (u->address.rfind("0x", 0) == 0) {
            u->address.erase(0, 2);
        }
        u->product = Field(f, 3);
        u->serial = Field(f, 4);
        u->revBefore = Field(f, 5);
    } else if (kind == "image") {
        Image img;
        img.buffer = std::atoi(Field(f, 2).c_str());
        img.bytes = std::atoll(Field(f, 3).c_str());
        img.rev = Field(f, 4);
        img.address = Field(f, 5);
        img.serial = Field(f, 6);
        // A unit may get several images. They are collected, and Judge tells them apart by their
        // buffer number.
        FindUnit(run, Field(f, 1))->images.push_back(img);
    } else if (kind == "reset") {
        FindUnit(run, Field(f, 1))->revAfter = Field(f, 2);
    } else if (kind == "record") {
        run->record.push_back(Field(f, 1));
    } else if (kind == "faillist") {
        run->failList.push_back(Field(f, 1));
    } else if (kind == "peer") {
        std::string what = Field(f, 1);
        if (what == "message") {
            run->peerMessages.push_back(Field(f, 2));
        } else if (what == "handler") {
            run->peerHandler = Field(f, 2);
        } else if (what == "kpti") {
            run->peerKpti = Field(f, 2);
        } else {
            run->peerError = Field(f, 2);
        }
    } else if (kind == "kpti") {
        (run->FindStep("precheck") == nullptr ? run->kptiBefore : run->kptiAfter) = Field(f, 2);
    } else if (kind == "left") {
        run->left = Field(f, 1);
    } else if (kind == "crash") {
        run->crashSeen = true;
        run->crashEvents = std::atoi(Field(f, 1).c_str());
        run->crashLast = Field(f, 2);
        run->crashReached = Field(f, 3) == "yes";
        run->crashProcs = Field(f, 4);
    } else if (kind == "fault") {
        // The record sets the state, of which Judge knows "armed" and "error". A fault without any
        // record keeps an empty state, which Judge turns into "not reached".
        if (AppliedFault *a = FindFault(run, Field(f, 1))) {
            a->state = Field(f, 2);
            a->note = Field(f, 3);
        }
    } else if (kind == "note") {
        run->notes.push_back(Field(f, 1));
    } else if (kind == "end") {
        // Judge takes a missing "end" record as a run that was cut short.
        run->ended = true;
        run->duration = std::atof(Field(f, 1).c_str());
    }
}

namespace {

// The precheck's verdict as the installer takes it.
std::string PrecheckOutcome(const ProfileRun &run, const Step &s) {
    // Status 0 is enough by itself. Status 62 needs the verdict's can_continue to tell a warning
    // from a block: 62 with "yes" gives "warnings", 62 with "no" gives "blocked", and 62 without a
    // verdict, like any other status, gives "failed".
    auto cc = run.verdict.find("can_continue");
    std::string can = cc == run.verdict.end() ? "" : cc->second;
    if (s.status == 0) {
        return "ok";
    }
    if (s.status == 62 && can == "yes") {
        return "warnings";
    }
    if (s.status == 62 && can == "no") {
        return "blocked";
    }
    return "failed";
}

// The last progress record of a step, "" when it wrote none.
std::string LastRecord(const Step &s) {
    return s.progress.empty() ? "" : s.progress.back().second;
}

}  // namespace

// Turns the collected records into step outcomes, problems and the outcome of the run. Call it
// once, after the last record: it appends to the problems, so a second call would list them twice.
// An outcome set on the way is provisional, because any problem makes it "failed" at the end.
void Judge(const Package &pkg, ProfileRun *run) {
    auto problem = [&](const std::string &p) { run->problems.push_back(p); };
    bool faulted = false;
    for (const auto &a : run->faults) {
        // Only an armed fault excuses failing steps further down; one that could not be applied is
        // itself a problem.
        faulted = faulted || a.state == "armed";
        if (a.state == "error") {
            problem("the fault " + a.spec + " could not be applied: " + a.note);
        }
    }
    // Without the end of the sequence the records are incomplete, and the checks below would
    // report things that merely had not happened yet.
    if (!run->ended) {
        std::string err = Trim(run->runnerErr);
        problem("the sandbox run ended before the sequence did (status " +
                std::to_string(run->runnerStatus) + (err.empty() ? "" : ": " + err) + ")");
        run->outcome = "failed";
        return;
    }
    for (const auto &n : run->notes) {
        problem(n);
    }
    const Step *pre = run->FindStep("precheck");
    if (pre == nullptr) {
        run->outcome = "failed";
        return;
    }
    for (auto &s : run->steps) {
        if (s.name == "precheck") {
            s.outcome = PrecheckOutcome(*run, s);
        } else if (s.status == 137) {
            // 137 is the status a shell gives for a program ended by signal 9 (128 + 9).
            s.outcome = "killed";
        } else {
            s.outcome = s.status == 0 ? "ok" : "failed";
        }
    }
    // a step whose fault was armed for it but that never ran
    const Step *update = run->FindStep("update");
    for (auto &a : run->faults) {
        // All records are in by now, so an empty state means that nothing reported this fault.
        if (a.state.empty()) {
            a.state = "not reached";
            a.note = update == nullptr ? "the update did not run on this unit" : "";
        }
    }
    // Read only now because the loop above fills the outcomes. No step is added from here on, so
    // this reference and the step pointers stay valid.
    const std::string &preOutcome = run->FindStep("precheck")->outcome;
    if (preOutcome == "failed") {
        problem("the precheck failed (status " + std::to_string(pre->status) +
                (run->verdict.count("can_continue") ? "" : ", no verdict for the installer") + ")");
    }
    // A block is a legitimate result and not a problem, so it stands unless something else goes
    // wrong.
    if (preOutcome == "blocked") {
        run->outcome = "blocked";
    }
    // The precheck is not in the list, as its status has been judged with its verdict above. Steps
    // that did not run or ended with 0 have nothing to explain.
    for (const char *name : {"pre", "update", "retry", "post"}) {
        const Step *s = run->FindStep(name);
        if (s == nullptr || s->status == 0) {
            continue;
        }
        if (std::string(name) == "post") {
            // Reported even when a fault is armed, unlike a failure of the other three steps.
            problem("the post-update hooks ended with " + std::to_string(s->status));
        } else if (std::string(name) == "update" && s->status == 137 && run->crashReached) {
            // the crash point of a fault: the retry tells the rest
        } else if (!faulted) {
            // `name` is a plain pointer; the std::string on the other side makes these comparisons
            // look at the text and not at addresses.
            problem(std::string(name == std::string("pre")      ? "the pre-update hooks"
                                : name == std::string("update") ? "the update"
                                                                : "the update run again") +
                    " failed with status " + std::to_string(s->status) +
                    (s->message.empty() ? "" : " (\"" + s->message + "\")"));
        }
        // the installer reads the negative status from the progress record
        if ((std::string(name) == "update" || std::string(name) == "retry") && s->status != 137) {
            std::string last = LastRecord(*s);
            // The colons on both sides make the match exact: status 5 looks for ":-5:", which
            // ":-50:" and ":-15:" do not contain. A step that wrote no progress has an empty last
            // record and is reported too.
            std::string want = ":-" + std::to_string(s->status) + ":";
            if (last.find(want) == std::string::npos) {
                problem(std::string("the ") + name + " ended with " + std::to_string(s->status) +
                        " but its last progress record is \"" + last + "\"");
            }
        }
    }
    // Where the update was run again, the second run decides the result. Null only when neither
    // ran, so it can be used freely wherever `update` is not null.
    const Step *finalUpdate = run->FindStep("retry") != nullptr ? run->FindStep("retry") : update;
    if (run->crashSeen && !run->crashReached) {
        for (auto &a : run->faults) {
            if (a.spec.find("crash") != std::string::npos && a.state == "armed") {
                // Takes the armed state back, so the check of unit faults below passes over this
                // fault. `faulted` was settled earlier and keeps its value.
                a.state = "not reached";
                a.note = "the update ended after " + std::to_string(run->crashEvents) +
                         " events, before its crash point";
            }
        }
    }
    // a unit that has gone, or one due for new firmware that fails every enclosure-services
    // command, cannot pass as updated
    for (size_t i = 0; i < run->unitFaults.size() && i < run->faults.size(); ++i) {
        // The text is split at "|" into the kind, the unit's label and, for some, how long it
        // lasts: "ses|2|lasting" gives "ses", "2" and "lasting".
        std::vector<std::string> uf = Split(run->unitFaults[i], '|');
        if (run->faults[i].state != "armed" || finalUpdate == nullptr || finalUpdate->status != 0 ||
            uf.size() < 2) {
            continue;
        }
        // New firmware is due when the package names a revision for the unit's product and it
        // differs from the one before: "01" against the package's "02" is due, "02" against "02"
        // is not. An unknown product or an empty revision is not due.
        bool due = false;
        for (const auto &u : run->units) {
            auto fw = pkg.firmware.find(u.product);
            due = due || (u.label == uf[1] && fw != pkg.firmware.end() && !fw->second.empty() &&
                          fw->second != u.revBefore);
        }
        // A unit that has gone rules out success whether or not firmware was due; a lasting "ses"
        // fault does so only when it was.
        if (uf[0] == "gone" || (uf[0] == "ses" && uf.size() > 2 && uf[2] == "lasting" && due)) {
            problem("the update succeeded although " + run->faults[i].spec +
                    " left an expansion unit that cannot be updated");
        }
    }
    if (!run->crashProcs.empty()) {
        problem("programs of the killed updater outlived it (" + run->crashProcs + ")");
    }
    // Most of these checks hold for a failed update as well, which must still leave a consistent
    // unit. Those that ask for the new release or for finished firmware also require a final
    // status of 0.
    if (update != nullptr) {
        // the unit must be whole, its boot files those of what is staged
        const Boot &b = run->after;
        if (b.state == "none") {
            problem("boot partition 2 cannot be looked at after the update");
        } else if (b.state != "ok") {
            problem("boot partition 2 is not whole" +
                    (b.bad.empty() ? std::string() : ": " + b.bad + " do not match its manifest"));
        }
        // Boot files and staging must agree: "new" goes with "whole" and "old" with "none". A
        // failed update may leave either pair, but not a mixture.
        if (b.release == "mixed") {
            problem("boot partition 2 holds a mix of old and new boot files (" + b.files + ")");
        } else if (b.release == "new" && run->staging != "whole") {
            problem("boot partition 2 holds the new release but the staging is " + run->staging);
        } else if (b.release == "old" && run->staging != "none") {
            problem("files are staged beside the old boot files");
        }
        // State "none" was reported above, and the release cannot be judged then, so it gets no
        // second message.
        if (finalUpdate->status == 0 && b.state != "none" && b.release != "new") {
            problem("the update succeeded but boot partition 2 holds the " + b.release +
                    " boot files");
        }
        // Both "-" and an empty text, as when there was no such record, mean nothing to report.
        if (run->left != "-" && !run->left.empty()) {
            problem("left behind: " + run->left);
        }
        if (finalUpdate->status == 0 && run->recovery == "yes" && !run->recoveryBad.empty()) {
            problem("the recovery copy does not match its manifest: " + run->recoveryBad);
        }
        // expansion units: both images, made for this very expander
        for (const auto &u : run->units) {
            // Buffer 0 holds the firmware and buffer 1 the configuration. A configuration made for
            // another expander is a problem even if the update failed, so it is checked without
            // looking at the status.
            bool fw = false, cfg = false;
            for (const auto &img : u.images) {
                fw = fw || img.buffer == 0;
                if (img.buffer == 1) {
                    cfg = true;
                    if (img.address != u.address || img.serial != u.serial) {
                        problem("expansion unit " + u.label + " got a configuration image for " +
                                img.address + "/" + img.serial + ", not its own " + u.address +
                                "/" + u.serial);
                    }
                }
            }
            // Both images or neither are fine: a unit that needed nothing gets none.
            if (finalUpdate->status == 0 && fw != cfg) {
                problem("expansion unit " + u.label + " got only one of its two images");
            }
            // The revision is compared only when firmware was sent. Without a "reset" record
            // revAfter has not been filled from one, so success also depends on that record
            // arriving.
            auto want = pkg.firmware.find(u.product);
            if (finalUpdate->status == 0 && fw && want != pkg.firmware.end() &&
                !want->second.empty() && u.revAfter != want->second) {
                problem("expansion unit " + u.label + " runs " + u.revAfter +
                        " after its reset, not the package's " + want->second);
            }
        }
    }
    // Still empty here unless the precheck blocked the run. Without an update, a failed precheck
    // gives "failed" and anything else "refused".
    if (run->outcome.empty()) {
        if (update == nullptr) {
            run->outcome = preOutcome == "failed" ? "failed" : "refused";
        } else {
            run->outcome = finalUpdate->status == 0 ? "updated" : "refused";
        }
    }
    // Comes last so that a problem overrides even "updated". An update that fails with 5 under an
    // armed fault, with ":-5:" in its last progress record and no other problem, stays "refused";
    // without the fault the same failure is a problem and ends as "failed".
    if (!run->problems.empty()) {
        run->outcome = "failed";
    }
}

}  // namespace rehearse
