// A forward look through a file's bytes, one window at a time, passing over
// holes: for the tests that search a file for headers and signatures.
#pragma once

#include <cstdint>

#include "platform/fs.h"

/// A forward look through a file's bytes, one window of SCAN_WINDOW at a
/// time, for tests that read up to SCAN_LOOKAHEAD bytes behind each position
/// they test (scan_window).
constexpr long SCAN_WINDOW = 65536;
constexpr long SCAN_LOOKAHEAD = 32;

struct ScanWindow {
    int64_t at = 0;                  // the position of bytes[0]
    long length = 0;                 // the positions to test, from `at` on
    const uint8_t *bytes = nullptr;  // then SCAN_LOOKAHEAD more, zeros behind the file's end
};

/// The memory of scan_window: a window, the bytes behind its last position
/// that the tests read, and as many again that are cleared behind whatever
/// was read.
struct ScanMemory {
    uint8_t bytes[SCAN_WINDOW + 2 * SCAN_LOOKAHEAD];
};

/// Reads the window at `from`, or behind it where a hole (zeros alone) lies
/// there. False at the end of the file (`size`) and on a read error (*failed).
/// One window at a time: the next call reuses its memory (ArchiveContext's).
bool scan_window(ScanMemory &memory, FileHandle fh, int64_t from, int64_t size, ScanWindow &w, bool *failed);

/// The bytes that pad a file behind an archive (a download's or a
/// transfer's zeros, DOS's end-of-file mark): no data of an entry.
inline bool is_padding(uint8_t byte) { return byte == 0x00 || byte == 0x1A; }
