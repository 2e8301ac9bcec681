// Reader for the known-answer files in tests/data: one case per line, fields
// separated by spaces, '#' starts a comment line, '-' is the empty string.
// Each file's columns get names here once, so a test asks for
// case["key"], never for "the second field".
#pragma once

#include <fstream>
#include <map>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

namespace zorvane::test {

struct VectorCase {
    int line = 0;
    std::map<std::string, std::string> field;
    const std::string& operator[](const std::string& name) const { return field.at(name); }
};

inline std::string HexDecode(const std::string& hex) {
    if (hex == "-") {
        return {};
    }
    if (hex.size() % 2 != 0) {
        throw std::runtime_error("odd hex in vector file: " + hex);
    }
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

inline std::string FieldOrEmpty(const std::string& s) { return s == "-" ? std::string() : s; }

// Reads tests/data/<file>; every case line must have exactly `columns.size()` fields.
inline std::vector<VectorCase> ReadVectors(const std::string& file, const std::vector<std::string>& columns) {
    const std::string path = std::string(ZORVANE_TEST_DATA_DIR) + "/" + file;
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::vector<VectorCase> cases;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        VectorCase c;
        c.line = number;
        std::string word;
        std::size_t i = 0;
        while (words >> word) {
            if (i >= columns.size()) {
                throw std::runtime_error(path + ":" + std::to_string(number) + ": too many fields");
            }
            c.field[columns[i++]] = word;
        }
        if (i != columns.size()) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": too few fields");
        }
        cases.push_back(std::move(c));
    }
    if (cases.empty()) {
        throw std::runtime_error("no cases in " + path);
    }
    return cases;
}

}  // namespace zorvane::test
