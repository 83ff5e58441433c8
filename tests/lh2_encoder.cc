#include "lh2_encoder.h"

#include <stdint.h>

#include <algorithm>
#include <vector>

namespace lh2 {
namespace {

// A tree as a list of nodes by rank (heaviest first, the root at 0). An inner
// node's children stand at ranks child (bit 1) and child + 1 (bit 0).
struct Node {
    unsigned weight;
    int symbol;  // -1 for an inner node
    int child;
};

class Tree {
  public:
    Tree(int symbols, bool counts_root) : counts_root_(counts_root) {
        if (symbols == 1) {  // P: the leaf of symbol 0 alone, of weight 1
            nodes_ = {{1, 0, -1}};
        } else {  // C: leaves of weight 1 from the last rank up, inner node j over 2j + 1 and 2j + 2
            nodes_.resize(2 * static_cast<size_t>(symbols) - 1);
            for (int s = 0; s < symbols; ++s) nodes_[nodes_.size() - 1 - s] = {1, s, -1};
            for (int j = symbols - 2; j >= 0; --j)
                nodes_[j] = {nodes_[2 * j + 1].weight + nodes_[2 * j + 2].weight, -1, 2 * j + 1};
        }
        link();
    }

    /// The bits of symbol's code, first bit first, appended to bits.
    void code(int symbol, std::vector<int> &bits) const {
        std::vector<int> up;
        for (int r = rank_of_[symbol]; r != 0; r = parent_[r]) up.push_back(nodes_[parent_[r]].child == r ? 1 : 0);
        bits.insert(bits.end(), up.rbegin(), up.rend());
    }

    /// Counts one more of symbol: from its leaf to the root, each node trades
    /// places with the first node of its weight (not the root), then gains 1.
    void count(int symbol) {
        for (int r = rank_of_[symbol]; r != 0;) {
            int first = 1;
            while (nodes_[first].weight != nodes_[r].weight) ++first;
            std::swap(nodes_[first], nodes_[r]);
            link();
            ++nodes_[first].weight;
            r = parent_[first];
        }
        if (counts_root_) ++nodes_[0].weight;
    }

    unsigned root_weight() const { return nodes_[0].weight; }

    /// Halves the leaves' weights (rounding up) and builds the tree again:
    /// the leaves lightest first, then for each pair of nodes from the
    /// lightest on a new node of their weight, inserted behind every node of
    /// no greater weight. Returns the sum of the leaves' weights.
    unsigned rebuild() {
        std::vector<Node> light;  // lightest first
        unsigned sum = 0;
        for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it)
            if (it->symbol >= 0) {
                light.push_back({(it->weight + 1) / 2, it->symbol, -1});
                sum += light.back().weight;
            }
        size_t leaves = light.size();
        for (size_t i = 0; light.size() < 2 * leaves - 1; i += 2) {
            unsigned f = light[i].weight + light[i + 1].weight;
            size_t at = light.size();
            while (light[at - 1].weight > f) --at;
            light.insert(light.begin() + static_cast<long>(at), Node{f, -1, static_cast<int>(i)});
        }
        // Lightest first to heaviest first: children i, i + 1 become the ranks
        // of i + 1 (bit 1) and i (bit 0).
        int last = static_cast<int>(light.size()) - 1;
        nodes_.clear();
        for (int k = last; k >= 0; --k) {
            Node n = light[static_cast<size_t>(k)];
            if (n.symbol < 0) n.child = last - (n.child + 1);
            nodes_.push_back(n);
        }
        link();
        return sum;
    }

    /// Gives P the leaf of symbol k, of weight 0, behind its lightest leaf.
    void grow(int k) {
        Node lightest = nodes_.back();
        int m = static_cast<int>(nodes_.size()) - 1;
        nodes_.back() = {lightest.weight, -1, m + 1};
        nodes_.push_back(lightest);
        nodes_.push_back({0, k, -1});
        link();
    }

    int symbols() const { return static_cast<int>(nodes_.size() + 1) / 2; }

  private:
    void link() {
        parent_.assign(nodes_.size(), 0);
        rank_of_.assign(286, -1);
        for (size_t r = 0; r < nodes_.size(); ++r) {
            if (nodes_[r].symbol >= 0) {
                rank_of_[static_cast<size_t>(nodes_[r].symbol)] = static_cast<int>(r);
            } else {
                parent_[static_cast<size_t>(nodes_[r].child)] = static_cast<int>(r);
                parent_[static_cast<size_t>(nodes_[r].child) + 1] = static_cast<int>(r);
            }
        }
    }

