// One run of zorvane: the files opened and checked, the key read, every
// record passed through the text service, the output put in place.
#pragma once

#include <string>
#include <vector>

#include "options.hpp"
#include "platform.hpp"

namespace zorvane::cli {

// Runs the command the options give; returns the exit status. Throws
// UsageError, IoError and std::bad_alloc for a run that cannot go on; by
// then `notices` holds the lines to show after the failure's own message
// (which output files were left as they were).
int Execute(const Options& options, const platform::StandardStreams& streams, std::vector<std::string>& notices);

}  // namespace zorvane::cli
