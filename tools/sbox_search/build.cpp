#include "build.hpp"

#include <algorithm>

namespace sbox {

Pool::Pool() {
    for (int k = 0; k < 6; ++k) tab_.push_back(InputTable(k));
    tab_.push_back(~Table{0});
    how_.assign(kInputs, Gate{0, -1, -1, -1});
    for (int s = 0; s < kInputs; ++s) index_.emplace(tab_[s], s);
}

int Pool::Add(unsigned imm, int a, int b) {
    const Table t = Apply(imm, tab_[a], tab_[b], 0);
    if (int s = Find(t); s >= 0) return s;
    tab_.push_back(t);
    how_.push_back({imm, a, b, -1});
    index_.emplace(t, Size() - 1);
    return Size() - 1;
}

void Pool::Truncate(int size) {
    for (int s = Size() - 1; s >= size; --s) index_.erase(tab_[s]);
    tab_.resize(size);
    how_.resize(size);
    if (pairs_upto_.size() > static_cast<std::size_t>(size)) {
        pairs_.resize(pairs_upto_[size]);
        pair_values_.resize(pairs_upto_[size]);
        pairs_upto_.resize(size + 1);
    }
}

const std::vector<Pool::Pair>& Pool::Pairs() {
    if (pairs_upto_.empty()) pairs_upto_.push_back(0);
    while (pairs_upto_.size() <= tab_.size()) {
        const int j = static_cast<int>(pairs_upto_.size()) - 1;  // pair j with every earlier signal
        const Table b = tab_[j];
        for (int i = 0; i < j; ++i) {
            const Table a = tab_[i];
            pairs_.push_back({a & b, kAnd, i, j});
            pairs_.push_back({a | b, kOr, i, j});
            pairs_.push_back({a ^ b, kXor, i, j});
            pairs_.push_back({a & ~b, kAndNot, i, j});
            pairs_.push_back({b & ~a, kAndNot, j, i});
        }
        pair_values_.resize(pairs_.size());
        for (std::size_t k = pair_values_.size() - 5 * j; k < pairs_.size(); ++k) pair_values_[k] = pairs_[k].value;
        pairs_upto_.push_back(pairs_.size());
    }
    return pairs_;
}

void FlatIndex::Reset(int n) {
    std::size_t cap = 16;
    shift_ = 60;
    while (cap < 2 * static_cast<std::size_t>(n)) {
        cap <<= 1;
        --shift_;
    }
    if (keys_.size() < cap) {
        keys_.resize(cap);
        vals_.resize(cap);
        stamp_.assign(cap, 0);
    }
    mask_ = cap - 1;
    if (++now_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0);
        now_ = 1;
    }
}

void FlatIndex::Insert(Table key, int val) {
    for (std::size_t h = Hash(key);; h = (h + 1) & mask_) {
        if (stamp_[h] != now_) {
            stamp_[h] = now_;
            keys_[h] = key;
            vals_[h] = val;
            return;
        }
        if (keys_[h] == key) return;
    }
}

int FlatIndex::Find(Table key) const {
    for (std::size_t h = Hash(key);; h = (h + 1) & mask_) {
        if (stamp_[h] != now_) return -1;
        if (keys_[h] == key) return vals_[h];
    }
}


int Pool::FindPair(Table want, Table mask, int k) const {
    const int n = static_cast<int>(pair_values_.size());
    const Table* v = pair_values_.data();
    want &= mask;
    for (; k < n && (k & 7); ++k)
        if (((v[k] ^ want) & mask) == 0) return k;
    for (; k + 8 <= n; k += 8) {
        unsigned hit = 0;
        for (int j = 0; j < 8; ++j) hit |= static_cast<unsigned>(((v[k + j] ^ want) & mask) == 0) << j;
        if (hit) return k + __builtin_ctz(hit);
    }
    for (; k < n; ++k)
        if (((v[k] ^ want) & mask) == 0) return k;
    return -1;
}

