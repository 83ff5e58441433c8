// The workers, the queue of turns between them and this thread, and the
// printer that ends the turns in order (see jobs.h).
#include "cli/jobs.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/displays.h"
#include "cli/options.h"
#include "cli/progress.h"

namespace {

// A file's report held for the printer: the worker gives it what it wrote
// down once it holds this much (or a slow step begins), and waits while the
// printer holds this much and more of it.
const size_t report_piece = 16384, report_held_most = 65536;

// One turn of the run: its page check, then a file (or none: the page check
// of an option's turn, given last, or words for standard error).
struct Turn {
    long number = 0;  // in the order of the turns
    bool page_check = false;  // (the printer's alone)
    std::string path;  // empty: no file
    std::string said;  // with no file: said on standard error
    bool by_descent = false;

    // Between the workers and the printer, under the lock:
    bool known = false;                 // its worker has looked at what the name names:
    bool named = false;                 // a file, `id`
    FileId id;
    bool unsure = false;                // which file it opens is not known (the system could not say)
    long looked_after = 0;              // with every turn before this one ended (first_turn then)
    bool settled = false;               // the turn it waits for is known (turn_to_wait_for):
    bool waits_for_all = false;         // it waits for every turn before it to end (so do those after it)
    std::vector<std::string> told;      // its report as written down, not yet told to the display
    size_t told_bytes = 0;
    bool processed = false;             // process_file is done: outcome holds
    bool progress_due = false;          // its work runs long: how far its reads came is to be shown,
    int64_t read_to = 0, file_size = 0;  // these
    std::atomic<bool> news{false};      // told, processed or progress_due changed: a sign for the printer
    FileOutcome outcome;                // once processed
};

// A small file takes a worker a few microseconds, and sleeping and waking
// take as long: a waiter first looks for a while, without the lock, at a
// sign that what it waits for may have come, and sleeps only then.
const int looks_before_sleep = 2000;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Takes the lock, trying for a while first: it is held for a few
// instructions at a time, and sleeping on it would cost more.
void take_lock(std::unique_lock<std::mutex> &hold) {
    for (int i = 0; i < 400; ++i) {
        if (hold.try_lock()) return;
        relax();
    }
    hold.lock();
}

// Waits until ready() holds (under the lock); sign() is read without it.
template <typename Sign, typename Ready>
void wait_until(std::unique_lock<std::mutex> &hold, std::condition_variable &cv, Sign sign, Ready ready) {
    if (ready()) return;
    hold.unlock();
    for (int look = 0; look < looks_before_sleep && !sign(); ++look) relax();
    take_lock(hold);
    cv.wait(hold, ready);
}

static_assert(MAX_JOBS + 4 <= FS_MAX_OPEN, "every worker holds a file open");

class ManyJobs : public Turns {
  public:
    ManyJobs(bool names_change, Tally &tally, const ArchiveOptions &options, RunReport &display)
        : names_changing_(names_change), tally_(tally), file_options_(options), display_(display) {}
    ~ManyJobs() override { stop(); }

    /// Starts the workers; false when not one could be started.
    bool start(int count);

    void page_check() override { page_check_due_ = true; }
    void file(const char *path, bool by_descent) override {
        give(path, by_descent);
        end_turns(turns_ahead_ - 1);
    }
    void say(const char *text) override {
        give(nullptr, false, text);
        end_turns(turns_ahead_ - 1);
    }
    void settle() override {
        if (names_changing_) end_all();
    }
    void finish() override {
        end_all();
        stop();
    }

  private:
    class TurnLog;
    // What a salvage's before_naming is given: the turn whose file it salvages.
    struct Naming {
        ManyJobs *jobs;
        const Turn *turn;
    };

    void work();
    void look(std::unique_lock<std::mutex> &hold, Turn &t);
    template <typename Has>
    void move_mark(long &mark, std::atomic<long> &sign, Has has);
    long turn_to_wait_for(std::unique_lock<std::mutex> &hold, Turn &t);
    static void wait_to_be_front(void *naming);
    void end_turns(size_t most);
    void end_all();
    void give(const char *path, bool by_descent, const char *said = "");
    void stop();

