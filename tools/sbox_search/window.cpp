#include "window.hpp"

#include "build.hpp"

#include <algorithm>

namespace sbox {

namespace {

// Signals a gate reads (those its table depends on).
int Reads(const Gate& g, int out[3]) {
    int n = 0;
    if (UsesA(g.imm)) out[n++] = g.a;
    if (UsesB(g.imm)) out[n++] = g.b;
    if (g.c >= 0 && UsesC(g.imm)) out[n++] = g.c;
    return n;
}

}  // namespace

Circuit Rewrite(const Circuit& c, const WindowChoice& w, bool ternary, const ExactLimits& limits, bool* changed) {
    *changed = false;
    const int n = static_cast<int>(c.gates.size());
    const int total = kInputs + n;
    if (w.root < 0 || w.root >= n) return c;
    Rng rng{w.seed};
    std::vector<std::vector<int>> readers(total);
    for (int i = 0; i < n; ++i) {
        int r[3];
        const int k = Reads(c.gates[i], r);
        for (int j = 0; j < k; ++j) readers[r[j]].push_back(kInputs + i);
    }
    std::vector<bool> out_signal(total);
    for (int q = 0; q < 4; ++q) out_signal[c.out[q]] = true;

    // Grow the window from the root through fan-ins, preferring gates that
    // only the window reads (they vanish with it).
    std::vector<bool> in(total);
    in[kInputs + w.root] = true;
    int size = 1;
    while (size < w.size) {
        std::vector<int> inner, other;
        for (int s = kInputs; s < total; ++s) {
            if (!in[s]) continue;
            int r[3];
            const int k = Reads(c.gates[s - kInputs], r);
            for (int j = 0; j < k; ++j) {
                const int f = r[j];
                if (f < kInputs || in[f]) continue;
                bool only = !out_signal[f];
                for (int rd : readers[f]) only = only && in[rd];
                (only ? inner : other).push_back(f);
            }
        }
        if (inner.empty() && other.empty()) break;
        const auto& from = !inner.empty() && (other.empty() || rng.Below(4) != 0) ? inner : other;
        in[from[rng.Below(static_cast<unsigned>(from.size()))]] = true;
        ++size;
    }
    // Its fan-out cone (the new gates may not read it), inputs and targets.
    std::vector<bool> cone(total);
    for (int s = kInputs; s < total; ++s) {
        if (in[s]) {
            cone[s] = true;
            continue;
        }
        int r[3];
        const int k = Reads(c.gates[s - kInputs], r);
        for (int j = 0; j < k; ++j) cone[s] = cone[s] || cone[r[j]];
    }
    std::vector<int> pool, targets;
    std::vector<bool> pooled(total);
    for (int s = kInputs; s < total; ++s) {
        if (!in[s]) continue;
        int r[3];
        const int k = Reads(c.gates[s - kInputs], r);
        for (int j = 0; j < k; ++j)
            if (!in[r[j]] && !pooled[r[j]]) {
                pooled[r[j]] = true;
                pool.push_back(r[j]);
            }
        bool outside = out_signal[s];
        for (int rd : readers[s]) outside = outside || !in[rd];
        if (outside) targets.push_back(s);
    }
    // A window that a path leaves and enters again cannot be replaced.
    for (int s : pool)
        if (cone[s]) return c;
    if (!ternary && !pooled[kOnes]) {
        pooled[kOnes] = true;
        pool.push_back(kOnes);
    }
    std::vector<int> free_signals;
    for (int s = 0; s < total; ++s)
        if (!cone[s] && !pooled[s] && s != kOnes) free_signals.push_back(s);
    for (int e = 0; e < w.extras && !free_signals.empty(); ++e) {
        const unsigned at = rng.Below(static_cast<unsigned>(free_signals.size()));
        pool.push_back(free_signals[at]);
        free_signals.erase(free_signals.begin() + at);
    }
    const int k = size - w.spare;
    if (targets.empty() || k < 1) return c;

    const auto v = Evaluate(c);
    std::vector<Table> pool_tables;
    for (int s : pool) pool_tables.push_back(v[s]);
    std::vector<Wanted> wanted;
    for (int s : targets) wanted.push_back({v[s], ~Table{0}});
    auto found = Synthesize(pool_tables, wanted, k, ternary, limits);
    if (!found) return c;
    // With spare gates to find, as few gates as the solver finds.
    for (int fewer = k - 1; w.spare > 0 && fewer >= 1; --fewer) {
        auto smaller = Synthesize(pool_tables, wanted, fewer, ternary, limits);
        if (!smaller) break;
        found = std::move(smaller);
    }

    // Gates outside the cone, the new gates, then the rest of the cone.
    Circuit r;
    std::vector<int> where(total, -1);
    for (int s = 0; s < kInputs; ++s) where[s] = s;
    auto place = [&](Gate g) {
        r.gates.push_back(g);
        return kInputs + static_cast<int>(r.gates.size()) - 1;
    };
    auto moved = [&](Gate g) {
        g.a = where[g.a];
        g.b = where[g.b];
        if (g.c >= 0) g.c = where[g.c];
        return g;
    };
    for (int s = kInputs; s < total; ++s)
        if (!cone[s]) where[s] = place(moved(c.gates[s - kInputs]));
    const int np = static_cast<int>(pool.size());
    std::vector<int> fresh(found->gates.size());
    auto map = [&](int j) { return j < np ? where[pool[j]] : fresh[j - np]; };
    for (std::size_t i = 0; i < found->gates.size(); ++i) {
        Gate g = found->gates[i];
        g.a = map(g.a);
        g.b = map(g.b);
        if (g.c >= 0) g.c = map(g.c);
        fresh[i] = place(g);
    }
    for (std::size_t t = 0; t < targets.size(); ++t) where[targets[t]] = map(found->target[t]);
    for (int s = kInputs; s < total; ++s)
        if (cone[s] && !in[s]) where[s] = place(moved(c.gates[s - kInputs]));
    for (int q = 0; q < 4; ++q) r.out[q] = where[c.out[q]];
    r = Compact(r);
    *changed = Write(r) != Write(c);
    return r;
}

}  // namespace sbox
