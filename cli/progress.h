// How far the work on a file is, shown while it runs long: on a terminal's
// standard error alone, behind the file's line so far, and gone before
// anything else is written there (console_show_progress).
#pragma once

#include <cstdint>

/// True when the run shows it: standard error is a terminal that can show
/// it, and with --json standard output is none (no line amid the objects).
bool progress_wanted();

/// When to show how far a file's work is: once it has run for a second, and
/// then at most every tenth of a second.
class ProgressClock {
  public:
    /// The work on a file begins.
    void start();
    /// True when it is time to show it again (reads the clock).
    bool due();

  private:
    int64_t begun_ = 0, shown_ = 0;
};

/// Shows how far the reads of a file of `size` bytes have come, in place of
/// what was shown before: "37% (62,128,128 of 167,772,160 bytes)", or just
/// "37%" where that does not fit on the line, or nothing.
void show_progress(int64_t position, int64_t size);
