// Smallest circuits by SAT: k new gates over a pool of known signals that
// give every target on the rows of its mask.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "circuit.hpp"

namespace sbox {

struct Wanted {
    Table value;
    Table mask;  // rows where it matters
};

struct Found {
    // Gate i reads pool signals 0..n-1 and new gates n.. (n = pool size).
    std::vector<Gate> gates;
    std::vector<int> target;  // signal (pool or new) that gives each target
};

struct ExactLimits {
    long conflicts = 20000;  // per solver call; past it the call gives up
};

// Two-input gates of the portable set (and, or, xor, and-not either way),
// or with `ternary` any function of three signals. nullopt: none found
// within the limits (unsatisfiable or given up: `proved` says which).
std::optional<Found> Synthesize(const std::vector<Table>& pool, const std::vector<Wanted>& targets, int k, bool ternary,
                                const ExactLimits& limits, bool* proved = nullptr);

}  // namespace sbox