    std::mutex lock_;                     // guards the turns and what follows
    // Each wakes those who wait for it, and no one else:
    std::condition_variable to_take_;     // a turn was given (workers without one wait)
    std::condition_variable to_print_;    // the front turn's report grew, its file is done, or its progress is due (the printer waits)
    std::condition_variable turn_ended_;  // the front turn ended (the turns that wait for one wait)
    std::condition_variable room_;        // the printer took a turn's report (its worker may write on)
    std::condition_variable names_known_; // the names of more turns were looked at, or their waits settled
    std::deque<Turn> turns_;              // given and not ended, in order; a turn's place stays while it is in
    long first_turn_ = 0;                 // the number of turns_.front()
    long next_number_ = 0;                // the number of the next turn given
    size_t taken_through_ = 0;            // the turns at the front that are taken, or hold no file
    long known_through_ = 0;              // the number of the first turn with a file whose name is not looked at
    long settled_through_ = 0;            // the number of the first turn with a file whose wait is not settled
    bool stopping_ = false;

    // Signs of the above, read without the lock (wait_until):
    std::atomic<long> given_count_{0}, taken_count_{0};  // next_number_, and the turns taken
    std::atomic<long> first_turn_sign_{0};                // first_turn_
    std::atomic<long> known_through_sign_{0};             // known_through_
    std::atomic<long> settled_through_sign_{0};           // settled_through_

    // The giving thread's, outside the lock:
    const bool names_changing_;
    Tally &tally_;
    const ArchiveOptions file_options_;
    RunReport &display_;
    std::vector<std::thread> workers_;
    size_t turns_ahead_ = 0;       // the most turns held at once
    bool page_check_due_ = false;  // the next turn given begins with it
};

// ---- the workers ------------------------------------------------------------

// The report of the turn a worker has at hand: handed to the printer in
// pieces, so that the printer shows the line so far before a slow step and
// the worker never runs far ahead of it. While the work runs long, how far
// its reads came goes along with it (the printer shows it while its turn is
// the one it waits for).
class ManyJobs::TurnLog : public ReportLog {
  public:
    TurnLog(ManyJobs &jobs, Turn &t) : jobs_(jobs), turn_(t) { clock_.start(); }
    void handed_on(bool now) override {
        if (now || events.size() >= report_piece) {
            std::unique_lock<std::mutex> hold(jobs_.lock_, std::defer_lock);
            take_lock(hold);
            hand_on(hold);
            wait_until(hold, jobs_.room_, [] { return false; }, [this] { return turn_.told_bytes < report_held_most; });
        }
    }
    // Under the lock: what was written down goes to the printer.
    void hand_on(std::unique_lock<std::mutex> &) {
        if (events.empty()) return;
        turn_.told_bytes += events.size();
        turn_.told.push_back(std::move(events));
        events.clear();
        turn_.news = true;
        if (turn_.number == jobs_.first_turn_) jobs_.to_print_.notify_one();
    }
    // The reads of the turn's file have come this far (ArchiveContext::on_reads):
    // with the report so far, to be shown.
    static void note_reads(void *log, int64_t position, int64_t size) {
        TurnLog &l = *static_cast<TurnLog *>(log);
        if (!l.clock_.due()) return;
        std::unique_lock<std::mutex> hold(l.jobs_.lock_, std::defer_lock);
        take_lock(hold);
        l.turn_.read_to = position;
        l.turn_.file_size = size;
        l.turn_.progress_due = true;
        l.turn_.news = true;
        l.hand_on(hold);
        if (l.turn_.number == l.jobs_.first_turn_) l.jobs_.to_print_.notify_one();
    }

