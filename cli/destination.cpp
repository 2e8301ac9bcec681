#include "destination.hpp"

#include <algorithm>

#include "errors.hpp"

namespace zorvane::cli {

void Destination::Open(const std::string& path, const platform::FileId& input, const platform::FileId& key) {
    name = "'" + path + "'";
    file.emplace(path);
    const platform::FileId& existing = file->Existing();
    if (existing.regular && platform::SameFile(existing, input)) {
        throw UsageError("the output " + name + " is the input: it would be lost");
    }
    if (existing.regular && platform::SameFile(existing, key)) {
        throw UsageError("the output " + name + " is the key file: the key would be lost");
    }
}

void Destination::Announce(std::vector<std::string>& notices) {
    if (file && file->Replaces()) {
        notice = file->Existing().known ? "zorvane: " + name + " is left as it was"
                                        : "zorvane: " + name + " was not written";
        notices.push_back(notice);
    }
}

void Destination::Commit(std::vector<std::string>& notices) {
    if (file) {
        file->Commit();
        notices.erase(std::remove(notices.begin(), notices.end(), notice), notices.end());
    }
}

}  // namespace zorvane::cli
