// Shrinks the circuit of one S-box.
//
//   sbox_search --box N --start FILE --seed S (--seconds T | --generations K)
//               --out FILE [--mode rebuild|windows|evolve|mix] [--ternary]
//
// FILE holds circuits in the text form of circuit.hpp; the search starts
// from the one of box N (or, with --fresh, from one built anew), writes the
// smallest circuit found to --out each time it shrinks (a stop loses
// nothing) and logs each gain with the step it came at. The same arguments
// with --generations set to that step give the same circuit.
//
// Steps, by mode:
//   rebuild  one to four outputs built again (build.hpp) in the pool of the
//            gates the others need; or gates taken out with all that depends
//            on them and the outputs they fed built again (--cuts); or a
//            window rewrite (--windows). A step that costs no more is taken,
//            one that costs a gate more now and then (--worse).
//   windows  window rewrites only (window.hpp): improving ones, and with
//            chance --neutral one of the same size, to move along a plateau.
//   evolve   a gate list with unused slots (--slack); a few children a step,
//            each with random changes up to one that matters; the best child
//            replaces the parent if it computes the box with no more gates,
//            so that unused gates drift and may become useful.
//   mix      evolve and windows in turn (--phase-evolve, --phase-windows).
// --ternary (not with rebuild) lets a gate be any function of three signals
// and counts the instructions: the gates, and an XOR for each output that cannot be folded
// into the gate that makes it (a gate of at most two signals that nothing
// else reads).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "build.hpp"
#include "circuit.hpp"
#include "window.hpp"

namespace sbox {
namespace {

struct Options {
    int box = -1;
    std::string start, out, tables = "src/Des/tables.hpp", mode = "rebuild";
    std::uint64_t seed = 1;
    double seconds = 60;
    long long generations = -1;  // stop after this many steps instead of a time
    bool ternary = false;
    bool fresh = false;
    // rebuild
    double windows = 0, cuts = 0, look2 = 0.2, worse = 0;
    int cut_most = 3;
    int joins = 0;  // at most this many and/or joins tried at a leaf (0: none)
    // windows
    int window = 8, window_min = 3, extras = 2;
    double neutral = 0.3;
    long conflicts = 5000;
    // evolve
    int slack = 0;  // unused slots (0: as many as the start has gates)
    int children = 4;
    long long stall = 0;  // back to the best after this many steps without a gain
    // mix
    long long phase_evolve = 2000000, phase_windows = 2000;
};

constexpr unsigned kBinaryOps[4] = {kAnd, kOr, kXor, kAndNot};

class Search {
public:
    Search(const Options& o, const Targets& t) : o_(o), t_(t), rng_{o.seed * 0x2545F4914F6CDD1Dull + 17} {
        v_.assign(kInputs, 0);
        for (int k = 0; k < 6; ++k) v_[k] = InputTable(k);
        v_[kOnes] = ~Table{0};
        t0_ = std::chrono::steady_clock::now();
    }

    int Run(const Circuit& start) {
        Circuit first = o_.fresh ? Rebuild(start, RandomOrder(4), RandomParams()) : Compact(start);
        best_ = first;
        best_cost_ = Cost(first);
        if (best_cost_ < 0) {
            std::fprintf(stderr, "the start circuit of S%d is wrong\n", o_.box + 1);
            return 1;
        }
        std::fprintf(stderr, "S%d seed %llu: start %d\n", o_.box + 1, Seed(), best_cost_);
        Save();
        if (o_.mode == "rebuild") {
            Rebuilds(first, -1);
        } else if (o_.mode == "windows") {
            Windows(first, -1);
        } else if (o_.mode == "evolve") {
            Evolve(first, -1);
        } else if (o_.mode == "mix") {
            Circuit cur = first;
            for (int phase = 0; !Done(); ++phase)
                cur = phase % 2 == 0 ? Evolve(cur, o_.phase_evolve) : Windows(cur, o_.phase_windows);
        } else {
            std::fprintf(stderr, "unknown mode %s\n", o_.mode.c_str());
            return 2;
        }
        const char* names[4] = {"window", "cut", "rebuild", "rebuild2"};
        for (int k = 0; k < 4; ++k)
            if (stats_[k].tries)
                std::fprintf(stderr, "  %s: %lld tries, %.1f s, %lld no worse, %lld better\n", names[k], stats_[k].tries,
                             stats_[k].seconds, stats_[k].taken, stats_[k].gains);
        std::fprintf(stderr, "S%d seed %llu: best %d after %lld steps\n", o_.box + 1, Seed(), best_cost_, steps_);
        return 0;
    }

private:
    unsigned long long Seed() const { return static_cast<unsigned long long>(o_.seed); }
    double Elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count(); }
    // Steps exactly; time (not exactly reproducible) now and then.
    bool Done() const {
        if (o_.generations >= 0) return steps_ >= o_.generations;
        return (o_.mode != "evolve" && o_.mode != "mix") || (steps_ & 1023) == 0 ? Elapsed() > o_.seconds : false;
    }

