#include "circuit.hpp"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace sbox {

Table InputTable(int k) {
    Table t = 0;
    for (unsigned x = 0; x < 64; ++x)
        if ((x >> (5 - k)) & 1) t |= Table{1} << x;
    return t;
}

std::vector<Targets> ReadBoxes(const std::string& tables_hpp) {
    std::ifstream in(tables_hpp);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    auto at = text.find("S[8][64]");
    if (at == std::string::npos) throw std::runtime_error("no S[8][64] in " + tables_hpp);
    at = text.find('{', at);
    const auto end = text.find("};", at);
    std::vector<int> nums;
    for (std::size_t i = at; i < end;) {
        if (isdigit(static_cast<unsigned char>(text[i]))) {
            std::size_t used = 0;
            nums.push_back(std::stoi(text.substr(i), &used));
            i += used;
        } else {
            ++i;
        }
    }
    if (nums.size() != 8 * 64) throw std::runtime_error("S has not 512 values");
    std::vector<Targets> boxes(8);
    for (int j = 0; j < 8; ++j) {
        Targets t{};
        for (unsigned x = 0; x < 64; ++x) {
            const unsigned row = ((x >> 4) & 2) | (x & 1), col = (x >> 1) & 15;
            const int v = nums[64 * j + 16 * row + col];
            for (int q = 0; q < 4; ++q)
                if ((v >> (3 - q)) & 1) t.out[q] |= Table{1} << x;
        }
        boxes[j] = t;
    }
    return boxes;
}

std::vector<Table> Evaluate(const Circuit& c) {
    std::vector<Table> v(kInputs + c.gates.size());
    for (int k = 0; k < 6; ++k) v[k] = InputTable(k);
    v[kOnes] = ~Table{0};
    for (std::size_t i = 0; i < c.gates.size(); ++i) {
        const Gate& g = c.gates[i];
        v[kInputs + i] = Apply(g.imm, v[g.a], v[g.b], g.c < 0 ? 0 : v[g.c]);
    }
    return v;
}

bool Computes(const Circuit& c, const Targets& t) {
    const auto v = Evaluate(c);
    for (int q = 0; q < 4; ++q)
        if (v[c.out[q]] != t.out[q]) return false;
    return true;
}

std::vector<bool> Needed(const Circuit& c) {
    std::vector<bool> need(kInputs + c.gates.size());
    for (int q = 0; q < 4; ++q) need[c.out[q]] = true;
    for (int i = static_cast<int>(c.gates.size()) - 1; i >= 0; --i) {
        if (!need[kInputs + i]) continue;
        const Gate& g = c.gates[i];
        if (UsesA(g.imm)) need[g.a] = true;
        if (UsesB(g.imm)) need[g.b] = true;
        if (g.c >= 0 && UsesC(g.imm)) need[g.c] = true;
    }
    return need;
}

int CountNeeded(const Circuit& c) {
    const auto need = Needed(c);
    int n = 0;
    for (std::size_t i = kInputs; i < need.size(); ++i) n += need[i];
    return n;
}

Circuit Compact(const Circuit& c) {
    const auto need = Needed(c);
    std::vector<int> where(need.size());
    for (int k = 0; k < kInputs; ++k) where[k] = k;
    Circuit r;
    for (std::size_t i = 0; i < c.gates.size(); ++i) {
        if (!need[kInputs + i]) continue;
        Gate g = c.gates[i];
        if (g.c >= 0 && !UsesC(g.imm) && (g.imm == kAnd || g.imm == kOr || g.imm == kXor || g.imm == kAndNot)) g.c = -1;
        // An operand the table ignores is given the first input, so that it
        // keeps no gate alive.
        if (!UsesA(g.imm)) g.a = 0;
        if (!UsesB(g.imm)) g.b = 0;
        if (g.c >= 0 && !UsesC(g.imm)) g.c = 0;
        g.a = where[g.a];
        g.b = where[g.b];
        if (g.c >= 0) g.c = where[g.c];
        where[kInputs + i] = kInputs + static_cast<int>(r.gates.size());
        r.gates.push_back(g);
    }
    for (int q = 0; q < 4; ++q) r.out[q] = where[c.out[q]];
    return r;
}

