// The sandboxes of a rehearsal, run in parallel over the machine's cores: one run per slot (a
// pair's too: its passive server mostly waits for what the active one asks), every profile's
// installer sequence and, for --matrix, beside it each profile's crash matrix: its plan first,
// then its rows as soon as the plan names them (those that need the count of an update's events
// wait for it in their appliances), spread over the slots like the profiles. A run gets cores of
// its own where the others still fit the rest (cores.h), a pair's members one each. The progress
// goes to the terminal as the records come: one line per profile and step, and a bar per running
// update drawn from its progress records; plain lines when the output is no terminal.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "core/file_io.h"
#include "core/owner.h"
#include "core/proc.h"
#include "tools/rehearse/cores.h"
#include "tools/rehearse/rehearse.h"

namespace rehearse {
namespace {

struct Job {
    std::vector<std::string> argv;
    int appliances = 1;    // a pair's runs have two
    std::vector<int> own;  // the cores it has to itself
    // argv[0] is the sandbox's runner, which gives a pair's members their cores (--cores)
    bool runner = false;
    bool memberShares = false;  // a member of it runs on the cores the others share
    // a pair with cores of its own lays its appliances before the next runs start (see Run)
    bool laysFirst = false;
    bool begun = false;  // its command has written its first record: its appliances are laid
    std::function<void(const std::string &)> onLine;
    std::function<void(int status, const std::string &err)> onExit;
    pid_t pid = -1;
    vxlib::Fd outFd, errFd;
    std::string outBuf, err;
};

// What the terminal shows.
class Display {
  public:
    explicit Display(int fd) : fd_(fd), tty_(isatty(fd) == 1) {}

    void Line(const std::string &text) {
        ClearBars();
        Write(text + "\n");
        DrawBars();
    }
    // A progress record of `profile`'s update.
    void Progress(const std::string &profile, const std::string &step, const std::string &rec) {
        if (!tty_) {
            Write(Pad(profile, 16) + " " + Pad(step, 9) + " progress " + rec + "\n");
            return;
        }
        bars_[profile] = rec;
        ClearBars();
        DrawBars();
    }
    void EndBar(const std::string &profile) {
        if (bars_.erase(profile) > 0 && tty_) {
            ClearBars();
            DrawBars();
        }
    }

  private:
    void Write(const std::string &s) { vxlib::WriteAll(fd_, s.data(), s.size()); }
    void ClearBars() {
        if (tty_ && shown_) {
            Write("\r\033[K");
            shown_ = false;
        }
    }
    void DrawBars() {
        if (!tty_ || bars_.empty()) {
            return;
        }
        std::string line;
        for (const auto &[profile, rec] : bars_) {
            std::vector<std::string> f = Split(rec, ':');
            int value = f.size() > 1 ? std::atoi(f[1].c_str()) : 0;
            // 'R' and 'S' are the success record, a negative value the failed status
            bool done = f[0] == "R" || f[0] == "S";
            int fill = done ? 10 : value < 0 ? 0 : (value > 100 ? 100 : value) / 10;
            std::string what = done        ? "done"
                               : value < 0 ? f[0] + " failed " + std::to_string(-value)
                                           : f[0] + " " + std::to_string(value) + "%";
            line += profile + " [" + std::string(static_cast<size_t>(fill), '#') +
                    std::string(static_cast<size_t>(10 - fill), '.') + "] " + what + "  ";
        }
        Write(line);
        shown_ = true;
    }

    int fd_;
    bool tty_;
    bool shown_ = false;
    std::map<std::string, std::string> bars_;
};

// The line shown when a step ends.
std::string StepLine(const ProfileRun &run, const Step &s) {
    std::string what;
    if (s.name == "precheck") {
        auto cc = run.verdict.find("can_continue");
        if (s.status == 0) {
            what = "nothing to tell the operator";
        } else if (s.status == 62 && cc != run.verdict.end()) {
            what = cc->second == "no" ? "blocked: the update may not go on"
                                      : "warnings the operator accepts";
        } else {
            what = "the precheck failed";
        }
    } else if (s.status == 137) {
        what = "killed";
    } else {
        what = s.status == 0 ? "done" : "failed";
        if (!s.message.empty()) {
            what += ": " + s.message;
        }
    }
    char head[96];
    std::snprintf(head, sizeof head, "%-16s %-9s %7.2fs  status %-3d ", run.target.name.c_str(),
                  s.name.c_str(), s.end - s.begin, s.status);
    return head + Utf8(what);
}

class Scheduler {
  public:
    explicit Scheduler(int slots) : slots_(slots), allowed_(AllowedCores()) {}