    // One step done; a circuit better than any before is logged and saved.
    void Step(const Circuit& c, int cost) {
        ++steps_;
        if (cost >= 0 && cost < best_cost_) {
            best_ = c;
            best_cost_ = cost;
            std::fprintf(stderr, "S%d seed %llu: %d at step %lld (%.0f s)\n", o_.box + 1, Seed(), cost, steps_, Elapsed());
            Save();
        }
    }

    void Save() {
        if (o_.out.empty()) return;
        const std::string tmp = o_.out + ".tmp";
        {
            std::ofstream f(tmp);
            const Circuit c = Compact(best_);
            f << "# cost " << best_cost_ << ", gates " << c.gates.size() << "\nS" << o_.box + 1 << "\n" << Write(c) << "end\n";
        }
        std::rename(tmp.c_str(), o_.out.c_str());
    }

    // Instructions of a circuit: its needed gates, and with --ternary the
    // output XORs that cannot be folded; -1 if it does not compute the box.
    int Cost(const Circuit& c) { return Cost(c, v_, need_); }
    int Cost(const Circuit& c, std::vector<Table>& v, std::vector<unsigned char>& need) {
        const int n = static_cast<int>(c.gates.size());
        need.assign(kInputs + n, 0);
        for (int q = 0; q < 4; ++q) need[c.out[q]] = 1;
        for (int i = n - 1; i >= 0; --i) {
            if (!need[kInputs + i]) continue;
            const Gate& g = c.gates[i];
            if (UsesA(g.imm)) need[g.a] = 1;
            if (UsesB(g.imm)) need[g.b] = 1;
            if (g.c >= 0 && UsesC(g.imm)) need[g.c] = 1;
        }
        v.resize(kInputs + n);
        int gates = 0;
        for (int i = 0; i < n; ++i) {
            if (!need[kInputs + i]) continue;
            const Gate& g = c.gates[i];
            v[kInputs + i] = Apply(g.imm, v[g.a], v[g.b], g.c < 0 ? 0 : v[g.c]);
            ++gates;
        }
        for (int q = 0; q < 4; ++q)
            if (v[c.out[q]] != t_.out[q]) return -1;
        if (!o_.ternary) return gates;
        uses_.assign(kInputs + n, 0);
        for (int i = 0; i < n; ++i) {
            if (!need[kInputs + i]) continue;
            const Gate& g = c.gates[i];
            if (UsesA(g.imm)) ++uses_[g.a];
            if (UsesB(g.imm)) ++uses_[g.b];
            if (g.c >= 0 && UsesC(g.imm)) ++uses_[g.c];
        }
        for (int q = 0; q < 4; ++q) ++uses_[c.out[q]];
        int xors = 0;
        for (int q = 0; q < 4; ++q) {
            const int s = c.out[q];
            if (s < kInputs || uses_[s] != 1) {
                ++xors;
                continue;
            }
            const Gate& g = c.gates[s - kInputs];
            if (UsesA(g.imm) + UsesB(g.imm) + (g.c >= 0 && UsesC(g.imm)) > 2) ++xors;
        }
        return gates + xors;
    }

    // --- rebuild ---------------------------------------------------------

