// Local rewriting: a few connected gates of a circuit (a window) are
// replaced by a smallest circuit that gives the same signals to the rest,
// found by SAT over the window's inputs.
#pragma once

#include <cstdint>
#include <vector>

#include "circuit.hpp"
#include "exact.hpp"

namespace sbox {

struct WindowChoice {
    int root;             // gate the window grows from
    int size;             // gates it takes at most
    int extras;           // signals outside it that the new gates may read too
    std::uint64_t seed;   // which fan-in gates and extra signals it takes
    int spare;            // gates fewer than the window that must do (0: same count)
};

// The circuit with the window rewritten (no gate more than before after
// unused gates are dropped), or the same circuit if no rewrite was found.
// `changed` tells whether it differs.
Circuit Rewrite(const Circuit& c, const WindowChoice& w, bool ternary, const ExactLimits& limits, bool* changed);

}  // namespace sbox