int Builder::LeafCost(Table t, Table m, int most) {
    t &= m;
    for (int s = 0; s < p_.Size(); ++s)
        if (((p_.Value(s) ^ t) & m) == 0) return 0;
    if (most < 1) return -1;
    p_.Pairs();
    return p_.FindPair(t, m) >= 0 ? 1 : -1;
}

int Builder::Leaf(Table t, Table m, int most) {
    t &= m;
    auto& plans = plans_;
    plans.clear();
    constexpr std::size_t kEnough = 6;
    for (int s = 0; s < p_.Size(); ++s)
        if (((p_.Value(s) ^ t) & m) == 0) plans.push_back({0, 0, s, 0, 0, 0, false});
    const auto& pairs = p_.Pairs();
    const int np = static_cast<int>(pairs.size());
    if (plans.empty() && most >= 1) {
        for (int k = p_.FindPair(t, m); k >= 0 && plans.size() < kEnough; k = p_.FindPair(t, m, k + 1))
            plans.push_back({1, 1, 0, k, 0, 0, false});
    }
    if (plans.empty() && most >= 2) {
        // One-gate signals by their value on the rows of m.
        index_.Reset(np);
        for (int k = 0; k < np; ++k) index_.Insert(pairs[k].value & m, k);
        // op(z, n) for a pool signal z and a one-gate signal n.
        const int n = p_.Size();
        const int start = static_cast<int>(rng_.Below(n));
        for (int zi = 0; zi < n && plans.size() < kEnough; ++zi) {
            const int z = (start + zi) % n;
            const Table c = p_.Value(z);
            if (int k = index_.Find((t ^ c) & m); k >= 0) plans.push_back({2, 2, z, k, 0, kXor, false});
            struct Need {
                Table want, mask;
                unsigned imm;
                bool pair_first;
            } needs[4];
            int nn = 0;
            if ((t & m & ~c) == 0) {
                needs[nn++] = {t, m & c, kAnd, false};
                needs[nn++] = {~t, m & c, kAndNot, false};  // z & ~n
            }
            if ((c & m & ~t) == 0) needs[nn++] = {t, m & ~c, kOr, false};
            if ((t & m & c) == 0) needs[nn++] = {t, m & ~c, kAndNot, true};  // n & ~z
            for (int e = 0; e < nn; ++e) {
                const Table want = needs[e].want & needs[e].mask, mask = needs[e].mask;
                if (int k = p_.FindPair(want, mask); k >= 0) plans.push_back({2, 2, z, k, 0, needs[e].imm, needs[e].pair_first});
            }
        }
        if (plans.empty() && most >= 3) {
            // n1 ^ n2 for two one-gate signals.
            const int start3 = static_cast<int>(rng_.Below(np));
            for (int i = 0; i < np && plans.size() < kEnough; ++i) {
                const int k = (start3 + i) % np;
                const int other = index_.Find((pairs[k].value ^ t) & m);
                if (other >= 0 && other != k) plans.push_back({3, 3, 0, k, other, kXor, false});
            }
            // n1 & n2, n1 | n2, n1 & ~n2 where n1 fits one side: n2 then
            // has to be right on fewer rows (a bounded number of tries).
            for (int i = 0, tried = 0; i < np && plans.size() < kEnough && tried < params_.joins; ++i) {
                const int k = (start3 + i) % np;
                const Table g = pairs[k].value;
                if ((t & m & ~g) == 0) {  // g covers t: g & n2, g & ~n2
                    ++tried;
                    if (int o = p_.FindPair(t, m & g); o >= 0 && o != k) plans.push_back({3, 3, 0, k, o, kAnd, false});
                    if (int o = p_.FindPair(~t, m & g); o >= 0 && o != k) plans.push_back({3, 3, 0, k, o, kAndNot, false});
                }
                if ((g & m & ~t) == 0) {  // g inside t: g | n2, n2 & ~g
                    ++tried;
                    if (int o = p_.FindPair(t, m & ~g); o >= 0 && o != k) plans.push_back({3, 3, 0, k, o, kOr, false});
                }
                if ((g & m & t) == 0) {  // g outside t: n2 & ~g
                    ++tried;
                    if (int o = p_.FindPair(t, m & ~g); o >= 0 && o != k) plans.push_back({3, 3, 0, o, k, kAndNot, false});
                }
            }
        }
    }
    if (plans.empty()) return -1;
    const Plan& pl = plans[rng_.Below(static_cast<unsigned>(plans.size()))];
    switch (pl.kind) {
        case 0: return pl.x;
        case 1: return p_.Add(pairs[pl.p].imm, pairs[pl.p].a, pairs[pl.p].b);
        case 2: {
            const auto pr = pairs[pl.p];
            const int n = p_.Add(pr.imm, pr.a, pr.b);
            return pl.pair_first ? p_.Add(pl.imm, n, pl.x) : p_.Add(pl.imm, pl.x, n);
        }
        default: {
            const auto a = pairs[pl.p], b = pairs[pl.q];
            const int x = p_.Add(a.imm, a.a, a.b);
            const int y = p_.Add(b.imm, b.a, b.b);
            return p_.Add(pl.imm, x, y);
        }
    }
}

