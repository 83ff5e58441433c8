// The workers, the queue of turns between them and this thread, and the
// printer that ends the turns in order (see jobs.h).
#include "cli/jobs.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "cli/report.h"

namespace {

// A file's report held for the printer: the worker gives it what it wrote
// down once it holds this much (or a slow step begins), and waits while the
// printer holds this much and more of it.
const size_t report_piece = 16384, report_held_most = 65536;

// One turn of the run: its page check, then a file (or none: the page check
// of an option's turn, given last).
struct Turn {
    long number;  // in the order of the turns
    bool page_check = false;
    std::string path;  // empty: no file
    bool found_by_walk = false;

    // Between the worker and the printer, under `lock`:
    bool taken = false;     // a worker has it
    bool opening = false;   // between the gate's wait and its admission, or the close of what it refused
    bool alone = false;     // this open is made while no other is (it holds the fence)
    long first_seen = 0;    // first_turn when its last open began
    bool admitted = false;  // its open has gone through the gate: `id` holds the file if `opened`
    bool opened = false;
    FileId id;
    enum { NOTHING, FILES_BEFORE_ADMITTED, TURN_ENDED, TURNS_BEFORE_ENDED, ALONE } wait_for = NOTHING;
    long wait_for_turn = 0;               // with TURN_ENDED
    std::vector<std::string> told;        // its report as written down, not yet told to the display
    size_t told_bytes = 0;
    bool processed = false;               // process_archive is done: rc and facts hold
    int rc = 0;
    FileFacts facts;
};

std::mutex lock;                    // guards the turns and what follows
// Each wakes those who wait for it, and no one else:
std::condition_variable to_take;    // a turn was given (workers without one wait)
std::condition_variable to_print;   // the front turn's report grew, or its file is done (the printer waits)
std::condition_variable gate_moved; // a turn ended, the fence went up or came down, the opens ended
// The turns are admitted in order: a turn that waits for the ones before it
// waits for the last of them with a file, woken alone by its admission. By
// the turn's number; some share a slot.
const long admission_slots = 64;
std::condition_variable admitted_before[admission_slots];
std::condition_variable room;       // the printer took a turn's report (its worker may write on)
std::deque<Turn> turns;             // given and not ended, in order; a turn's place stays while it is in
long first_turn = 0;                // the number of turns.front()
long next_number = 0;               // the number of the next turn given
size_t taken_through = 0;           // the turns at the front that are taken, or hold no file
int opening = 0;                    // the turns that are opening
// The files of the turns ended last, by their numbers: an open that began
// before one of them ended may have seen that file as it was before its turn.
const long ended_kept = 256;
struct Ended {
    bool opened;
    FileId id;
} ended[ended_kept];
bool fenced = false;                // no open begins: a class move, or an open alone, waits for the others or is made
bool stopping = false;

// This thread's, outside the lock:
std::vector<std::thread> workers;
ArchiveOptions file_options;
RunReport *display = nullptr;
size_t turns_ahead = 0;             // the most turns held at once
bool page_check_due = false;        // the next turn given begins with it
bool moves_fenced = false;          // /E in a real run, where an open file cannot be moved

// ---- the workers ------------------------------------------------------------

bool same_file(const FileId &a, const FileId &b) { return a.device == b.device && a.inode == b.inode; }

// True when the turns with a file before t are admitted: the last of them is.
bool before_admitted(const Turn &t) {
    for (long i = t.number - first_turn - 1; i >= 0; --i)
        if (!turns[i].path.empty()) return turns[i].admitted;
    return true;
}

std::condition_variable &admission_of_turn_before(const Turn &t) { return admitted_before[t.number % admission_slots]; }

// The next turn with a file, given already, may go on.
void admit(Turn &t) {
    t.admitted = true;
    for (size_t i = static_cast<size_t>(t.number - first_turn) + 1; i < turns.size(); ++i) {
        if (turns[i].path.empty()) continue;
        admission_of_turn_before(turns[i]).notify_all();
        break;
    }
}

// Raises the fence, once it is down and no turn is opening any more.
void raise_fence(std::unique_lock<std::mutex> &hold) {
    gate_moved.wait(hold, [] { return !fenced; });
    fenced = true;
    for (std::condition_variable &slot : admitted_before) slot.notify_all();  // the opens that wait, their files open, give way
    gate_moved.wait(hold, [] { return opening == 0; });
}

void lower_fence() {
    fenced = false;
    gate_moved.notify_all();
}

void open_ended(Turn &t) {
    t.opening = false;
    if (--opening == 0 && fenced) gate_moved.notify_all();
}

// The gate before each open of a turn's file: the file that the last check
// refused is closed by now; waits for what that check found to wait for.
void wait_to_open(void *data) {
    Turn &t = *static_cast<Turn *>(data);
    std::unique_lock<std::mutex> hold(lock);
    if (t.opening) open_ended(t);
    if (t.wait_for == Turn::ALONE) {
        raise_fence(hold);
        t.alone = true;
    } else if (t.wait_for == Turn::FILES_BEFORE_ADMITTED) {
        admission_of_turn_before(t).wait(hold, [&t] { return before_admitted(t); });
        gate_moved.wait(hold, [] { return !fenced; });
    } else {
        gate_moved.wait(hold, [&t] {
            if (fenced) return false;
            switch (t.wait_for) {
            case Turn::TURN_ENDED: return first_turn > t.wait_for_turn;
            case Turn::TURNS_BEFORE_ENDED: return t.number == first_turn;
            default: return true;
            }
        });
    }
    t.wait_for = Turn::NOTHING;
    t.first_seen = first_turn;
    t.opening = true;
    ++opening;
}

// The gate after an open (fh -1: the name did not open): true when it gave
// what the run with one job would open here, where every turn before this
// one has ended (and no later one has begun).
bool check_open(void *data, FileHandle fh) {
    Turn &t = *static_cast<Turn *>(data);
    FileId id = fh >= 0 ? fs_file_id(fh) : FileId();
    std::unique_lock<std::mutex> hold(lock);
    bool alone = t.alone;
    if (alone) {
        t.alone = false;
        lower_fence();
    }
    // The turns before go through first: this one waits for them, its file
    // open, unless a fence is raised (it then closes the file, and opens it
    // again after them).
    while (!before_admitted(t)) {
        if (fenced) {
            t.wait_for = Turn::FILES_BEFORE_ADMITTED;
            return false;
        }
        admission_of_turn_before(t).wait(hold);
    }
    long place = t.number - first_turn;
    for (long n = t.first_seen; n < first_turn && fh >= 0; ++n) {
        if (first_turn - n > ended_kept || (ended[n % ended_kept].opened && same_file(ended[n % ended_kept].id, id)))
            return false;  // that file's turn ended while it was opened here: what the open saw may be old
    }
    for (long i = 0; i < place; ++i) {
        if (fh >= 0 && turns[i].opened && same_file(turns[i].id, id)) {
            t.wait_for = Turn::TURN_ENDED;  // the same file, still in work
            t.wait_for_turn = turns[i].number;
            return false;
        }
        if (fh < 0 && !turns[i].path.empty()) {
            t.wait_for = Turn::TURNS_BEFORE_ENDED;  // a move may yet make the name, or that file holds it
            return false;
        }
    }
    if (fh < 0 && !alone) {
        t.wait_for = Turn::ALONE;  // a later turn's open may have been in the way (Windows shares no file)
        return false;
    }
    admit(t);
    t.opened = fh >= 0;
    t.id = id;
    open_ended(t);
    return true;
}

const OpenGate gate = {wait_to_open, check_open};

// The report of the turn a worker has at hand: handed to the printer in
// pieces, so that the printer shows the line so far before a slow step and
// the worker never runs far ahead of it.
class TurnLog : public ReportLog {
  public:
    explicit TurnLog(Turn &t) : turn_(t) {}
    void handed_on(bool now) override {
        if (now || events.size() >= report_piece) hand_on();
    }
    void hand_on() {
        std::unique_lock<std::mutex> hold(lock);
        if (!events.empty()) {
            turn_.told_bytes += events.size();
            turn_.told.push_back(std::move(events));
            events.clear();
            if (turn_.number == first_turn) to_print.notify_one();
        }
        room.wait(hold, [this] { return turn_.told_bytes < report_held_most; });
    }