    void Add(std::unique_ptr<Job> job) { queue_.push_back(std::move(job)); }

    void Run() {
        while (!queue_.empty() || !running_.empty()) {
            while (!queue_.empty() && static_cast<int>(running_.size()) < slots_ && !Laying()) {
                std::unique_ptr<Job> j = std::move(queue_.front());
                queue_.pop_front();
                Placement where =
                    PlaceRun(allowed_, taken_, j->appliances, Sharing(), MemberShares());
                j->own = where.own;
                j->memberShares = where.shares;
                taken_.insert(taken_.end(), j->own.begin(), j->own.end());
                if (j->runner && !where.members.empty()) {
                    // the runner gives each member its cores: "0:1,2,3"
                    std::string lists;
                    for (const auto &m : where.members) {
                        lists += lists.empty() ? "" : ":";
                        for (size_t k = 0; k < m.size(); ++k) {
                            lists += (k == 0 ? "" : ",") + std::to_string(m[k]);
                        }
                    }
                    j->argv.insert(j->argv.begin() + 1, {"--cores", lists});
                }
                // Laying out an appliance (its mounts, disk images and file systems, the many
                // programs that start its command) is a run's busiest moment, and the runs laid
                // out at the same time slow each other. A pair, the longest run, is laid out
                // before the next runs start where it has cores of its own: they still end well
                // before it does.
                j->laysFirst = j->appliances > 1 && !j->own.empty() && !queue_.empty();
                if (Start(j.get(), where.cores, where.yields)) {
                    running_.push_back(std::move(j));
                } else {
                    Release(j.get());
                    if (j->onExit) {
                        j->onExit(127, "cannot start " + j->argv[0]);
                    }
                }
            }
            Poll();
        }
    }

  private:
    // Whether a pair that lays out its appliances first has not yet begun its command.
    bool Laying() const {
        return std::any_of(running_.begin(), running_.end(),
                           [](const auto &j) { return j->laysFirst && !j->begun; });
    }
    // The appliances of the runs that share cores: those waiting and those running on no cores
    // of their own.
    int Sharing() const {
        int n = 0;
        for (const auto &j : queue_) {
            n += j->appliances;
        }
        for (const auto &j : running_) {
            n += j->own.empty() ? j->appliances : 0;
        }
        return n;
    }
    bool MemberShares() const {
        return std::any_of(running_.begin(), running_.end(),
                           [](const auto &j) { return j->memberShares; });
    }
    void Release(Job *j) {
        for (int c : j->own) {
            auto at = std::find(taken_.begin(), taken_.end(), c);
            if (at != taken_.end()) {
                taken_.erase(at);
            }
        }
        j->own.clear();
    }

    static bool Start(Job *j, const std::vector<int> &cores, bool yield) {
        vxlib::Pipe out, err;
        if (!out.Open() || !err.Open()) {
            return false;
        }
        // the sandbox stops (and takes its appliance down) when the rehearsal dies
        j->pid = Spawn(j->argv, "", out.writeEnd.Get(), err.writeEnd.Get(), SIGTERM, cores, yield);
        if (j->pid < 0) {
            return false;
        }
        j->outFd = std::move(out.readEnd);
        j->errFd = std::move(err.readEnd);
        return true;
    }

    // Every running job's output and error as they come, in one poll: a read of one to its end
    // would hold up the others' progress, and a child that fills its other pipe would wait.
    void Poll() {
        std::vector<pollfd> fds;
        std::vector<std::pair<Job *, bool>> who;  // the job, and whether it is standard output
        for (auto &j : running_) {
            if (j->outFd) {
                fds.push_back({j->outFd.Get(), POLLIN, 0});
                who.emplace_back(j.get(), true);
            }
            if (j->errFd) {
                fds.push_back({j->errFd.Get(), POLLIN, 0});
                who.emplace_back(j.get(), false);
            }
        }
        if (!fds.empty() && poll(fds.data(), fds.size(), 200) < 0) {
            return;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            Job *j = who[i].first;
            char buf[16384];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                (who[i].second ? j->outFd : j->errFd).Reset();
                continue;
            }
            if (!who[i].second) {
                j->err.append(buf, static_cast<size_t>(n));
                continue;
            }
            j->outBuf.append(buf, static_cast<size_t>(n));
            j->begun = true;
            size_t eol;
            while ((eol = j->outBuf.find('\n')) != std::string::npos) {
                std::string line = j->outBuf.substr(0, eol);
                j->outBuf.erase(0, eol + 1);
                if (j->onLine) {
                    j->onLine(line);
                }
            }
        }
        for (size_t i = 0; i < running_.size();) {
            Job *j = running_[i].get();
            if (j->outFd || j->errFd) {
                ++i;
                continue;
            }
            int st = 0;
            while (waitpid(j->pid, &st, 0) < 0 && errno == EINTR) {
            }
            int status = VXLIBProcExitCode(st, VXLIB_EXIT_AS_SHELL);
            std::unique_ptr<Job> done = std::move(running_[i]);
            running_.erase(running_.begin() + static_cast<long>(i));
            Release(done.get());
            if (!done->outBuf.empty() && done->onLine) {
                done->onLine(done->outBuf);
            }
            if (done->onExit) {
                done->onExit(status, done->err);
            }
        }
    }