int Builder::Estimate(Table t, Table m, int s, int form) {
    const Table st = p_.Value(s);
    const Table on = m & st, off = m & ~st;
    const bool zero_first = form == 0 || form == 2 || form == 4 || form == 6;
    const Table first = form == 7 ? on : zero_first ? off : on;
    const Table second = first == on ? off : on;
    auto half = [&](Table tt, Table mm) {
        const int c = LeafCost(tt, mm, 1);
        return c < 0 ? 4 : c;
    };
    const int base = form == 6 ? 3 : 2;
    if (form == 6) return base + half(t, off) + half(t, on);
    const Table want_first = form == 7 ? ~t : t;
    // The first half from a signal already in the pool, if there is one.
    int best = 99, tried = 0;
    for (int a = 0; a < p_.Size() && tried < 6; ++a) {
        const Table at = p_.Value(a);
        if (((at ^ want_first) & first) != 0) continue;
        ++tried;
        int e;
        if (form <= 1 || form == 7) {
            e = half(t ^ at, second);
        } else if (form <= 3) {
            if (at & second & ~t) continue;
            e = half(t, second & ~at);
        } else {
            if (t & second & ~at) continue;
            e = half(~t, second & at);
        }
        best = std::min(best, e);
    }
    if (best < 99) return base + best;
    return base + half(want_first, first) + 3;
}

int Builder::Split(Table t, Table m, int s, int form, int depth) {
    const Table st = p_.Value(s);
    const Table on = m & st, off = m & ~st;
    switch (form) {
        case 0:
        case 1: {  // A ^ (s & B), A ^ AndNot(B, s)
            const Table first = form == 0 ? off : on, second = form == 0 ? on : off;
            const int a = Build(t, first, depth + 1);
            const Table rest = (t ^ p_.Value(a)) & second;
            if (rest == 0) return a;
            const int b = Build(t ^ p_.Value(a), second, depth + 1);
            const int g = form == 0 ? p_.Add(kAnd, s, b) : p_.Add(kAndNot, b, s);
            return p_.Add(kXor, a, g);
        }
        case 2:
        case 3: {  // A | (s & B), A | AndNot(B, s)
            const Table first = form == 2 ? off : on, second = form == 2 ? on : off;
            const int a = Build(t, first, depth + 1);
            const Table at = p_.Value(a);
            if (at & second & ~t) return -1;
            if ((t & second & ~at) == 0) return a;
            const int b = Build(t, second & ~at, depth + 1);
            const int g = form == 2 ? p_.Add(kAnd, s, b) : p_.Add(kAndNot, b, s);
            return p_.Add(kOr, a, g);
        }
        case 4:
        case 5: {  // AndNot(A, s & B), AndNot(A, AndNot(B, s))
            const Table first = form == 4 ? off : on, second = form == 4 ? on : off;
            const int a = Build(t, first, depth + 1);
            const Table at = p_.Value(a);
            if (t & second & ~at) return -1;
            if ((at & second & ~t) == 0) return a;
            const int b = Build(~t, second & at, depth + 1);
            const int g = form == 4 ? p_.Add(kAnd, s, b) : p_.Add(kAndNot, b, s);
            return p_.Add(kAndNot, a, g);
        }
        case 6: {  // (s & B) | AndNot(A, s)
            const int a = Build(t, off, depth + 1);
            const int b = Build(t, on, depth + 1);
            return p_.Add(kOr, p_.Add(kAnd, s, b), p_.Add(kAndNot, a, s));
        }
        default: {  // A ^ (s | B): A is ~t where s is set
            const int a = Build(~t, on, depth + 1);
            const Table rest = (t ^ p_.Value(a)) & off;
            const int b = rest == 0 ? s : Build(t ^ p_.Value(a), off, depth + 1);
            return p_.Add(kXor, a, p_.Add(kOr, s, b));
        }
    }
}

