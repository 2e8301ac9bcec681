// Where a run writes: an --output or --reject FILE, checked against the
// input and the key file before any record is read, committed only when
// the run completes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform.hpp"

namespace zorvane::cli {

// An --output or --reject FILE, and what to say if the run leaves it alone.
struct Destination {
    std::optional<platform::OutputFile> file;
    std::string name;
    std::string notice;  // while the file is not committed

    void Open(const std::string& path, const platform::FileId& input, const platform::FileId& key);

    // Once every file has passed its checks: what to say if the run fails.
    void Announce(std::vector<std::string>& notices);

    void Commit(std::vector<std::string>& notices);
};

}  // namespace zorvane::cli