    // Rebuilds the outputs of `order` in the pool of the gates that the
    // other outputs need, leaving out the gates of `cut` (signals) and all
    // that depend on them; an output that depends on them is rebuilt too.
    Circuit Rebuild(const Circuit& cur, std::vector<int> order, const BuildParams& bp, const std::vector<bool>* cut = nullptr) {
        const int n = static_cast<int>(cur.gates.size());
        std::vector<bool> gone(kInputs + n);
        if (cut) {
            for (int i = 0; i < n; ++i) {
                const Gate& g = cur.gates[i];
                const int s = kInputs + i;
                gone[s] = (*cut)[s] || (UsesA(g.imm) && gone[g.a]) || (UsesB(g.imm) && gone[g.b]) ||
                          (g.c >= 0 && UsesC(g.imm) && gone[g.c]);
            }
            for (int q = 0; q < 4; ++q)
                if (gone[cur.out[q]] && std::find(order.begin(), order.end(), q) == order.end()) order.push_back(q);
        }
        bool rebuilt[4] = {};
        for (int q : order) rebuilt[q] = true;
        Circuit others = cur;
        int keep = -1;
        for (int q = 0; q < 4; ++q)
            if (!rebuilt[q]) keep = q;
        Pool pool;
        int outs[4];
        if (keep >= 0) {
            for (int q = 0; q < 4; ++q)
                if (rebuilt[q]) others.out[q] = others.out[keep];
            const auto need = Needed(others);
            std::vector<int> where(kInputs + n);
            for (int k = 0; k < kInputs; ++k) where[k] = k;
            for (int i = 0; i < n; ++i) {
                if (!need[kInputs + i]) continue;
                const Gate& g = cur.gates[i];
                where[kInputs + i] = pool.Add(g.imm, where[g.a], where[g.b]);
            }
            for (int q = 0; q < 4; ++q)
                if (!rebuilt[q]) outs[q] = where[cur.out[q]];
        }
        Builder b(pool, bp);
        for (int q : order) outs[q] = b.Build(t_.out[q], ~Table{0});
        return Compact(Extract(pool, outs));
    }

    BuildParams RandomParams() {
        BuildParams bp;
        bp.look = rng_.Chance(o_.look2) ? 2 : 1;
        bp.pool_selectors = static_cast<int>(rng_.Below(4));
        bp.three = rng_.Chance(0.9);
        if (o_.joins > 0) bp.joins = static_cast<int>(rng_.Below(o_.joins + 1));
        bp.seed = rng_.Next();
        return bp;
    }

    std::vector<int> RandomOrder(int count) {
        std::vector<int> all = {0, 1, 2, 3};
        for (int i = 3; i > 0; --i) std::swap(all[i], all[rng_.Below(i + 1)]);
        all.resize(count);
        return all;
    }

    WindowChoice RandomWindow(const Circuit& c) {
        WindowChoice w;
        w.root = static_cast<int>(rng_.Below(static_cast<unsigned>(c.gates.size())));
        w.size = o_.window_min + static_cast<int>(rng_.Below(o_.window - o_.window_min + 1));
        w.extras = static_cast<int>(rng_.Below(o_.extras + 1));
        w.seed = rng_.Next();
        w.spare = rng_.Chance(o_.neutral) ? 0 : 1;
        return w;
    }

    Circuit Rebuilds(const Circuit& start, long long budget) {
        Circuit cur = start;
        int cost = Cost(cur);
        const ExactLimits limits{o_.conflicts};
        for (long long k = 0; k != budget && !Done(); ++k) {
            Circuit next;
            int kind;  // for the statistics: window, cut, rebuild, rebuild looking two levels ahead
            const auto m0 = std::chrono::steady_clock::now();
            if (rng_.Chance(o_.windows)) {
                kind = 0;
                bool changed = false;
                next = Rewrite(cur, RandomWindow(cur), o_.ternary, limits, &changed);
            } else if (rng_.Chance(o_.cuts)) {
                kind = 1;
                std::vector<bool> cut(kInputs + cur.gates.size());
                const int count = 1 + static_cast<int>(rng_.Below(o_.cut_most));
                for (int j = 0; j < count; ++j) cut[kInputs + rng_.Below(static_cast<unsigned>(cur.gates.size()))] = true;
                const BuildParams bp = RandomParams();
                next = Rebuild(cur, RandomOrder(static_cast<int>(rng_.Below(2))), bp, &cut);
            } else {
                const unsigned r = rng_.Below(100);
                const int count = r < 50 ? 1 : r < 85 ? 2 : r < 97 ? 3 : 4;
                const BuildParams bp = RandomParams();
                kind = bp.look == 2 ? 3 : 2;
                next = Rebuild(cur, RandomOrder(count), bp);
            }
            const int nc = Cost(next);
            stats_[kind].tries++;
            stats_[kind].seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - m0).count();
            if (nc < 0) {
                std::fprintf(stderr, "a step broke the circuit\n");
                std::exit(1);
            }
            if (nc <= cost || (nc == cost + 1 && rng_.Chance(o_.worse))) {
                if (nc < cost) stats_[kind].gains++;
                if (nc <= cost) stats_[kind].taken++;
                cur = next;
                cost = nc;
            }
            Step(cur, cost);
            if (o_.stall > 0 && cost > best_cost_ && rng_.Chance(1.0 / o_.stall)) {
                cur = best_;
                cost = best_cost_;
            }
        }
        return cur;
    }