int Builder::Build(Table t, Table m, int depth) {
    t &= m;
    if (m == 0) return 0;
    const int leaf = Leaf(t, m, params_.three ? 3 : 2);
    if (leaf >= 0) return leaf;
    std::vector<int> selectors;
    for (int k = 0; k < 6; ++k)
        if ((m & p_.Value(k)) && (m & ~p_.Value(k))) selectors.push_back(k);
    if (p_.Size() > kInputs) {
        for (int e = 0; e < params_.pool_selectors; ++e) {
            const int s = kInputs + static_cast<int>(rng_.Below(p_.Size() - kInputs));
            if ((m & p_.Value(s)) && (m & ~p_.Value(s)) && std::find(selectors.begin(), selectors.end(), s) == selectors.end())
                selectors.push_back(s);
        }
    }
    constexpr int kForms = 8;
    const int mark = p_.Size();
    if (depth < params_.look) {
        int best_cost = 1 << 30, best_sig = -1;
        std::vector<Gate> best_gates;
        int ties = 0;
        for (int s : selectors)
            for (int form = 0; form < kForms; ++form) {
                const int r = Split(t, m, s, form, depth);
                const int cost = p_.Size() - mark;
                if (r >= 0 && (cost < best_cost || (cost == best_cost && rng_.Below(++ties) == 0))) {
                    if (cost < best_cost) ties = 1;
                    best_cost = cost;
                    best_sig = r;
                    best_gates.clear();
                    for (int g = mark; g < p_.Size(); ++g) best_gates.push_back(p_.How(g));
                }
                p_.Truncate(mark);
            }
        for (const Gate& g : best_gates) p_.Add(g.imm, g.a, g.b);
        return best_sig;
    }
    struct Scored {
        int score;
        std::uint64_t tie;
        int s, form;
    };
    std::vector<Scored> scored;
    for (int s : selectors)
        for (int form = 0; form < kForms; ++form) scored.push_back({Estimate(t, m, s, form), rng_.Next(), s, form});
    std::sort(scored.begin(), scored.end(), [](const Scored& x, const Scored& y) {
        return x.score != y.score ? x.score < y.score : x.tie < y.tie;
    });
    for (const Scored& sc : scored) {
        const int r = Split(t, m, sc.s, sc.form, depth);
        if (r >= 0) return r;
        p_.Truncate(mark);
    }
    return -1;  // every input splits the rows, so a select always works
}

Circuit Extract(const Pool& pool, const int out[4]) {
    Circuit c;
    const int n = pool.Size();
    std::vector<bool> need(n);
    for (int q = 0; q < 4; ++q) need[out[q]] = true;
    for (int s = n - 1; s >= kInputs; --s)
        if (need[s]) need[pool.How(s).a] = need[pool.How(s).b] = true;
    std::vector<int> where(n, -1);
    for (int s = 0; s < kInputs; ++s) where[s] = s;
    for (int s = kInputs; s < n; ++s) {
        if (!need[s]) continue;
        Gate g = pool.How(s);
        g.a = where[g.a];
        g.b = where[g.b];
        where[s] = kInputs + static_cast<int>(c.gates.size());
        c.gates.push_back(g);
    }
    for (int q = 0; q < 4; ++q) c.out[q] = where[out[q]];
    return c;
}

}  // namespace sbox