    int slots_;
    std::vector<int> allowed_;
    std::vector<int> taken_;  // the cores running jobs have to themselves
    std::deque<std::unique_ptr<Job>> queue_;
    std::vector<std::unique_ptr<Job>> running_;
};

// The state of one profile's crash matrix while its rows run.
struct MatrixRun {
    std::vector<std::string> plan;  // the rows, in table order
    std::vector<std::string> results;
    std::vector<bool> queued;
    int events = -1;        // the count of an update's events, once the plan has made it
    std::string countFile;  // where the rows that wait for that count find it
    bool countTold = false;
    int pending = 0;  // rows queued and not yet ended
    // the plan runs beside the unit's sequence; its rows as soon as they can
    bool planDone = false, unitDone = false, updateRan = false, finished = false;
    int planStatus = -1;
    std::string planErr;
};

// Whether a row of the plan needs the count of an update's events: its crash point is a share
// of them ("%P") in a first update (a "second" row takes them from its own completed update).
bool RowNeedsCount(const std::string &spec) {
    std::vector<std::string> f = Split(spec, '|');
    return f[0] == "row" && f.size() >= 4 && !f[1].empty() && f[1][0] == '%' && f[3] != "second";
}

// Gives the rows that wait for the count of the events `text` (the count, or "-" when there is
// none): written whole, by a rename, as they expect.
void TellCount(MatrixRun *mr, const std::string &text) {
    if (mr->countTold || mr->countFile.empty()) {
        return;
    }
    mr->countTold = true;
    vxlib::FileReplace f;
    if (!f.Create(mr->countFile.c_str(), 0644) || !f.Write(text + "\n") || !f.Commit()) {
        std::fprintf(stderr, "vexo-rehearse: cannot write %s: %s\n", mr->countFile.c_str(),
                     std::strerror(errno));
    }
}

// The order rows are queued in: the longest first (a completed update before their own, then
// two updaters at once), so that the short ones fill the slots at the end.
int RowWeight(const std::string &spec) {
    if (spec.find("|second") != std::string::npos) {
        return 0;
    }
    return spec.rfind("pair|", 0) == 0 ? 1 : 2;
}

}  // namespace

