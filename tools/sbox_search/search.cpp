// Shrinks the circuit of one S-box by an evolutionary local search over
// fixed-length gate lists (a parent and a few mutated children a step; a
// child that still computes the box with no more gates replaces the
// parent, so that unused gates drift freely and become useful later).
//
//   sbox_search --box N --start FILE --seed S --seconds T --out FILE
//               [--ternary] [--slack K] [--children L] [--stall G]
//
// FILE holds circuits in the text form of circuit.hpp; the search starts
// from the one of box N, writes the smallest circuit found to --out each
// time it shrinks (a stop loses nothing) and logs to standard error. The
// same arguments and the same --generations give the same circuit.
// --ternary lets every gate be any function of three signals and counts
// the instructions: the gates, plus an XOR for each output that cannot be
// folded into the gate that makes it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    std::string start, out, tables = "src/Des/tables.hpp";
    std::uint64_t seed = 1;
    double seconds = 60;
    long long generations = -1;  // stop after this many instead of a time
    bool ternary = false;
    int slack = 0;  // extra gates beyond the start circuit's (0: as many again)
    int children = 4;
    bool rebuild = false;  // rebuild steps (with --windows of them window rewrites)
    bool fresh = false;    // start from a circuit built anew
    double windows = 0;
    double cuts = 0;  // share of rebuild steps that take out gates and what depends on them
    int cut_most = 3;
    double look2 = 0.2;
    int window = 0;  // > 0: window rewriting, windows of up to this many gates
    int window_min = 3;
    int extras = 2;
    double neutral = 0.3;
    long conflicts = 5000;
    double penalty = 0;  // > 0: anneal, a wrong output bit costing this many gates
    double temp = 1;
    double worse = 0;  // chance to take a child one gate worse
    long long stall = 0;  // restart from the best after this many steps without a gain
};

constexpr unsigned kBinaryOps[4] = {kAnd, kOr, kXor, kAndNot};

class Search {
public:
    Search(const Options& o, const Targets& t) : o_(o), t_(t), rng_{o.seed * 0x2545F4914F6CDD1Dull + 17} {}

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

