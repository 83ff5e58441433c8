// The method families behind check_data (archive/decode.h). Each family has a
// file of its own and keeps its state in a struct of its own, which the
// Decoder makes once.
#pragma once

#include "archive/crc16.h"
#include "archive/data_check.h"
#include "archive/method_id.h"

/// Hands decoded bytes on: into the CRC and the count, then to the sink.
inline void emit(DataResult &r, const DataSink *out, const uint8_t *bytes, size_t count) {
    r.crc = crc16(r.crc, bytes, count);
    r.produced += count;
    if (out) out->write(out->context, bytes, count);
}

/// Each family decodes until it has produced original_size bytes or meets a
/// fault; it sets check to DATA_OK, DATA_SHORT, DATA_MALFORMED or DATA_LONG.
/// check_data compares the CRC afterwards.

/// -lh0-: the bytes as they are. buffer: room to read into.
void decode_stored(const DataSource &in, uint64_t original_size, const DataSink *out, DataResult &r,
                   uint8_t *buffer, size_t buffer_size);

struct Lh1State;
Lh1State *lh1_state_new();
void lh1_state_free(Lh1State *s);
void decode_lh1(Lh1State &s, const DataSource &in, uint64_t original_size, const DataSink *out, DataResult &r);
void lh1_set_plain(Lh1State &s, bool plain);

/// -lh4- to -lh7-, -lhx- and LHARK's format.
struct HuffmanState;
HuffmanState *huffman_state_new();
void huffman_state_free(HuffmanState *s);
void decode_huffman(HuffmanState &s, Method method, const DataSource &in, uint64_t original_size,
                    const DataSink *out, DataResult &r);
void huffman_set_plain(HuffmanState &s, bool plain);

/// LArc's -lzs- and -lz5-.
struct LarcState;
LarcState *larc_state_new();
void larc_state_free(LarcState *s);
void decode_larc(LarcState &s, Method method, const DataSource &in, uint64_t original_size, const DataSink *out,
                 DataResult &r);

/// PMarc's -pm1- and -pm2-.
struct PmarcState;
PmarcState *pmarc_state_new();
void pmarc_state_free(PmarcState *s);
void decode_pmarc(PmarcState &s, Method method, const DataSource &in, uint64_t original_size, const DataSink *out,
                  DataResult &r);
/// -lh2-: LHarc's experimental adaptive Huffman method.
struct Lh2State;
Lh2State *lh2_state_new();
void lh2_state_free(Lh2State *s);
void decode_lh2(Lh2State &s, const DataSource &in, uint64_t original_size, const DataSink *out, DataResult &r);
void lh2_set_plain(Lh2State &s, bool plain);

/// -lh3-: LHarc's experimental static Huffman method.
struct Lh3State;
Lh3State *lh3_state_new();
void lh3_state_free(Lh3State *s);
void decode_lh3(Lh3State &s, const DataSource &in, uint64_t original_size, const DataSink *out, DataResult &r);