  private:
    ManyJobs &jobs_;
    Turn &turn_;
    ProgressClock clock_;
};

// Looks at what the name of turn t names now. Under the lock, which it
// leaves while it looks.
void ManyJobs::look(std::unique_lock<std::mutex> &hold, Turn &t) {
    long ended_before = first_turn_;
    hold.unlock();
    FileId id;
    Identity found = fs_identity(t.path.c_str(), &id);
    take_lock(hold);
    t.named = found == NAMES_A_FILE;
    t.unsure = found == NOT_KNOWN;
    t.id = id;
    t.looked_after = ended_before;
}

// Moves a mark (known_through_, settled_through_) past the turns from it on
// that hold no file or have what the mark counts, and wakes the turns that
// wait for it.
template <typename Has>
void ManyJobs::move_mark(long &mark, std::atomic<long> &sign, Has has) {
    long before = mark;
    for (long i = mark - first_turn_; i < static_cast<long>(turns_.size()); ++i, ++mark)
        if (!turns_[i].path.empty() && !has(turns_[i])) break;
    if (mark != before) {
        sign = mark;
        names_known_.notify_all();
    }
}

// The turn whose end t's file must wait for (-1: none), so that it opens what
// the run with one job would, once the names of the turns before it are
// known: the last turn before it with the same file in work (by whatever
// name), or whose file is not known (the system could not say), or that
// waits for every turn before it. Only a class move (made as a turn ends) and
// a salvage's new file change what a name names (with /S, the descent reads a
// directory once the turns that may change it are made: settle). While they
// are made, a turn waits for every turn before it when its name names no
// file (a move or a salvage may yet put one there), when a turn before it
// has the same file (that turn's move may take the name away, and a later
// one's give it to another file), and when a turn before it has a file not
// known (which may be this one's); the turns after it wait for it then,
// since which file it opens is not known before it opens (after a turn whose
// file is not known, its own is not known either). Those waits are settled
// in the order of the turns, each on a look at the name made after the turns
// that ended before it: when a turn ended since the last look, the name is
// looked at again. Under the lock.
long ManyJobs::turn_to_wait_for(std::unique_lock<std::mutex> &hold, Turn &t) {
    if (names_changing_) {
        long mine = t.number;
        wait_until(
            hold, names_known_, [this, mine] { return settled_through_sign_.load() >= mine; },
            [this, mine] { return settled_through_ >= mine; });
        while (t.looked_after != first_turn_) look(hold, t);
    }
    long same = -1, unsure = -1, all = -1;  // the last turns before it of each kind
    for (long i = t.number - first_turn_ - 1; i >= 0 && (same < 0 || unsure < 0 || all < 0); --i) {
        const Turn &earlier = turns_[i];
        if (same < 0 && earlier.named && t.named && same_file(earlier.id, t.id)) same = earlier.number;
        if (unsure < 0 && earlier.unsure) unsure = earlier.number;
        if (all < 0 && earlier.waits_for_all) all = earlier.number;
    }
    if (!names_changing_) return t.unsure ? t.number - 1 : same > unsure ? same : unsure;
    t.unsure = t.unsure || unsure >= 0;
    t.waits_for_all = !t.named || t.unsure || same >= 0;
    t.settled = true;
    move_mark(settled_through_, settled_through_sign_, [](const Turn &turn) { return turn.settled; });
    return t.waits_for_all ? t.number - 1 : all;
}

// A salvage names its new file once every turn before it has ended.
void ManyJobs::wait_to_be_front(void *naming) {
    const Naming &n = *static_cast<const Naming *>(naming);
    ManyJobs &jobs = *n.jobs;
    long mine = n.turn->number;
    std::unique_lock<std::mutex> hold(jobs.lock_, std::defer_lock);
    take_lock(hold);
    wait_until(
        hold, jobs.turn_ended_, [&jobs, mine] { return jobs.first_turn_sign_.load() >= mine; },
        [&jobs, mine] { return jobs.first_turn_ >= mine; });
}

void ManyJobs::work() {
    ArchiveContext context;
    context.before_naming = wait_to_be_front;
    std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
    take_lock(hold);
    for (;;) {  // under the lock: the turn before is done
        wait_until(
            hold, to_take_, [this] { return given_count_.load() > taken_count_.load(); },
            [this] {
                while (taken_through_ < turns_.size() && turns_[taken_through_].path.empty()) {
                    ++taken_through_;
                    ++taken_count_;
                }
                return stopping_ || taken_through_ < turns_.size();
            });
        if (taken_through_ == turns_.size()) return;  // stopping, and nothing is left
        Turn &t = turns_[taken_through_++];
        ++taken_count_;
        look(hold, t);
        t.known = true;
        move_mark(known_through_, known_through_sign_, [](const Turn &turn) { return turn.known; });
        long mine = t.number;
        wait_until(
            hold, names_known_, [this, mine] { return known_through_sign_.load() > mine; },
            [this, mine] { return known_through_ > mine; });
        long after = turn_to_wait_for(hold, t);
        if (after >= 0)
            wait_until(
                hold, turn_ended_, [this, after] { return first_turn_sign_.load() > after; },
                [this, after] { return first_turn_ > after; });
        hold.unlock();
        Naming naming = {this, &t};
        context.naming_data = &naming;
        TurnLog log(*this, t);
        if (progress_wanted()) {
            context.on_reads = TurnLog::note_reads;
            context.reads_data = &log;
        }
        FileOutcome outcome = process_file(context, t.path.c_str(), file_options_, log);
        take_lock(hold);
        log.hand_on(hold);
        t.outcome = outcome;
        t.processed = true;
        if (t.number == first_turn_) to_print_.notify_one();
    }
}

bool ManyJobs::start(int count) {
    // Room for the turns after one whose worker waits for a processor: with
    // 4 N the others stood still behind it on a busy machine.
    turns_ahead_ = 8 * static_cast<size_t>(count);
    for (int i = 0; i < count; ++i) {
        try {
            workers_.emplace_back(&ManyJobs::work, this);
        } catch (const std::system_error &) {  // the system gives no more threads: the ones started do
            break;
        }
    }
    return !workers_.empty();
}

// ---- the printer ------------------------------------------------------------

// Ends turns from the front, in order: tells the display what the front
// turns' workers have written down so far, and ends each turn once its file
// is done. Waits while more than `most` turns are held. (This thread alone
// adds and removes turns: it reads the queue without the lock, but for what
// the workers write.)
void ManyJobs::end_turns(size_t most) {
    std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
    take_lock(hold);
    while (!turns_.empty()) {
        // The turns at the front that are done, and the one after them: their
        // reports so far, taken at once.
        size_t done = 0;
        while (done < turns_.size() && (turns_[done].path.empty() || turns_[done].processed)) ++done;
        size_t shown = done < turns_.size() ? done + 1 : done;
        std::vector<std::vector<std::string>> told(shown);
        for (size_t i = 0; i < shown; ++i) {
            Turn &t = turns_[i];
            told[i].swap(t.told);
            if (t.told_bytes >= report_held_most) room_.notify_all();  // its worker may go on
            t.told_bytes = 0;
            t.news = false;
        }
        // How far the reads of the turn in work after them came, where its work runs long.
        bool progress = done < turns_.size() && turns_[done].progress_due;
        int64_t read_to = progress ? turns_[done].read_to : 0, file_size = progress ? turns_[done].file_size : 0;
        if (progress) turns_[done].progress_due = false;
        hold.unlock();
        for (size_t i = 0; i < shown; ++i) {
            Turn &t = turns_[i];
            if (t.page_check) {
                t.page_check = false;
                ::page_check(tally_);
            }
            for (const std::string &events : told[i]) replay_report(events, display_);
            if (i < done && !t.path.empty()) end_turn(tally_, t.path.c_str(), t.by_descent, t.outcome, display_);
            if (i < done && !t.said.empty()) say_now(t.said.c_str());
        }
        if (progress) show_progress(read_to, file_size);  // behind its line so far
        take_lock(hold);
        if (done) {
            for (size_t i = 0; i < done; ++i) turns_.pop_front();
            first_turn_ += static_cast<long>(done);
            first_turn_sign_ = first_turn_;
            if (known_through_ < first_turn_) known_through_sign_ = known_through_ = first_turn_;
            if (settled_through_ < first_turn_) settled_through_sign_ = settled_through_ = first_turn_;
            taken_through_ = taken_through_ > done ? taken_through_ - done : 0;
            turn_ended_.notify_all();
            continue;
        }
        if (turns_.size() <= most) break;
        // For more of the front turn's report, or its end (which may have
        // come while the display was told the rest).
        Turn &t = turns_.front();
        wait_until(
            hold, to_print_, [&t] { return t.news.load(); },
            [&t] { return t.processed || !t.told.empty() || t.progress_due; });
    }
}

// Ends every turn given so far, the page check due among them.
void ManyJobs::end_all() {
    if (page_check_due_) give(nullptr, false);
    end_turns(0);
}

// A turn for path (nullptr: none, `said` then for standard error), given to the workers.
void ManyJobs::give(const char *path, bool by_descent, const char *said) {
    std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
    take_lock(hold);
    Turn &t = turns_.emplace_back();
    t.number = next_number_++;
    t.page_check = page_check_due_;
    page_check_due_ = false;
    if (path) {
        t.path = path;
        t.by_descent = by_descent;
    } else {
        t.said = said;
    }
    given_count_ = next_number_;
    if (path) to_take_.notify_one();
}

// Stops the workers once they have taken every turn given.
void ManyJobs::stop() {
    {
        std::unique_lock<std::mutex> hold(lock_, std::defer_lock);
        take_lock(hold);
        stopping_ = true;
        given_count_ = next_number_ + 1;  // a sign: look again
        to_take_.notify_all();
    }
    for (std::thread &w : workers_) w.join();
    workers_.clear();
}

}  // namespace

std::unique_ptr<Turns> many_jobs(int count, bool names_change, Tally &tally, const ArchiveOptions &options,
                                 RunReport &display) {
    auto jobs = std::make_unique<ManyJobs>(names_change, tally, options, display);
    if (!jobs->start(count)) return nullptr;
    return jobs;
}