    bool counts_root_;
    std::vector<Node> nodes_;
    std::vector<int> parent_, rank_of_;
};

class Writer {
  public:
    void put(unsigned value, int n) {
        for (int i = n - 1; i >= 0; --i) bit(static_cast<int>(value >> i & 1));
    }
    void bits(const std::vector<int> &b) {
        for (int x : b) bit(x);
    }
    std::string bytes;

  private:
    void bit(int x) {
        if (count_ % 8 == 0) bytes += '\0';
        if (x) bytes.back() = static_cast<char>(bytes.back() | 0x80 >> count_ % 8);
        ++count_;
    }
    size_t count_ = 0;
};

}  // namespace

std::string encode(const std::string &data, const Limits &limits, Stats *stats) {
    Stats unused;
    Stats &st = stats ? *stats : unused;
    const size_t window = 8192, min_match = 3;
    Tree c(286, true), p(1, false);
    unsigned p_updates = 0;
    int grown = 1;
    Writer w;
    std::vector<int> bits;
    auto send_c = [&](int symbol) {
        bits.clear();
        c.code(symbol, bits);
        w.bits(bits);
        if (c.root_weight() == 0x8000) {
            c.rebuild();
            ++st.c_rebuilds;
        }
        c.count(symbol);
    };
    auto count_p = [&](int symbol) {
        if (p_updates == 0x8000) {
            p_updates = p.rebuild();
            ++st.p_rebuilds;
        }
        p.count(symbol);
        ++p_updates;
    };
    // The history: 8192 spaces, then the data.
    std::string all = std::string(window, ' ') + data;
    std::vector<long> head(1 << 16, -1), previous(all.size(), -1);
    auto hash = [&](size_t i) { return (static_cast<unsigned char>(all[i]) << 8 ^ static_cast<unsigned char>(all[i + 1]) << 4 ^ static_cast<unsigned char>(all[i + 2])) & 0xFFFF; };
    auto insert = [&](size_t i) {
        if (i + 2 >= all.size()) return;
        unsigned h = hash(i);
        previous[i] = head[h];
        head[h] = static_cast<long>(i);
    };
    for (size_t i = 0; i < window; ++i) insert(i);
    size_t n = 0;  // bytes made
    while (n < data.size()) {
        size_t at = window + n;
        // How far back this copy may reach: the position code as it will stand.
        int will = grown;
        while (will < 128 && n > 64u * static_cast<unsigned>(will)) ++will;
        size_t reach = std::min(window, static_cast<size_t>(will) * 64);
        size_t best = 0, best_distance = 0;
        size_t longest = std::min(limits.max_match, data.size() - n);
        if (longest >= min_match && at + 2 < all.size()) {
            size_t tries = 0;
            for (long k = head[hash(at)]; k >= 0 && tries < limits.max_chain; k = previous[static_cast<size_t>(k)], ++tries) {
                size_t distance = at - static_cast<size_t>(k);
                if (distance > reach) break;
                size_t len = 0;
                while (len < longest && all[static_cast<size_t>(k) + len] == all[at + len]) ++len;
                if (len > best) {
                    best = len;
                    best_distance = distance;
                }
            }
        }
        if (best < min_match) {
            send_c(static_cast<unsigned char>(data[n]));
            insert(at);
            ++n;
            continue;
        }
        if (best < 32) {
            send_c(static_cast<int>(best + 253));
        } else {
            send_c(285);
            w.put(static_cast<unsigned>(best - 32), 8);
        }
        while (grown < will) {
            p.grow(grown);
            count_p(grown);
            ++grown;
        }
        size_t position = best_distance - 1;
        bits.clear();
        p.code(static_cast<int>(position >> 6), bits);
        w.bits(bits);
        count_p(static_cast<int>(position >> 6));
        w.put(static_cast<unsigned>(position & 63), 6);
        for (size_t k = 0; k < best; ++k) insert(at + k);
        ++st.copies;
        if (best_distance > n) ++st.into_spaces;
        st.longest = std::max(st.longest, best);
        n += best;
    }
    return w.bytes;
}

}  // namespace lh2