    // Instructions of a circuit (its needed gates, and in the ternary form
    // the output XORs that cannot be folded), or -1 if it is wrong.
    int Cost(const Circuit& c, std::vector<Table>& v, std::vector<unsigned char>& need, std::vector<unsigned char>& uses) {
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
        wrong_ = 0;
        for (int q = 0; q < 4; ++q) wrong_ += __builtin_popcountll(v[c.out[q]] ^ t_.out[q]);
        if (wrong_ && o_.penalty <= 0) return -1;
        if (!o_.ternary) return gates;
        // An output folds into its gate if that gate reads at most two
        // signals and nothing else reads it.
        uses.assign(kInputs + n, 0);
        for (int i = 0; i < n; ++i) {
            if (!need[kInputs + i]) continue;
            const Gate& g = c.gates[i];
            if (UsesA(g.imm)) ++uses[g.a];
            if (UsesB(g.imm)) ++uses[g.b];
            if (g.c >= 0 && UsesC(g.imm)) ++uses[g.c];
        }
        for (int q = 0; q < 4; ++q) ++uses[c.out[q]];
        int xors = 0;
        for (int q = 0; q < 4; ++q) {
            const int s = c.out[q];
            if (s < kInputs || uses[s] != 1) {
                ++xors;
                continue;
            }
            const Gate& g = c.gates[s - kInputs];
            const int reads = UsesA(g.imm) + UsesB(g.imm) + (g.c >= 0 && UsesC(g.imm));
            if (reads > 2) ++xors;
        }
        return gates + xors;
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
                if (o_.ternary) {
                    g.imm = rng_.Below(2) ? g.imm ^ (1u << rng_.Below(8)) : rng_.Below(256);
                } else {
                    g.imm = kBinaryOps[rng_.Below(4)];
                }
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

    // Window rewriting: improving rewrites, and now and then one of the
    // same size, which moves the circuit along a plateau.
    int RunWindows(const Circuit& start) {
        Circuit cur = Compact(start);
        std::vector<Table> v(kInputs);
        for (int k = 0; k < 6; ++k) v[k] = InputTable(k);
        v[kOnes] = ~Table{0};
        std::vector<unsigned char> need, uses;
        int cost = Cost(cur, v, need, uses);
        Circuit best = cur;
        int best_cost = cost;
        std::fprintf(stderr, "S%d seed %llu: start %d\n", o_.box + 1, static_cast<unsigned long long>(o_.seed), cost);
        Save(best, best_cost);
        const auto t0 = std::chrono::steady_clock::now();
        ExactLimits limits{o_.conflicts};
        long long tries = 0, found = 0;
        for (;; ++tries) {
            if (o_.generations >= 0 ? tries >= o_.generations
                                    : std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() > o_.seconds)
                break;
            WindowChoice w;
            w.root = static_cast<int>(rng_.Below(static_cast<unsigned>(cur.gates.size())));
            w.size = o_.window_min + static_cast<int>(rng_.Below(o_.window - o_.window_min + 1));
            w.extras = static_cast<int>(rng_.Below(o_.extras + 1));
            w.seed = rng_.Next();
            w.spare = rng_.Chance(o_.neutral) ? 0 : 1;
            bool changed = false;
            Circuit next = Rewrite(cur, w, o_.ternary, limits, &changed);
            if (!changed) continue;
            const int nc = Cost(next, v, need, uses);
            if (nc < 0) {
                std::fprintf(stderr, "a rewrite broke the circuit\n");
                return 1;
            }
            if (nc > cost) continue;
            ++found;
            cur = next;
            cost = nc;
            if (cost < best_cost) {
                best = cur;
                best_cost = cost;
                std::fprintf(stderr, "S%d seed %llu: %d at try %lld (%.0f s)\n", o_.box + 1, static_cast<unsigned long long>(o_.seed), cost, tries + 1,
                             std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                Save(best, best_cost);
            }
        }
        std::fprintf(stderr, "S%d seed %llu: best %d after %lld tries, %lld rewrites\n", o_.box + 1, static_cast<unsigned long long>(o_.seed), best_cost, tries, found);
        return 0;
    }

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
        bp.seed = rng_.Next();
        return bp;
    }

    std::vector<int> RandomOrder(int count) {
        std::vector<int> all = {0, 1, 2, 3};
        for (int i = 3; i > 0; --i) std::swap(all[i], all[rng_.Below(i + 1)]);
        all.resize(count);
        return all;
    }

    // Large steps: one to four outputs built again from what the others
    // leave; now and then a window rewrite.
    int RunRebuilds(const Circuit& start) {
        std::vector<Table> v(kInputs);
        for (int k = 0; k < 6; ++k) v[k] = InputTable(k);
        v[kOnes] = ~Table{0};
        std::vector<unsigned char> need, uses;
        Circuit cur = o_.fresh ? Rebuild(start, RandomOrder(4), RandomParams()) : Compact(start);
        int cost = Cost(cur, v, need, uses);
        Circuit best = cur;
        int best_cost = cost;
        std::fprintf(stderr, "S%d seed %llu: start %d\n", o_.box + 1, static_cast<unsigned long long>(o_.seed), cost);
        Save(best, best_cost);
        const auto t0 = std::chrono::steady_clock::now();
        ExactLimits limits{o_.conflicts};
        long long tries = 0, taken = 0;
        for (;; ++tries) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (o_.generations >= 0 ? tries >= o_.generations : elapsed > o_.seconds) break;
            Circuit next;
            int kind = 0;  // for the statistics: window, cut, rebuild, rebuild looking two levels ahead
            const auto m0 = std::chrono::steady_clock::now();
            if (rng_.Chance(o_.windows)) {
                WindowChoice w;
                w.root = static_cast<int>(rng_.Below(static_cast<unsigned>(cur.gates.size())));
                w.size = o_.window_min + static_cast<int>(rng_.Below(o_.window - o_.window_min + 1));
                w.extras = static_cast<int>(rng_.Below(o_.extras + 1));
                w.seed = rng_.Next();
                w.spare = rng_.Chance(o_.neutral) ? 0 : 1;
                bool changed = false;
                next = Rewrite(cur, w, o_.ternary, limits, &changed);
                if (!changed) continue;
            } else if (rng_.Chance(o_.cuts)) {
                // Gates taken out with everything that depends on them.
                std::vector<bool> cut(kInputs + cur.gates.size());
                const int count = 1 + static_cast<int>(rng_.Below(o_.cut_most));
                for (int k = 0; k < count; ++k) cut[kInputs + rng_.Below(static_cast<unsigned>(cur.gates.size()))] = true;
                const BuildParams bp = RandomParams();
                kind = 1;
                next = Rebuild(cur, RandomOrder(static_cast<int>(rng_.Below(2))), bp, &cut);
            } else {
                const unsigned r = rng_.Below(100);
                const int count = r < 50 ? 1 : r < 85 ? 2 : r < 97 ? 3 : 4;
                const BuildParams bp = RandomParams();
                kind = bp.look == 2 ? 3 : 2;
                next = Rebuild(cur, RandomOrder(count), bp);
            }
            stats_[kind].tries++;
            stats_[kind].seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - m0).count();
            const int nc = Cost(next, v, need, uses);
            if (nc < 0) {
                std::fprintf(stderr, "a step broke the circuit\n");
                return 1;
            }
            if (nc > cost + 1 || (nc == cost + 1 && !rng_.Chance(o_.worse))) continue;
            ++taken;
            if (nc < cost) stats_[kind].gains++;
            if (nc <= cost) stats_[kind].taken++;
            cur = next;
            cost = nc;
            if (cost < best_cost) {
                best = cur;
                best_cost = cost;
                std::fprintf(stderr, "S%d seed %llu: %d at try %lld (%.0f s)\n", o_.box + 1, static_cast<unsigned long long>(o_.seed), cost, tries + 1, elapsed);
                Save(best, best_cost);
            }
            if (o_.stall > 0 && cost > best_cost && rng_.Chance(1.0 / o_.stall)) {
                cur = best;
                cost = best_cost;
            }
        }
        const char* names[4] = {"window", "cut", "rebuild", "rebuild2"};
        for (int k = 0; k < 4; ++k)
            std::fprintf(stderr, "  %s: %lld tries, %.1f s, %lld no worse, %lld better\n", names[k], stats_[k].tries, stats_[k].seconds, stats_[k].taken, stats_[k].gains);
        std::fprintf(stderr, "S%d seed %llu: best %d after %lld tries, %lld taken\n", o_.box + 1, static_cast<unsigned long long>(o_.seed), best_cost, tries, taken);
        return 0;
    }

    int Run(const Circuit& start) {
        if (o_.rebuild) return RunRebuilds(start);
        if (o_.window > 0) return RunWindows(start);
        Circuit first = Compact(start);
        if (o_.ternary)
            for (Gate& g : first.gates)
                if (g.c < 0) g.c = 0;
        const int n = static_cast<int>(first.gates.size()) + (o_.slack > 0 ? o_.slack : static_cast<int>(first.gates.size()));
        std::vector<Table> v(kInputs), cv;
        for (int k = 0; k < 6; ++k) v[k] = InputTable(k);
        v[kOnes] = ~Table{0};
        std::vector<unsigned char> need, uses, cneed;
        Circuit parent = Spread(first, n);
        int cost = Cost(parent, v, need, uses);
        if (cost < 0) {
            std::fprintf(stderr, "the start circuit of S%d is wrong\n", o_.box + 1);
            return 1;
        }
        Circuit best = parent;
        int best_cost = cost;
        score_ = cost;
        std::fprintf(stderr, "S%d seed %llu: start %d\n", o_.box + 1, static_cast<unsigned long long>(o_.seed), cost);
        Save(best, best_cost);
        const auto t0 = std::chrono::steady_clock::now();
        long long since = 0;
        Circuit child, pick;
        for (long long gen = 0;; ++gen) {
            if (o_.generations >= 0 ? gen >= o_.generations
                                    : (gen & 4095) == 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() > o_.seconds)
                break;
            steps_ = gen + 1;
            int pick_cost = -1;
            if (o_.penalty > 0) {
                // Annealing over gates + penalty * wrong output bits.
                child = parent;
                Mutate(child, need);
                cv = v;
                const int cc = Cost(child, cv, cneed, uses);
                const double score = cc + o_.penalty * wrong_;
                const double delta = score - score_;
                ++since;
                if (delta <= 0 || rng_.Chance(std::exp(-delta / o_.temp))) {
                    parent = child;
                    std::swap(v, cv);
                    std::swap(need, cneed);
                    score_ = score;
                    if (wrong_ == 0 && cc < best_cost) {
                        best = parent;
                        best_cost = cc;
                        since = 0;
                        std::fprintf(stderr, "S%d seed %llu: %d at step %lld\n", o_.box + 1, static_cast<unsigned long long>(o_.seed), cc, gen + 1);
                        Save(best, best_cost);
                    }
                }
                if (o_.stall > 0 && since >= o_.stall) {
                    parent = Spread(Compact(best), n);
                    score_ = Cost(parent, v, need, uses);
                    since = 0;
                }
                continue;
            }
            for (int k = 0; k < o_.children; ++k) {
                child = parent;
                Mutate(child, need);
                cv = v;
                const int cc = Cost(child, cv, cneed, uses);
                if (cc >= 0 && (pick_cost < 0 || cc < pick_cost)) {
                    pick_cost = cc;
                    pick = child;
                }
            }
            ++since;
            // Now and then a step that costs a gate more, to leave a plateau.
            const bool worse_ok = pick_cost == cost + 1 && o_.worse > 0 && rng_.Chance(o_.worse);
            if (pick_cost >= 0 && (pick_cost <= cost || worse_ok)) {
                parent = pick;
                cost = pick_cost;
                Cost(parent, v, need, uses);
                if (cost < best_cost) {
                    best = parent;
                    best_cost = cost;
                    since = 0;
                    std::fprintf(stderr, "S%d seed %llu: %d at step %lld\n", o_.box + 1, static_cast<unsigned long long>(o_.seed), cost, gen + 1);
                    Save(best, best_cost);
                }
            }
            if (o_.stall > 0 && since >= o_.stall) {
                parent = Spread(Compact(best), n);
                cost = Cost(parent, v, need, uses);
                since = 0;
            }
        }
        std::fprintf(stderr, "S%d seed %llu: best %d after %lld steps\n", o_.box + 1, static_cast<unsigned long long>(o_.seed), best_cost, steps_);
        return 0;
    }

    void Save(const Circuit& c, int cost) {
        if (o_.out.empty()) return;
        const std::string tmp = o_.out + ".tmp";
        {
            std::ofstream f(tmp);
            f << "# cost " << cost << ", gates " << CountNeeded(c) << "\nS" << o_.box + 1 << "\n" << Write(Compact(c)) << "end\n";
        }
        std::rename(tmp.c_str(), o_.out.c_str());
    }