namespace {

std::string SignalName(int s) {
    if (s < 6) return "b" + std::to_string(s + 1);
    if (s == kOnes) return "ones";
    return "t" + std::to_string(s - kInputs);
}

}  // namespace

std::string Write(const Circuit& c) {
    std::string r;
    for (std::size_t i = 0; i < c.gates.size(); ++i) {
        const Gate& g = c.gates[i];
        std::string op;
        switch (g.c < 0 ? g.imm : 0x100) {
            case kAnd: op = "and"; break;
            case kOr: op = "or"; break;
            case kXor: op = "xor"; break;
            case kAndNot: op = "andnot"; break;
            default: {
                char buf[16];
                std::snprintf(buf, sizeof buf, "lut:0x%02X", g.imm);
                op = buf;
            }
        }
        r += SignalName(kInputs + static_cast<int>(i)) + " = " + op + " " + SignalName(g.a) + " " + SignalName(g.b);
        if (g.c >= 0) r += " " + SignalName(g.c);
        r += "\n";
    }
    for (int q = 0; q < 4; ++q) r += "o" + std::to_string(q + 1) + " = " + SignalName(c.out[q]) + "\n";
    return r;
}

bool Read(const std::string& text, Circuit& c, std::string& error) {
    c = Circuit{};
    std::map<std::string, int> sig;
    for (int k = 0; k < 6; ++k) sig["b" + std::to_string(k + 1)] = k;
    sig["ones"] = kOnes;
    bool outs[4] = {};
    std::istringstream in(text);
    std::string line;
    auto lookup = [&](const std::string& s, int& v) {
        auto it = sig.find(s);
        if (it == sig.end()) {
            error = "unknown signal " + s;
            return false;
        }
        v = it->second;
        return true;
    };
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string name, eq, op, x, y, z;
        if (!(ls >> name) || name[0] == '#') continue;
        if (!(ls >> eq) || eq != "=") {
            error = "bad line: " + line;
            return false;
        }
        if (name[0] == 'o') {
            const int q = name[1] - '1';
            if (name.size() != 2 || q < 0 || q > 3 || !(ls >> x) || !lookup(x, c.out[q])) {
                error = error.empty() ? "bad output line: " + line : error;
                return false;
            }
            outs[q] = true;
            continue;
        }
        if (!(ls >> op >> x >> y)) {
            error = "bad gate line: " + line;
            return false;
        }
        Gate g{0, 0, 0, -1};
        if (op == "and") g.imm = kAnd;
        else if (op == "or") g.imm = kOr;
        else if (op == "xor") g.imm = kXor;
        else if (op == "andnot") g.imm = kAndNot;
        else if (op.rfind("lut:", 0) == 0) {
            g.imm = static_cast<unsigned>(std::stoul(op.substr(4), nullptr, 16));
            if (!(ls >> z) || !lookup(z, g.c)) {
                error = error.empty() ? "lut needs three signals: " + line : error;
                return false;
            }
        } else {
            error = "unknown op " + op;
            return false;
        }
        if (!lookup(x, g.a) || !lookup(y, g.b)) return false;
        if (sig.count(name)) {
            error = "signal defined twice: " + name;
            return false;
        }
        sig[name] = kInputs + static_cast<int>(c.gates.size());
        c.gates.push_back(g);
    }
    for (bool o : outs)
        if (!o) {
            error = "missing output";
            return false;
        }
    return true;
}

std::vector<Named> ReadFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<Named> r;
    std::string line, block;
    int box = -1;
    while (std::getline(in, line)) {
        if (box < 0) {
            if (line.size() >= 2 && line[0] == 'S' && isdigit(static_cast<unsigned char>(line[1]))) {
                box = line[1] - '1';
                block.clear();
            }
            continue;
        }
        if (line == "end") {
            Named n{box, {}};
            std::string error;
            if (!Read(block, n.circuit, error)) throw std::runtime_error(path + ": S" + std::to_string(box + 1) + ": " + error);
            r.push_back(n);
            box = -1;
            continue;
        }
        block += line + "\n";
    }
    return r;
}

}  // namespace sbox
