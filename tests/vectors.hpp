// Reader for the known-answer files in tests/data (format in tests/data/README.md):
// a case is a run of `Name = value` lines, cases are parted by blank lines,
// `[name]` starts a table whose name every case after it carries as its
// field "table", and a line starting with '#' is a comment. A test asks for
// case["key"] (field names in lower case), never for "the second field".
// tests/support/vectors.py reads the same files for the Python tests.
#pragma once

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zorvane::test {

struct VectorCase {
    int line = 0;  // of the case's first field
    std::map<std::string, std::string> field;
    const std::string& operator[](const std::string& name) const { return field.at(name); }
};

inline std::string HexDecode(const std::string& hex) {
    if (hex.size() % 2 != 0) {
        throw std::runtime_error("odd hex in vector file: " + hex);
    }
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Reads tests/data/<file>; every case must have exactly the fields named in
// `fields` (lower case; "table" is the case's [name]).
inline std::vector<VectorCase> ReadVectors(const std::string& file, const std::vector<std::string>& fields) {
    const std::string path = std::string(ZORVANE_TEST_DATA_DIR) + "/" + file;
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    const auto fail = [&](int number, const std::string& what) {
        throw std::runtime_error(path + ":" + std::to_string(number) + ": " + what);
    };
    const auto trim = [](std::string s) {
        const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
        s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), space));
        s.erase(std::find_if_not(s.rbegin(), s.rend(), space).base(), s.end());
        return s;
    };
    std::vector<VectorCase> cases;
    std::string table;
    VectorCase current;
    int number = 0;
    const auto finish = [&] {
        if (current.field.empty()) {
            return;
        }
        if (!table.empty()) {
            current.field["table"] = table;
        }
        for (const std::string& name : fields) {
            if (current.field.count(name) == 0) fail(current.line, "the case has no " + name);
        }
        if (current.field.size() != fields.size()) fail(current.line, "the case has a field not asked for");
        cases.push_back(std::move(current));
        current = VectorCase();
    };
    for (std::string line; std::getline(in, line);) {
        ++number;
        line = trim(line);
        if (line.empty()) {
            finish();
        } else if (line[0] == '#') {
            continue;
        } else if (line.front() == '[' && line.back() == ']') {
            finish();
            table = trim(line.substr(1, line.size() - 2));
        } else {
            const auto equals = line.find('=');
            if (equals == std::string::npos) fail(number, "not a Name = value line");
            std::string name = trim(line.substr(0, equals));
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (name.empty() || name == "table") fail(number, "bad field name");
            if (current.field.empty()) current.line = number;
            if (!current.field.emplace(name, trim(line.substr(equals + 1))).second) {
                fail(number, "second " + name + " in one case");
            }
        }
    }
    finish();
    if (cases.empty()) {
        throw std::runtime_error("no cases in " + path);
    }
    return cases;
}

}  // namespace zorvane::test