    // --- windows ---------------------------------------------------------

    Circuit Windows(const Circuit& start, long long budget) {
        Circuit cur = Compact(start);
        int cost = Cost(cur);
        const ExactLimits limits{o_.conflicts};
        for (long long k = 0; k != budget && !Done(); ++k) {
            bool changed = false;
            Circuit next = Rewrite(cur, RandomWindow(cur), o_.ternary, limits, &changed);
            if (changed) {
                const int nc = Cost(next);
                if (nc < 0) {
                    std::fprintf(stderr, "a rewrite broke the circuit\n");
                    std::exit(1);
                }
                if (nc <= cost) {
                    cur = next;
                    cost = nc;
                }
            }
            Step(cur, cost);
        }
        return cur;
    }

    // --- evolve ----------------------------------------------------------

    // Spreads the gates of `start` over `n` slots in their order, the other
    // slots random gates.
    Circuit Spread(const Circuit& start, int n) {
        Circuit c;
        const int m = static_cast<int>(start.gates.size());
        std::vector<int> where(kInputs + m);
        for (int k = 0; k < kInputs; ++k) where[k] = k;
        int placed = 0;
        for (int i = 0; i < n; ++i) {
            const int left = n - i, need = m - placed;
            if (need > 0 && static_cast<int>(rng_.Below(left)) < need) {
                Gate g = start.gates[placed];
                g.a = where[g.a];
                g.b = where[g.b];
                if (g.c >= 0) g.c = where[g.c];
                if (o_.ternary && g.c < 0) g.c = static_cast<int>(rng_.Below(kInputs + i));
                where[kInputs + placed] = kInputs + i;
                ++placed;
                c.gates.push_back(g);
            } else {
                c.gates.push_back(RandomGate(i));
            }
        }
        for (int q = 0; q < 4; ++q) c.out[q] = where[start.out[q]];
        return c;
    }

    Gate RandomGate(int i) {
        const int n = kInputs + i;
        Gate g;
        g.a = static_cast<int>(rng_.Below(n));
        g.b = static_cast<int>(rng_.Below(n));
        if (o_.ternary) {
            g.c = static_cast<int>(rng_.Below(n));
            g.imm = rng_.Below(256);
        } else {
            g.c = -1;
            g.imm = kBinaryOps[rng_.Below(4)];
        }
        return g;
    }

    // Changes random genes until one that matters has changed.
    void Mutate(Circuit& c, const std::vector<unsigned char>& need) {
        const int n = static_cast<int>(c.gates.size());
        const int per = o_.ternary ? 4 : 3;
        for (;;) {
            const unsigned gene = rng_.Below(per * n + 4);
            if (gene >= static_cast<unsigned>(per * n)) {
                const int q = static_cast<int>(gene - per * n);
                const int old = c.out[q];
                c.out[q] = kInputs + static_cast<int>(rng_.Below(n));
                if (c.out[q] != old) return;
                continue;
            }
            const int i = static_cast<int>(gene / per), part = static_cast<int>(gene % per);
            Gate& g = c.gates[i];
            const bool active = need[kInputs + i];
            if (part == 0) {
                const unsigned old = g.imm;
                g.imm = o_.ternary ? (rng_.Below(2) ? g.imm ^ (1u << rng_.Below(8)) : rng_.Below(256)) : kBinaryOps[rng_.Below(4)];
                if (active && g.imm != old) return;
            } else {
                int& operand = part == 1 ? g.a : part == 2 ? g.b : g.c;
                const int old = operand;
                operand = static_cast<int>(rng_.Below(kInputs + i));
                const bool read = part == 1 ? UsesA(g.imm) : part == 2 ? UsesB(g.imm) : UsesC(g.imm);
                if (active && read && operand != old) return;
            }
        }
    }