  private:
    Turn &turn_;
};

void work() {
    ArchiveContext context;
    context.gate = &gate;
    for (;;) {
        Turn *t;
        {
            std::unique_lock<std::mutex> hold(lock);
            to_take.wait(hold, [] {
                while (taken_through < turns.size() && turns[taken_through].path.empty()) ++taken_through;
                return stopping || taken_through < turns.size();
            });
            if (taken_through == turns.size()) return;  // stopping, and nothing is left
            t = &turns[taken_through++];
            t->taken = true;
        }
        context.gate_data = t;
        TurnLog log(*t);
        FileFacts facts;
        int rc = process_archive(context, t->path.c_str(), file_options, log, &facts);
        log.hand_on();
        std::lock_guard<std::mutex> hold(lock);
        t->rc = rc;
        t->facts = facts;
        t->processed = true;
        if (t->number == first_turn) to_print.notify_one();
    }
}

// ---- the printer ------------------------------------------------------------

// Ends turns from the front, in order: tells the display what the front
// turn's worker has written down so far, and ends the turn once its file is
// done. Waits while more than `most` turns are held.
void end_turns(size_t most) {
    std::unique_lock<std::mutex> hold(lock);
    while (!turns.empty()) {
        Turn &t = turns.front();
        if (t.page_check) {
            t.page_check = false;
            hold.unlock();
            page_check();
            hold.lock();
        }
        std::vector<std::string> told;
        told.swap(t.told);
        if (t.told_bytes >= report_held_most) room.notify_all();  // its worker may go on
        t.told_bytes = 0;
        bool done = t.path.empty() || t.processed;
        hold.unlock();
        for (const std::string &events : told) replay_report(events, *display);
        hold.lock();
        if (done && !t.path.empty()) {
            // Where an open file cannot be moved, a class move is made while
            // no name is being opened.
            if (moves_fenced) raise_fence(hold);
            hold.unlock();
            end_turn(t.path.c_str(), t.found_by_walk, t.rc, t.facts, *display);
            hold.lock();
            if (moves_fenced) lower_fence();
        }
        if (done) {
            ended[first_turn % ended_kept] = {t.opened, t.id};
            turns.pop_front();
            ++first_turn;
            if (taken_through > 0) --taken_through;
            gate_moved.notify_all();
            continue;
        }
        if (turns.size() <= most) break;
        // For more of the front turn's report, or its end (which may have
        // come while the display was told the rest).
        to_print.wait(hold, [&t] { return t.processed || !t.told.empty(); });
    }
}

void give(Turn turn) {
    {
        std::lock_guard<std::mutex> hold(lock);
        turn.number = next_number++;
        turn.page_check = page_check_due;
        if (!turn.path.empty()) to_take.notify_one();
        turns.push_back(std::move(turn));
    }
    page_check_due = false;
    end_turns(turns_ahead - 1);
}

}  // namespace

bool jobs_start(int count, const ArchiveOptions &for_each_file, RunReport &report) {
    file_options = for_each_file;
    moves_fenced = options.opt_extdir && !options.opt_dry_run && fs_open_blocks_move;
    display = &report;
    // Room for the turns after one whose worker waits for a processor: with
    // 4 N the others stood still behind it on a busy machine.
    turns_ahead = 8 * static_cast<size_t>(count);
    for (int i = 0; i < count; ++i) {
        try {
            workers.emplace_back(work);
        } catch (const std::system_error &) {  // the system gives no more threads: the ones started do
            break;
        }
    }
    return !workers.empty();
}

void jobs_page_check() { page_check_due = true; }

void jobs_file(const char *path, bool found_by_walk) {
    Turn turn;
    turn.path = path;
    turn.found_by_walk = found_by_walk;
    give(std::move(turn));
}

void jobs_settle() {
    if (page_check_due) give(Turn());
    end_turns(0);
}

void jobs_finish() {
    jobs_settle();
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
        to_take.notify_all();
    }
    for (std::thread &w : workers) w.join();
    workers.clear();
}
