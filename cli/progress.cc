// The progress of long work: when it shows, and what it says.
#include "cli/progress.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "cli/options.h"
#include "cli/texts.h"
#include "platform/console.h"

static const int64_t shown_after_ms = 1000, shown_every_ms = 100;

bool progress_wanted() {
    static const bool wanted = console_can_show_progress() && !(options.opt_json && console_is_terminal());
    return wanted;
}

void ProgressClock::start() { begun_ = shown_ = clock_elapsed_ms(); }

bool ProgressClock::due() {
    int64_t now = clock_elapsed_ms();
    if (now - begun_ < shown_after_ms || now - shown_ < shown_every_ms) return false;
    shown_ = now;
    return true;
}

void show_progress(int64_t position, int64_t size) {
    if (position > size) position = size;  // the file grew meanwhile
    int percent = size > 0 ? static_cast<int>(position * 100 / size) : 100;
    char whole[96];
    snprintf(whole, sizeof whole, progress_text, percent, grouped(position).c_str(), grouped(size).c_str());
    size_t room = static_cast<size_t>(console_progress_room());
    size_t first_word = strcspn(whole, " ");
    if (strlen(whole) <= room) {
        console_show_progress(whole);
    } else if (first_word <= room) {
        whole[first_word] = '\0';
        console_show_progress(whole);
    } else {
        console_clear_progress();
    }
}
