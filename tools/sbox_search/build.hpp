// Builds the outputs of a box one after another in one shared pool of
// signals (the inputs, ones, every gate made so far), each from the pool
// with as few new gates as the builder finds:
//   - a signal of the pool, or up to three gates over the pool, found by
//     trying them all (exactly so for one and two gates; for three, two
//     one-gate signals joined by a gate: every XOR join, a bounded
//     number of AND, OR and AND-NOT joins);
//   - else a split on a selector s (an input, or a gate of the pool): the
//     target is put together from signals that only have to agree with it
//     on one side of s, each built the same way on the smaller set of rows
//     (A ^ (s & B), A | (s & B), AndNot(A, s & B), their mirrors with
//     AndNot(B, s), A ^ (s | B), and the select (s & B) | AndNot(A, s)).
// The first `look` levels of splits try every selector and form and keep
// the cheapest; deeper levels take the split whose halves look cheapest,
// ties broken by the seeded generator.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "circuit.hpp"

namespace sbox {

struct Rng {
    std::uint64_t s;
    std::uint64_t Next() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    unsigned Below(unsigned n) { return static_cast<unsigned>((Next() >> 32) * n >> 32); }
    bool Chance(double p) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p; }
};

// Signals in order: 0..6 the inputs and ones, then gates over earlier ones.
class Pool {
public:
    Pool();
    int Size() const { return static_cast<int>(tab_.size()); }
    Table Value(int s) const { return tab_[s]; }
    const Gate& How(int s) const { return how_[s]; }
    // A gate over pool signals; an existing signal with the same table
    // instead, if there is one.
    int Add(unsigned imm, int a, int b);
    // Forgets every signal from `size` on.
    void Truncate(int size);
    // One-gate signals over the pool, kept up to date with it.
    struct Pair {
        Table value;
        unsigned imm;
        int a, b;
    };
    const std::vector<Pair>& Pairs();
    // The first one-gate signal from k on equal to `want` on the rows of
    // `mask`, or -1 (Pairs() must be up to date).
    int FindPair(Table want, Table mask, int k = 0) const;
    int Find(Table t) const {
        auto it = index_.find(t);
        return it == index_.end() ? -1 : it->second;
    }

private:
    std::vector<Table> tab_;
    std::vector<Gate> how_;
    std::unordered_map<Table, int> index_;
    std::vector<Pair> pairs_;
    std::vector<Table> pair_values_;
    std::vector<std::size_t> pairs_upto_;  // pairs_ size once signals 0..k-1 are paired
};

// Open addressing from tables to small numbers, cleared in O(1).
class FlatIndex {
public:
    void Reset(int n);
    void Insert(Table key, int val);  // keeps the first value of a key
    int Find(Table key) const;         // -1 if absent

private:
    std::size_t Hash(Table k) const { return static_cast<std::size_t>((k ^ (k >> 29)) * 0x9E3779B97F4A7C15ull >> shift_); }
    std::vector<Table> keys_;
    std::vector<int> vals_;
    std::vector<std::uint32_t> stamp_;
    std::uint32_t now_ = 0;
    std::size_t mask_ = 0;
    int shift_ = 60;
};

// One way to make a leaf: up to three gates, the last giving the target.
struct Plan {
    int cost;
    // kind 0: signal x; 1: pair p; 2: op(z, pair p) with outer imm and the
    // order; 3: op(pair p, pair q).
    int kind;
    int x, p, q;
    unsigned imm;
    bool pair_first;
};

struct BuildParams {
    int look = 1;            // levels of splits that try everything
    int pool_selectors = 2;  // gates of the pool tried as selectors too
    bool three = true;       // search three-gate joins at the leaves
    int joins = 0;           // one-gate signals tried in and/or joins of two (XOR joins: all)
    std::uint64_t seed = 1;
};

class Builder {
public:
    Builder(Pool& pool, const BuildParams& p) : p_(pool), params_(p), rng_{p.seed} {}
    // A signal equal to t on the rows of m.
    int Build(Table t, Table m) { return Build(t, m, 0); }

private:
    int Build(Table t, Table m, int depth);
    // Up to `most` gates over the pool; -1 if that is not enough.
    int Leaf(Table t, Table m, int most);
    int LeafCost(Table t, Table m, int most);
    int Split(Table t, Table m, int s, int form, int depth);
    int Estimate(Table t, Table m, int s, int form);

    Pool& p_;
    BuildParams params_;
    Rng rng_;
    FlatIndex index_;
    std::vector<Plan> plans_;
};

// Live gates of the circuit made of the pool and the four outputs.
Circuit Extract(const Pool& pool, const int out[4]);

}  // namespace sbox
