// Circuits over the six inputs of a DES S-box, their truth tables and the
// text form the generator reads (see tools/gen_sbox_circuits.py).
//
// A truth table is a 64-bit word: bit x is the value for input x, b1 the
// most significant bit of x. Every gate is a function of at most three
// signals given by an 8-bit table IMM: the result for (a, b, c) is bit
// (a << 2 | b << 1 | c) of IMM. The two-input gates of the portable circuits
// are the tables below with c unused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sbox {

using Table = std::uint64_t;

constexpr unsigned kAnd = 0xC0, kOr = 0xFC, kXor = 0x3C, kAndNot = 0x30;  // a&b, a|b, a^b, a&~b

// Signals 0..5 are b1..b6, 6 is the constant ones; gate k is signal 7 + k.
constexpr int kInputs = 7;
constexpr int kOnes = 6;

struct Gate {
    unsigned imm;
    int a, b, c;  // c = -1 for a two-input gate
};

struct Circuit {
    std::vector<Gate> gates;
    int out[4];  // signal of o1..o4
};

// Bit x of table k is bit (5 - k) of x.
Table InputTable(int k);

// The four output tables of box j (0..7) of the FIPS 46-3 table S, read
// from src/Des/tables.hpp.
struct Targets {
    Table out[4];
};
std::vector<Targets> ReadBoxes(const std::string& tables_hpp);

// Whether a table depends on its first, second or third operand.
inline bool UsesA(unsigned imm) { return ((imm >> 4) ^ imm) & 0x0F; }
inline bool UsesB(unsigned imm) { return ((imm >> 2) ^ imm) & 0x33; }
inline bool UsesC(unsigned imm) { return ((imm >> 1) ^ imm) & 0x55; }

inline Table Lut3(unsigned imm, Table a, Table b, Table c) {
    auto m = [imm](int k) { return Table{0} - ((imm >> k) & 1); };
    auto mux = [](Table s, Table x, Table y) { return x ^ (s & (x ^ y)); };  // s ? y : x
    const Table lo = mux(b, mux(c, m(0), m(1)), mux(c, m(2), m(3)));
    const Table hi = mux(b, mux(c, m(4), m(5)), mux(c, m(6), m(7)));
    return mux(a, lo, hi);
}

inline Table Apply(unsigned imm, Table a, Table b, Table c) {
    switch (imm) {
        case kAnd: return a & b;
        case kOr: return a | b;
        case kXor: return a ^ b;
        case kAndNot: return a & ~b;
        default: return Lut3(imm, a, b, c);
    }
}

// Tables of every signal (inputs, ones, then the gates).
std::vector<Table> Evaluate(const Circuit& c);
bool Computes(const Circuit& c, const Targets& t);
// Gates some output needs.
std::vector<bool> Needed(const Circuit& c);
int CountNeeded(const Circuit& c);
// Drops unneeded gates, keeping the order of the others.
Circuit Compact(const Circuit& c);

// Text form: one "tK = OP x y [z]" line a gate, OP one of and, or, xor,
// andnot or lut:0xNN, then "oQ = x" for each output; signals are b1..b6,
// ones and tK. ReadCircuits reads every "S<n>" ... "end" block of a file.
std::string Write(const Circuit& c);
bool Read(const std::string& text, Circuit& c, std::string& error);
struct Named {
    int box;  // 0..7
    Circuit circuit;
};
std::vector<Named> ReadFile(const std::string& path);

}  // namespace sbox