void RunAll(const Sandbox &sb, const Package &pkg, const Options &o, const std::string &work,
            std::vector<ProfileRun> *runs, int progressFd) {
    // Half as many runs again as the cores this process may run on (a container's or taskset's
    // share of the machine): a run keeps its core busy only about three quarters of its time
    // (it waits on its disks' writes, its sleeps, its peer), so that many keep the cores busy.
    int jobs = o.jobs;
    if (jobs <= 0) {
        long cores = static_cast<long>(AllowedCores().size());
        if (cores == 0) {
            cores = sysconf(_SC_NPROCESSORS_ONLN);
        }
        jobs = static_cast<int>((3 * (cores < 1 ? 1 : cores) + 1) / 2);
    }
    Scheduler sched(jobs);
    Display display(progressFd);
    std::map<std::string, std::unique_ptr<MatrixRun>> matrices;

    auto bindArgs = [&](const std::string &profile, const std::string &keep) {
        std::vector<std::string> a = {sb.runner,     "--profile", profile, "--bind",
                                      sb.scriptsDir, "--bind",    pkg.dir};
        if (!keep.empty()) {
            a.insert(a.end(), {"--keep", keep});
        }
        a.push_back("--");
        return a;
    };

    // Every row of `run`'s matrix has run: the engine judges them.
    std::function<void(ProfileRun *, MatrixRun *)> finishMatrix = [&](ProfileRun *run,
                                                                      MatrixRun *mr) {
        const std::string name = run->target.name;
        std::string input = work + "/matrix-" + name + ".in";
        std::string rows = work + "/matrix-" + name + ".rows";
        std::string text;
        for (size_t k = 0; k < mr->plan.size(); ++k) {
            text += mr->plan[k] + "\t" + mr->results[k] + "\t" + std::to_string(k + 1) + "\n";
        }
        WriteFile(input, text);
        ProcResult r = RunCapture({"/bin/bash", sb.matrixScript, "report", "--rows", rows}, input);
        run->matrix.status = r.status;
        run->matrix.table = r.out + r.err;
        std::string rowsText;
        ReadFile(rows, &rowsText);
        int broken = 0;
        for (const std::string &l : Split(rowsText, '\n')) {
            std::vector<std::string> f = Split(l, '|');
            MatrixRow mrow;
            if (f[0] == "point" && f.size() >= 10) {
                mrow = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9]};
            } else if (f[0] == "pair" && f.size() >= 9) {
                // pair|DELAY|RUNNING|RC1|RC2|BOOT|LEFT|NOTE|KEY
                mrow = {f[0], f[1], "pair", f[4], "second started while the first ran: " + f[2],
                        f[3], f[5], f[6],   f[7], f[8]};
            } else {
                continue;
            }
            broken += mrow.ok() ? 0 : 1;
            run->matrix.rows.push_back(mrow);
        }
        display.Line(
            Pad(name, 16) + " matrix    " + std::to_string(run->matrix.rows.size()) + " rows, " +
            std::to_string(broken) + " breaking a rule" +
            (r.status != 0 && broken == 0 ? " (status " + std::to_string(r.status) + ")" : ""));
    };

    // What `run`'s matrix comes to once its unit, its plan or a row is done: dropped when the
    // unit's update did not run or the plan failed, judged when every row has run.
    std::function<void(ProfileRun *, MatrixRun *)> settleMatrix = [&](ProfileRun *run,
                                                                      MatrixRun *mr) {
        if (mr->finished || !mr->unitDone) {
            return;
        }
        const std::string name = run->target.name;
        if (!mr->updateRan) {
            mr->finished = true;
            run->matrix.skipped = "the update did not run on this unit (" + run->outcome + ")";
            run->matrix.ran = false;
            run->matrix.rows.clear();
            return;
        }
        if (!mr->planDone) {
            return;
        }
        if (mr->planStatus != 0 || mr->events < 0 || mr->plan.empty()) {
            mr->finished = true;
            run->matrix.skipped = "the matrix cannot be planned: " + Trim(mr->planErr);
            display.Line(Pad(name, 16) + " matrix    " + run->matrix.skipped);
            return;
        }
        if (mr->pending == 0 &&
            std::find(mr->queued.begin(), mr->queued.end(), false) == mr->queued.end()) {
            mr->finished = true;
            finishMatrix(run, mr);
        }
    };

    // Queues the rows of `run`'s matrix not queued yet, those that need the count of the events
    // before it is known to wait for it in their appliances. They run beside the unit's
    // sequence; a unit whose update does not run drops them.
    auto queueRows = [&](ProfileRun *run, MatrixRun *mr) {
        const std::string name = run->target.name;
        mr->results.resize(mr->plan.size());
        mr->queued.resize(mr->plan.size(), false);
        std::vector<size_t> order;
        for (int weight = 0; weight < 3; ++weight) {
            for (size_t i = 0; i < mr->plan.size(); ++i) {
                if (!mr->queued[i] && RowWeight(mr->plan[i]) == weight) {
                    order.push_back(i);
                }
            }
        }
        for (size_t i : order) {
            mr->queued[i] = true;
            ++mr->pending;
            auto row = std::make_unique<Job>();
            row->appliances = run->target.pair ? 2 : 1;
            std::string key = std::to_string(i + 1);  // as matrix.sh all names its rows
            row->argv = {"/bin/bash", sb.matrixScript, "row",       sb.runner,
                         pkg.dir,     mr->plan[i],     "--profile", run->target.profile};
            if (mr->events >= 0) {
                row->argv.insert(row->argv.end(), {"--events", std::to_string(mr->events)});
            } else if (RowNeedsCount(mr->plan[i])) {
                if (mr->countFile.empty()) {
                    std::string dir = work + "/count-" + name;
                    MakeDirs(dir);
                    mr->countFile = dir + "/events";
                }
                row->argv.insert(row->argv.end(), {"--events", "@" + mr->countFile});
            }
            if (!o.report.empty()) {
                std::string keep = o.report + "/matrix/" + name + "/" + key;
                MakeDirs(keep);
                row->argv.insert(row->argv.end(), {"--keep", keep});
            }
            row->onLine = [mr, i](const std::string &line) { mr->results[i] = line; };
            row->onExit = [&, run, mr](int, const std::string &) {
                --mr->pending;
                settleMatrix(run, mr);
            };
            sched.Add(std::move(row));
        }
    };

    // The plan of `run`'s matrix: an update of its own, beside the unit's sequence. Its rows
    // come first (the short form's before it counts), the count of the events last.
    auto startMatrix = [&](ProfileRun *run) {
        auto plan = std::make_unique<Job>();
        plan->appliances = run->target.pair ? 2 : 1;
        plan->argv = {"/bin/bash", sb.matrixScript, "plan",      sb.runner,
                      pkg.dir,     o.matrix,        "--profile", run->target.profile};
        auto m = std::make_unique<MatrixRun>();
        MatrixRun *mr = m.get();
        matrices[run->target.name] = std::move(m);
        plan->onLine = [&, run, mr](const std::string &line) {
            if (mr->finished) {
                return;
            }
            if (line.rfind("table|", 0) == 0) {
                queueRows(run, mr);
            } else if (line.rfind("events|", 0) == 0) {
                mr->events = std::atoi(line.c_str() + 7);
                TellCount(mr, std::to_string(mr->events));
                run->matrix.ran = true;
                run->matrix.events = mr->events;
                display.Line(Pad(run->target.name, 16) + " matrix    " +
                             std::to_string(mr->plan.size()) + " rows over " +
                             std::to_string(mr->events) + " events of the update");
                queueRows(run, mr);
            } else if (!line.empty()) {
                mr->plan.push_back(line);
            }
        };
        plan->onExit = [&, run, mr](int status, const std::string &err) {
            mr->planDone = true;
            mr->planStatus = status;
            mr->planErr = err;
            TellCount(mr, "-");  // no count came: the rows that wait for one end
            if (status != 0) {
                run->matrix.ran = false;
            }
            settleMatrix(run, mr);
        };
        sched.Add(std::move(plan));
    };

    // the plans first: the rows wait for them, the units' sequences run beside
    if (!o.matrix.empty()) {
        for (auto &run : *runs) {
            startMatrix(&run);
        }
    }
    // the pairs first: they take longest
    std::vector<ProfileRun *> order;
    for (bool pair : {true, false}) {
        for (auto &run : *runs) {
            if (run.target.pair == pair) {
                order.push_back(&run);
            }
        }
    }
    for (ProfileRun *r : order) {
        auto job = std::make_unique<Job>();
        job->appliances = r->target.pair ? 2 : 1;
        job->runner = true;
        std::string keep;
        if (!o.report.empty()) {
            r->kept = "units/" + r->target.name;
            keep = o.report + "/" + r->kept;
            MakeDirs(keep);
        }
        job->argv = bindArgs(r->target.profile, keep);
        job->argv.insert(job->argv.end(),
                         {"/bin/bash", sb.unitScript, pkg.dir, r->target.language, sb.sasReset});
        job->argv.insert(job->argv.end(), r->unitFaults.begin(), r->unitFaults.end());
        job->onLine = [&, r](const std::string &line) {
            TakeRecord(r, line);
            std::vector<std::string> f = Split(line, '\t');
            if (f[0] == "progress" && f.size() >= 4) {
                display.Progress(r->target.name, f[1], f[3]);
            } else if (f[0] == "step" && f.size() >= 5 && f[2] == "end") {
                display.EndBar(r->target.name);
                if (const Step *s = r->FindStep(f[1])) {
                    display.Line(StepLine(*r, *s));
                }
            } else if (f[0] == "fault" && f.size() >= 3 && f[2] != "armed") {
                display.Line(Pad(r->target.name, 16) + " fault     " + f[1] + ": " +
                             (f.size() > 3 ? f[3] : std::string()));
            }
        };
        job->onExit = [&, r](int status, const std::string &err) {
            r->runnerStatus = status;
            r->runnerErr = err;
            display.EndBar(r->target.name);
            Judge(pkg, r);
            display.Line(Pad(r->target.name, 16) + " " + Pad(r->outcome, 9) +
                         (r->problems.empty() ? "" : " " + r->problems.front()));
            if (!o.matrix.empty()) {
                MatrixRun *mr = matrices[r->target.name].get();
                mr->unitDone = true;
                mr->updateRan = r->FindStep("update") != nullptr;
                settleMatrix(r, mr);
            }
        };
        sched.Add(std::move(job));
    }
    sched.Run();
}

}  // namespace rehearse
