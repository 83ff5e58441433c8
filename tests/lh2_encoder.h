// An -lh2- encoder for the tests and the benchmark: no archiver on this
// machine writes -lh2- streams that UNLHA32 or its readers would take, so
// the decoder's rules of tree growth, swaps and rebuilds are held to this one.
// It keeps its trees in a plainer form than the decoder (a list of nodes that
// it walks up from a leaf, and rebuilds by insertion into a list of nodes
// sorted lightest first), so that the two meet only where the format does.
#pragma once

#include <cstddef>
#include <string>

namespace lh2 {

struct Limits {
    size_t max_match = 287;  // 3 to 287
    size_t max_chain = 64;   // matches tried at each position
};

/// What a stream holds, for a test to know what it covers.
struct Stats {
    long copies = 0, into_spaces = 0;  // copies, and those that reach before the first byte
    long c_rebuilds = 0, p_rebuilds = 0;
    size_t longest = 0;  // the longest copy
};

/// The -lh2- stream of data: greedy matches over an 8 KiB window whose
/// initial content is spaces, as far as the position code lets them reach.
std::string encode(const std::string &data, const Limits &limits = {}, Stats *stats = nullptr);

}  // namespace lh2
