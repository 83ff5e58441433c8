// Checking an entry's data: every method family decodes behind this one
// interface, reading the entry's compressed bytes from a source and handing
// the decoded bytes to the CRC (and to a sink, where one is given) as they
// leave the window. Nothing is held whole: an entry of any size takes the
// decoder's fixed memory alone.
#pragma once

#include <cstdint>

#include "archive/data_check.h"
#include "archive/method_id.h"

/// A decoder's memory: windows, tables and an input buffer, made once and
/// reused for every entry. One per thread; never shared.
struct Decoder;

/// nullptr when memory runs out.
Decoder *decoder_new();
void decoder_free(Decoder *decoder);

/// For tests: every command of every entry through the decoders' plain
/// loops, which check each bit and byte, and no shortcut. What the fast paths
/// are held to; the results are the same.
void decoder_set_plain(Decoder &decoder, bool plain);

/// Decodes one entry's data and checks its length and CRC against the header's
/// original size and CRC. Ends on every input, in time linear in the bytes
/// read and written; never reads or writes outside its buffers. out may be nullptr.
DataResult check_data(Decoder &decoder, Method method, const DataSource &in, uint64_t original_size,
                      uint16_t stored_crc, const DataSink *out = nullptr);