    Circuit Evolve(const Circuit& start, long long budget) {
        Circuit first = Compact(start);
        if (o_.ternary)
            for (Gate& g : first.gates)
                if (g.c < 0) g.c = 0;
        const int n = static_cast<int>(first.gates.size()) + (o_.slack > 0 ? o_.slack : static_cast<int>(first.gates.size()));
        std::vector<Table> cv;
        std::vector<unsigned char> cneed;
        Circuit parent = Spread(first, n), child, pick;
        int cost = Cost(parent);
        std::vector<unsigned char> need = need_;
        std::vector<Table> v = v_;
        Circuit phase_best = parent;
        int phase_cost = cost;
        long long since = 0;
        for (long long k = 0; k != budget && !Done(); ++k) {
            int pick_cost = -1;
            for (int j = 0; j < o_.children; ++j) {
                child = parent;
                Mutate(child, need);
                cv = v;
                const int cc = Cost(child, cv, cneed);
                if (cc >= 0 && (pick_cost < 0 || cc < pick_cost)) {
                    pick_cost = cc;
                    pick = child;
                }
            }
            ++since;
            if (pick_cost >= 0 && pick_cost <= cost) {
                parent = pick;
                cost = pick_cost;
                Cost(parent, v, need);
                if (cost < phase_cost) {
                    phase_best = parent;
                    phase_cost = cost;
                    since = 0;
                }
            }
            Step(parent, cost);
            if (o_.stall > 0 && since >= o_.stall) {
                parent = Spread(Compact(phase_best), n);
                cost = Cost(parent, v, need);
                since = 0;
            }
        }
        return Compact(phase_best);
    }

    Options o_;
    Targets t_;
    Rng rng_;
    std::chrono::steady_clock::time_point t0_;
    long long steps_ = 0;
    Circuit best_;
    int best_cost_ = 0;
    std::vector<Table> v_;
    std::vector<unsigned char> need_, uses_;
    struct Stat {
        long long tries = 0, taken = 0, gains = 0;
        double seconds = 0;
    } stats_[4];
};

int Main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--box") o.box = std::stoi(next()) - 1;
        else if (a == "--start") o.start = next();
        else if (a == "--out") o.out = next();
        else if (a == "--tables") o.tables = next();
        else if (a == "--mode") o.mode = next();
        else if (a == "--seed") o.seed = std::stoull(next());
        else if (a == "--seconds") o.seconds = std::stod(next());
        else if (a == "--generations") o.generations = std::stoll(next());
        else if (a == "--ternary") o.ternary = true;
        else if (a == "--fresh") o.fresh = true;
        else if (a == "--windows") o.windows = std::stod(next());
        else if (a == "--cuts") o.cuts = std::stod(next());
        else if (a == "--cut-most") o.cut_most = std::stoi(next());
        else if (a == "--joins") o.joins = std::stoi(next());
        else if (a == "--look2") o.look2 = std::stod(next());
        else if (a == "--worse") o.worse = std::stod(next());
        else if (a == "--window") o.window = std::stoi(next());
        else if (a == "--window-min") o.window_min = std::stoi(next());
        else if (a == "--extras") o.extras = std::stoi(next());
        else if (a == "--neutral") o.neutral = std::stod(next());
        else if (a == "--conflicts") o.conflicts = std::stol(next());
        else if (a == "--slack") o.slack = std::stoi(next());
        else if (a == "--children") o.children = std::stoi(next());
        else if (a == "--stall") o.stall = std::stoll(next());
        else if (a == "--phase-evolve") o.phase_evolve = std::stoll(next());
        else if (a == "--phase-windows") o.phase_windows = std::stoll(next());
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (o.box < 0 || o.box > 7 || o.start.empty() || o.window < o.window_min) {
        std::fprintf(stderr, "usage: sbox_search --box N --start FILE [--seed S] [--seconds T] [--out FILE] [--mode M] [--ternary]\n");
        return 2;
    }
    if (o.ternary && o.mode == "rebuild") {
        // The builder of the rebuild steps makes two-input gates only; on a
        // circuit with three-input gates its steps give wrong circuits.
        std::fprintf(stderr, "--ternary needs --mode windows, evolve or mix\n");
        return 2;
    }
    const auto boxes = ReadBoxes(o.tables);
    for (const Named& n : ReadFile(o.start)) {
        if (n.box != o.box) continue;
        if (!Computes(n.circuit, boxes[o.box])) {
            std::fprintf(stderr, "%s: the circuit of S%d does not compute it\n", o.start.c_str(), o.box + 1);
            return 1;
        }
        Search s(o, boxes[o.box]);
        return s.Run(n.circuit);
    }
    std::fprintf(stderr, "%s has no circuit for S%d\n", o.start.c_str(), o.box + 1);
    return 1;
}

}  // namespace
}  // namespace sbox

int main(int argc, char** argv) { return sbox::Main(argc, argv); }
