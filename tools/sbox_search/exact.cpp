#include "exact.hpp"

#include <cadical.hpp>

namespace sbox {

namespace {

// The two-input tables a gate may have, as bits (f01, f10, f11) of its
// value for (a, b) = 01, 10, 11 (every one gives 0 for 00): the others are
// a constant or a copy of an operand.
constexpr int kForbidden[3][3] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}};

class Cnf {
public:
    Cnf() { s_.set("quiet", 1); }
    int New() { return ++vars_; }
    void Clause(std::initializer_list<int> lits) {
        for (int l : lits) s_.add(l);
        s_.add(0);
    }
    void Clause(const std::vector<int>& lits) {
        for (int l : lits) s_.add(l);
        s_.add(0);
    }
    CaDiCaL::Solver& Solver() { return s_; }

private:
    int vars_ = 0;
    CaDiCaL::Solver s_;
};

}  // namespace

std::optional<Found> Synthesize(const std::vector<Table>& pool, const std::vector<Wanted>& targets, int k, bool ternary,
                                const ExactLimits& limits, bool* proved) {
    if (proved) *proved = false;
    const int n = static_cast<int>(pool.size());
    const int arity = ternary ? 3 : 2;
    if (k <= 0 || n < arity) return std::nullopt;
    Table rows_mask = 0;
    for (const Wanted& w : targets) rows_mask |= w.mask;
    std::vector<int> rows;
    for (int r = 0; r < 64; ++r)
        if ((rows_mask >> r) & 1) rows.push_back(r);
    const int nr = static_cast<int>(rows.size());

    Cnf f;
    // x[i][r]: gate i on row r; op[i][o][r]: its operand o; sel[i][o][j]:
    // operand o is signal j; fn[i][m]: bit m of its table.
    std::vector<std::vector<int>> x(k, std::vector<int>(nr));
    std::vector<std::vector<std::vector<int>>> op(k, std::vector<std::vector<int>>(arity, std::vector<int>(nr)));
    std::vector<std::vector<std::vector<int>>> sel(k, std::vector<std::vector<int>>(arity));
    std::vector<std::vector<int>> fn(k);
    for (int i = 0; i < k; ++i) {
        for (int r = 0; r < nr; ++r) x[i][r] = f.New();
        for (int o = 0; o < arity; ++o) {
            for (int r = 0; r < nr; ++r) op[i][o][r] = f.New();
            sel[i][o].resize(n + i);
            for (int j = 0; j < n + i; ++j) sel[i][o][j] = f.New();
        }
        fn[i].resize(ternary ? 8 : 4);
        for (auto& v : fn[i]) v = f.New();
    }
    // The literal of signal j on row r: a pool signal's value is known, a
    // literal of the constant true.
    const int kTrue = f.New();
    f.Clause({kTrue});
    auto value = [&](int j, int r) {
        if (j >= n) return x[j - n][r];
        return ((pool[j] >> rows[r]) & 1) ? kTrue : -kTrue;
    };

    for (int i = 0; i < k; ++i) {
        // Operands: at least one signal each, in increasing order.
        for (int o = 0; o < arity; ++o) {
            std::vector<int> any;
            for (int j = 0; j < n + i; ++j) any.push_back(sel[i][o][j]);
            f.Clause(any);
            for (int j = 0; j < n + i; ++j)
                for (int r = 0; r < nr; ++r) {
                    const int v = value(j, r);
                    f.Clause({-sel[i][o][j], -op[i][o][r], v});
                    f.Clause({-sel[i][o][j], op[i][o][r], -v});
                }
        }
        for (int o = 0; o + 1 < arity; ++o)
            for (int j = 0; j < n + i; ++j)
                for (int jj = 0; jj <= j; ++jj) f.Clause({-sel[i][o][j], -sel[i][o + 1][jj]});
        // The table.
        if (!ternary) {
            f.Clause({-fn[i][0]});
            for (const auto& bad : kForbidden)
                f.Clause({bad[0] ? -fn[i][1] : fn[i][1], bad[1] ? -fn[i][2] : fn[i][2], bad[2] ? -fn[i][3] : fn[i][3]});
        }
        const int combos = 1 << arity;
        for (int r = 0; r < nr; ++r)
            for (int m = 0; m < combos; ++m) {
                std::vector<int> base;
                for (int o = 0; o < arity; ++o) {
                    const bool bit = (m >> (arity - 1 - o)) & 1;
                    base.push_back(bit ? -op[i][o][r] : op[i][o][r]);
                }
                auto c1 = base, c2 = base;
                c1.push_back(-x[i][r]);
                c1.push_back(fn[i][m]);
                c2.push_back(x[i][r]);
                c2.push_back(-fn[i][m]);
                f.Clause(c1);
                f.Clause(c2);
            }
    }
    // Targets: each from one of the new gates.
    std::vector<std::vector<int>> from(targets.size(), std::vector<int>(k));
    for (std::size_t t = 0; t < targets.size(); ++t) {
        std::vector<int> any;
        for (int i = 0; i < k; ++i) {
            from[t][i] = f.New();
            any.push_back(from[t][i]);
            for (int r = 0; r < nr; ++r)
                if ((targets[t].mask >> rows[r]) & 1)
                    f.Clause({-from[t][i], ((targets[t].value >> rows[r]) & 1) ? x[i][r] : -x[i][r]});
        }
        f.Clause(any);
    }
    // Every gate is read by a later gate or gives a target.
    for (int i = 0; i < k; ++i) {
        std::vector<int> any;
        for (std::size_t t = 0; t < targets.size(); ++t) any.push_back(from[t][i]);
        for (int ii = i + 1; ii < k; ++ii)
            for (int o = 0; o < arity; ++o) any.push_back(sel[ii][o][n + i]);
        f.Clause(any);
    }

    auto& s = f.Solver();
    if (limits.conflicts > 0) s.limit("conflicts", static_cast<int>(limits.conflicts));
    const int res = s.solve();
    if (res != 10) {
        if (proved) *proved = res == 20;
        return std::nullopt;
    }
    Found out;
    for (int i = 0; i < k; ++i) {
        int operand[3] = {-1, -1, -1};
        for (int o = 0; o < arity; ++o)
            for (int j = 0; j < n + i && operand[o] < 0; ++j)
                if (s.val(sel[i][o][j]) > 0) operand[o] = j;
        unsigned table = 0;
        for (int m = 0; m < (1 << arity); ++m)
            if (s.val(fn[i][m]) > 0) table |= 1u << m;
        Gate g;
        if (ternary) {
            g = {table, operand[0], operand[1], operand[2]};
        } else {
            // Bit m = (a << 1 | b) of a two-input table; as a three-input
            // table that ignores c, bit (a << 2 | b << 1 | c).
            unsigned imm = 0;
            for (int m = 0; m < 8; ++m)
                if ((table >> (m >> 1)) & 1) imm |= 1u << m;
            g = {imm, operand[0], operand[1], -1};
            if (imm == 0x0C) {  // ~a & b
                g = {kAndNot, operand[1], operand[0], -1};
            }
        }
        out.gates.push_back(g);
    }
    for (std::size_t t = 0; t < targets.size(); ++t)
        for (int i = 0; i < k; ++i)
            if (s.val(from[t][i]) > 0) {
                out.target.push_back(n + i);
                break;
            }
    return out;
}

}  // namespace sbox