private:
    Options o_;
    Targets t_;
    Rng rng_;
    long long steps_ = 0;
    int wrong_ = 0;
    struct Stat {
        long long tries = 0, taken = 0, gains = 0;
        double seconds = 0;
    } stats_[4];
    double score_ = 0;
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
        else if (a == "--seed") o.seed = std::stoull(next());
        else if (a == "--seconds") o.seconds = std::stod(next());
        else if (a == "--generations") o.generations = std::stoll(next());
        else if (a == "--ternary") o.ternary = true;
        else if (a == "--slack") o.slack = std::stoi(next());
        else if (a == "--children") o.children = std::stoi(next());
        else if (a == "--rebuild") o.rebuild = true;
        else if (a == "--fresh") o.fresh = true;
        else if (a == "--windows") o.windows = std::stod(next());
        else if (a == "--cuts") o.cuts = std::stod(next());
        else if (a == "--cut-most") o.cut_most = std::stoi(next());
        else if (a == "--look2") o.look2 = std::stod(next());
        else if (a == "--window") o.window = std::stoi(next());
        else if (a == "--window-min") o.window_min = std::stoi(next());
        else if (a == "--extras") o.extras = std::stoi(next());
        else if (a == "--neutral") o.neutral = std::stod(next());
        else if (a == "--conflicts") o.conflicts = std::stol(next());
        else if (a == "--penalty") o.penalty = std::stod(next());
        else if (a == "--temp") o.temp = std::stod(next());
        else if (a == "--worse") o.worse = std::stod(next());
        else if (a == "--stall") o.stall = std::stoll(next());
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (o.box < 0 || o.box > 7 || o.start.empty()) {
        std::fprintf(stderr, "usage: sbox_search --box N --start FILE [--seed S] [--seconds T] [--out FILE] [--ternary]\n");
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
